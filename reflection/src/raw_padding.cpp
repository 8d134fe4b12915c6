/*
 * Works out which bytes of a raw-copied record belong to no value, and zeroes them in a copy.
 * MakeRawPadding runs on a type's layout and folds in the records of nested members; Clear then
 * applies the result to one object. Variants are passed on at clearing time together with the
 * original object.
 */
#include <typlex/raw_padding.h>
#include <typlex/type_info.h>
#include <typlex/variant_type_info.h>

#include <cstring>
#include <memory>

namespace Typlex {

void RawPadding::Clear(const void* object, unsigned char* copy) const {
    for (const Gap& gap : gaps) std::memset(copy + gap.offset, 0, gap.size);
    for (const VariantPart& part : variants)
        part.variant->ClearRawPadding(static_cast<const char*>(object) + part.offset, copy + part.offset);
}

namespace detail {

const RawPadding* MakeRawPadding(uint64_t sizeInBytes, const std::vector<RawMember>& members) {
    auto padding = std::make_unique<RawPadding>();
    // One flag per byte, so overlapping members merge: a byte is padding only if no member's value
    // covers it. Members of 1 byte at 0 and 4 bytes at 4 in a record of 8 leave the gap {1, 3}.
    std::vector<bool> holdsValue(sizeInBytes, false);
    const auto mark = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end && i < sizeInBytes; ++i) holdsValue[i] = true;
    };
    for (const RawMember& member : members) {
        uint64_t next = member.offset;
        if (const RawPadding* inner = member.type->GetRawPadding()) {
            for (const RawPadding::Gap& gap : inner->gaps) {
                mark(next, member.offset + gap.offset);
                next = member.offset + gap.offset + gap.size;
            }
            for (const RawPadding::VariantPart& part : inner->variants)
                padding->variants.push_back({member.offset + part.offset, part.variant});
        }
        mark(next, member.offset + member.type->sizeInBytes);
    }
    for (uint64_t i = 0; i < sizeInBytes;) {
        if (holdsValue[i]) {
            ++i;
            continue;
        }
        const uint64_t begin = i;
        while (i < sizeInBytes && !holdsValue[i]) ++i;
        padding->gaps.push_back({begin, i - begin});
    }
    // Null means there is nothing to clear; otherwise the caller takes over the released record.
    if (padding->gaps.empty() && padding->variants.empty()) return nullptr;
    return padding.release();
}

}  // namespace detail

}  // namespace Typlex
