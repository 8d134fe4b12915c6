#pragma once
// Direct access to the count and elements of a byte plan's resizable arrays and dense vectors:
// the words of the container that hold them are found once by probing an object, and read in place
// for every object after, without a call per object.
#include <typlex/array_type_info.h>
#include <typlex/byte_plan.h>
#include <typlex/string_type_info.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace Typlex::byte_plan {

using Step = BytePlan::Step;

inline uint64_t LoadWord(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

// The elements of an array or matrix field: the count its byte form writes (the array's count, or
// the matrix's one dynamic dimension) and how many elements follow.
struct Elements {
    const char* data;
    uint64_t count;
    uint64_t numElements;
};

// Sets the direct access of an array or matrix step when a probe finds the container's words; the
// step keeps its calls otherwise.
void ProbeAccess(Step& step);

// Reads the elements of a direct-access step's field, decoded for one kind of container words so
// that a loop over many objects decides the kind once.
template <Step::Access A, uint8_t CountWidth, bool CountIsEnd, bool Shifts>
struct DirectReader {
    // whether the elements lie in a block of their own, which a walk asks for ahead
    static constexpr bool kOutside = A == Step::Access::Outside;

    [[gnu::always_inline]] static Elements Of(const Step& step, const char* field) {
        uint64_t count;
        if constexpr (CountWidth == 4) {
            uint32_t narrow;
            std::memcpy(&narrow, field + step.countOffset, sizeof(narrow));
            count = narrow;
        } else {
            count = LoadWord(field + step.countOffset);
        }
        if constexpr (A == Step::Access::Inside) {
            return {field + step.dataOffset, count, count};
        } else {
            const uint64_t begin = LoadWord(field + step.dataOffset);
            if constexpr (CountIsEnd) count = Shifts ? (count - begin) >> step.sizeShift : (count - begin) / step.size;
            return {reinterpret_cast<const char*>(begin), count, count * step.elementsPerCount};
        }
    }
};

// Calls `f` with the reader of a step with direct access.
template <typename F>
decltype(auto) WithDirectReader(const Step& step, F&& f) {
    using A = Step::Access;
    if (step.access == A::Inside)
        return step.countWidth == 4 ? f(DirectReader<A::Inside, 4, false, false>{})
                                    : f(DirectReader<A::Inside, 8, false, false>{});
    if (!step.countIsEnd)
        return step.countWidth == 4 ? f(DirectReader<A::Outside, 4, false, false>{})
                                    : f(DirectReader<A::Outside, 8, false, false>{});
    return step.sizeShift != Step::kNoShift ? f(DirectReader<A::Outside, 8, true, true>{})
                                            : f(DirectReader<A::Outside, 8, true, false>{});
}

// The elements of the field at `field` of a step with direct access.
inline Elements DirectElementsOf(const Step& step, const char* field) {
    return WithDirectReader(step, [&](auto reader) { return reader.Of(step, field); });
}

// The elements and count of the array field at `field`: from its words when the probe found
// them, else through the array's calls.
inline Elements ElementsOf(const Step& step, const char* field) {
    if (step.access != Step::Access::Calls) return DirectElementsOf(step, field);
    const auto& array = static_cast<const ArrayTypeInfo&>(*step.type);
    const uint64_t count = array.GetNumElements(field);
    return {count ? static_cast<const char*>(array.GetElement(field, 0)) : nullptr, count, count};
}

// The characters of the string field at `field`: from its words when the probe found them, else
// through the string's call.
inline std::string_view TextOf(const Step& step, const char* field) {
    if (step.access == Step::Access::Outside)
        return {reinterpret_cast<const char*>(LoadWord(field + step.dataOffset)), LoadWord(field + step.countOffset)};
    return static_cast<const StringTypeInfo&>(*step.type).GetStringView(field);
}

// Gives the array or vector field at `field` `count` elements, resizing it through its type only
// when its count differs, and sets `elements` to its elements after; false when it refuses.
bool SizeElements(const Step& step, char* field, uint64_t count, Elements& elements);

}  // namespace Typlex::byte_plan
