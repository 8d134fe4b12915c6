#pragma once
// The values an enumeration's items name, made once from its items into a test that checks many raw
// values without a search through the items per value: a range when the values follow each other, a
// bitset when they lie close, else a sorted table. It takes exactly the raw values that the
// enumeration's IsValidRawCopy takes.
#include <typlex/type_info.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Typlex::detail {

// Whether `type` is an enumeration made by the builders (its raw copies are checked against its items).
bool IsBuiltEnum(const TypeInfo& type);

class EnumValueSet {
public:
    // The set of `type`'s items; null when `type` is not a built enumeration with items over an
    // integer primitive of its size (its values are then checked through the type).
    static std::unique_ptr<const EnumValueSet> Of(const TypeInfo& type);

    const TypeInfo& GetType() const { return _type; }
    // Whether each of the `count` raw values at `values`, `stride` bytes apart, names an item.
    bool AllNamed(const uint8_t* values, uint64_t stride, uint64_t count) const;

private:
    enum class Kind : uint8_t { Range, Bits, Table };
    EnumValueSet(const TypeInfo& type, bool isSigned, std::vector<uint64_t> values);
    template <typename T>
    bool AllNamedAs(const uint8_t* values, uint64_t stride, uint64_t count) const;

    const TypeInfo& _type;
    uint8_t _width;  // bytes of the integer
    bool _signed;
    Kind _kind = Kind::Table;
    // the values as the enumeration reads them (sign- or zero-extended), less the lowest, wrapping:
    // in [0, _span] for the items' values
    uint64_t _lowest = 0;
    uint64_t _span = 0;
    std::vector<uint64_t> _bits;    // of a value less the lowest, with a clear bit past the span
    std::vector<uint64_t> _sorted;  // the values less the lowest
};

}  // namespace Typlex::detail
