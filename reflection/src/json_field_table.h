#pragma once
// What the JSON reader needs of a struct's fields, resolved once: each field's name with its
// length, whether it is read at all and its earlier names, and a hash of the names so that an
// object's keys find their fields without a scan of the field list per key.
#include <typlex/struct_type_info.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace Typlex {

class Attribute_PreviouslyKnownAs;

namespace detail {

class JsonFieldTable {
public:
    struct Entry {
        const FieldTypeInfo* field;
        std::string_view name;
        const Attribute_PreviouslyKnownAs* previous;  // null when the field has no earlier names
        bool read;                                    // false for a do-not-serialize field
    };

    explicit JsonFieldTable(const StructTypeInfo& info);

    // The entries in the struct's field order.
    const std::vector<Entry>& Entries() const { return _entries; }
    // The entries with earlier names, in field order.
    const std::vector<uint32_t>& WithEarlierNames() const { return _withEarlierNames; }

    // Calls `found(i)` for every entry i whose current name is `key`, in field order.
    template <typename Found>
    void ForEachNamed(std::string_view key, Found&& found) const {
        for (size_t slot = Hash(key) & _mask; _slots[slot] != kEmpty; slot = (slot + 1) & _mask)
            if (_entries[_slots[slot]].name == key) found(_slots[slot]);
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;

    // Length and three characters: cheap, and enough to spread the few names of one record.
    static size_t Hash(std::string_view name) {
        if (name.empty()) return 0;
        const uint64_t mixed = name.size() | uint64_t(uint8_t(name[0])) << 16 |
                               uint64_t(uint8_t(name[name.size() / 2])) << 24 | uint64_t(uint8_t(name.back())) << 32;
        return (mixed * 0x9E3779B97F4A7C15u) >> 40;
    }

    std::vector<Entry> _entries;
    std::vector<uint32_t> _withEarlierNames;
    // Open addressing with linear probing, at most half full; fields of one name lie along the
    // probe sequence in field order.
    std::vector<uint32_t> _slots;
    size_t _mask = 0;
};

}  // namespace detail

}  // namespace Typlex
