#pragma once
// The bytes of a memcpy-safe type's raw copy that hold no value (padding between and after
// members, storage a variant's held alternative leaves unused), so that raw byte forms write them
// as zero and equal values give equal bytes.
#include <cstdint>
#include <vector>

namespace Typlex {

class TypeInfo;
class VariantTypeInfo;

class RawPadding {
public:
    struct Gap {
        uint64_t offset;
        uint64_t size;
    };
    struct VariantPart {
        uint64_t offset;
        const VariantTypeInfo* variant;
    };

    std::vector<Gap> gaps;              // bytes that never hold a value, ascending
    std::vector<VariantPart> variants;  // variants whose unused bytes depend on the alternative held

    // Zeroes in `copy`, a raw copy of `object`, every byte that holds no value.
    void Clear(const void* object, unsigned char* copy) const;
};

// A member of a raw block: a value of `type` at byte `offset`.
struct RawMember {
    uint64_t offset;
    const TypeInfo* type;
};

namespace detail {

// The padding of a raw block of `sizeInBytes` bytes whose values are `members` (a member's own
// padding counts); null when every byte holds a value. Made once per type and never freed.
const RawPadding* MakeRawPadding(uint64_t sizeInBytes, const std::vector<RawMember>& members);

}  // namespace detail

}  // namespace Typlex
