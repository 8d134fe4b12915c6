#include "byte_plan_access.h"

#include <typlex/array_type_info.h>
#include <typlex/default_allocator.h>
#include <typlex/matrix_type_info.h>
#include <typlex/string_type_info.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <vector>

namespace Typlex::byte_plan {

namespace {

// Probe objects start as zero bytes: the probes read every aligned word of the object, the
// padding its constructor leaves unwritten too.
class ZeroedResource final : public std::pmr::memory_resource {
    void* do_allocate(size_t bytes, size_t alignment) override {
        void* storage = GetDefaultAllocator()->allocate(bytes, alignment);
        std::memset(storage, 0, bytes);
        return storage;
    }
    void do_deallocate(void* address, size_t bytes, size_t alignment) override {
        GetDefaultAllocator()->deallocate(address, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The aligned words of an object that may hold a value, narrowed to those that held it each time.
class WordCandidates {
public:
    WordCandidates(uint64_t objectSize, uint32_t width) : _width(width) {
        for (uint64_t offset = 0; offset + width <= objectSize; offset += width) _offsets.push_back(uint32_t(offset));
    }
    void Keep(const void* object, uint64_t value) {
        const auto* bytes = static_cast<const char*>(object);
        std::erase_if(_offsets, [&](uint32_t offset) { return Load(bytes + offset) != value; });
    }
    bool Empty() const { return _offsets.empty(); }
    uint32_t First() const { return _offsets.front(); }
    uint32_t Width() const { return _width; }

private:
    uint64_t Load(const char* at) const {
        if (_width == 8) return LoadWord(at);
        uint32_t narrow;
        std::memcpy(&narrow, at, sizeof(narrow));
        return narrow;
    }
    uint32_t _width;
    std::vector<uint32_t> _offsets;
};

// What one probe size shows: the container holds `count` and, when not empty, `first` is its
// first element.
struct Probe {
    bool sized;
    const char* first;
};

// Sizes the probe object to each count in turn and keeps the words that followed: the first
// element inside the object at one offset, or a pointer word to it; a count word, 64 or 32 bits
// wide, or (outside only) a pointer past the last element. Counts run up to a bounded container's
// room, and past a block's first growth so that a block that moves is followed.
template <typename SizeFn>
bool FindWords(Step& step, void* object, uint64_t objectSize, bool inside, uint64_t room, uint64_t elementsPerCount,
               uint64_t maxCount, SizeFn&& size) {
    std::vector<uint64_t> counts;
    if (inside) {
        for (uint64_t n = 0; n <= room; ++n) counts.push_back(n);
    } else {
        for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{17}, uint64_t{64}, uint64_t{0}})
            if (n <= room) counts.push_back(n);
    }
    WordCandidates data(objectSize, 8), count32(objectSize, 4), count64(objectSize, 8), end(objectSize, 8);
    const auto* bytes = static_cast<const char*>(object);
    int64_t insideOffset = -1;
    for (const uint64_t n : counts) {
        const Probe probe = size(n);
        if (!probe.sized) return false;
        count32.Keep(object, n);
        count64.Keep(object, n);
        if (n == 0) continue;
        if (inside) {
            const int64_t offset = probe.first - bytes;
            if (offset < 0 || uint64_t(offset) + n * elementsPerCount * step.size > objectSize ||
                (insideOffset >= 0 && offset != insideOffset))
                return false;
            insideOffset = offset;
        } else {
            data.Keep(object, reinterpret_cast<uint64_t>(probe.first));
            end.Keep(object, reinterpret_cast<uint64_t>(probe.first + n * elementsPerCount * step.size));
        }
    }
    if (inside ? insideOffset < 0 : data.Empty()) return false;
    // The narrower word wins: a wider one can take in padding that is zero here and not in other
    // objects. A 32-bit word may be the low half of a wider count, so it serves only containers
    // that never hold more.
    const WordCandidates* count = !count32.Empty() ? (maxCount <= UINT32_MAX ? &count32 : nullptr)
                                  : !count64.Empty() ? &count64
                                                     : nullptr;
    if (count) {
        step.countOffset = count->First();
        step.countWidth = uint8_t(count->Width());
    } else if (!inside && elementsPerCount == 1 && !end.Empty()) {
        step.countOffset = end.First();
        step.countIsEnd = true;
    } else {
        return false;
    }
    step.access = inside ? Step::Access::Inside : Step::Access::Outside;
    step.dataOffset = inside ? uint32_t(insideOffset) : data.First();
    step.elementsPerCount = elementsPerCount;
    if (std::has_single_bit(step.size)) step.sizeShift = uint8_t(std::countr_zero(step.size));
    return true;
}

// Where an outside array that keeps up to `maxInside` elements inside has them: one offset at
// every such count, which the block walks then read without a load of the pointer word.
void ProbeInside(const ArrayTypeInfo& array, Step& step, void* object, uint64_t maxInside) {
    const auto* bytes = static_cast<const char*>(object);
    int64_t insideOffset = -1;
    for (uint64_t n = 1; n <= maxInside; ++n) {
        if (!array.SetNumElements(object, n) || array.GetNumElements(object) != n) return;
        const int64_t offset = static_cast<const char*>(array.GetElement(object, 0)) - bytes;
        if (offset < 0 || uint64_t(offset) + n * step.size > array.sizeInBytes ||
            (insideOffset >= 0 && offset != insideOffset))
            return;
        insideOffset = offset;
    }
    step.maxCountInside = maxInside;
    step.insideOffset = uint32_t(insideOffset);
}

void ProbeArray(const ArrayTypeInfo& array, Step& step, void* object) {
    const uint64_t room = std::min<uint64_t>(array.GetMaxNumElements(), 64);
    const auto size = [&](uint64_t n) {
        const bool sized = array.SetNumElements(object, n) && array.GetNumElements(object) == n;
        return Probe{sized, sized && n ? static_cast<const char*>(array.GetElement(object, 0)) : nullptr};
    };
    const bool found = FindWords(step, object, array.sizeInBytes, array.KeepsElementsInside(), room, 1,
                                 array.GetMaxNumElements(), size);
    const uint64_t maxInside = std::min(array.GetMaxNumElementsInside(), room);
    if (found && step.access == Step::Access::Outside && maxInside > 0) ProbeInside(array, step, object, maxInside);
}

// Vectors only: one dynamic dimension, storage packed at every probed size.
void ProbeMatrix(const MatrixTypeInfo& matrix, Step& step, void* object) {
    if (matrix.isNumRowsDynamic == matrix.isNumColumnsDynamic) return;
    const uint64_t fixed = matrix.isNumRowsDynamic ? matrix.numColumns : matrix.numRows;
    if (fixed == 0) return;
    FindWords(step, object, matrix.sizeInBytes, false, 64, fixed, INT_MAX, [&](uint64_t n) {
        const uint64_t rows = matrix.isNumRowsDynamic ? n : fixed;
        const uint64_t columns = matrix.isNumColumnsDynamic ? n : fixed;
        if (!matrix.TryResize(object, rows, columns)) return Probe{false, nullptr};
        const MatrixLayout layout = matrix.GetLayoutImpl(object);
        const uint64_t packed = matrix.isRowMajor ? columns : rows;
        const bool sized = layout.numRows == rows && layout.numColumns == columns &&
                           (layout.leadingDimension == 0 || layout.leadingDimension == packed);
        return Probe{sized, static_cast<const char*>(matrix.GetData(object))};
    });
}

// The words of a string that hold its character pointer and its length, at short lengths (kept in
// the object) and long ones (on the heap).
void ProbeString(const StringTypeInfo& text, Step& step, void* object) {
    WordCandidates data(text.sizeInBytes, 8);
    WordCandidates length(text.sizeInBytes, 8);
    const std::string characters(200, 'x');
    for (const uint64_t n : {uint64_t{3}, uint64_t{0}, uint64_t{15}, uint64_t{16}, uint64_t{40}, uint64_t{200}, uint64_t{1}}) {
        text.SetFromStringView(object, std::string_view(characters.data(), n));
        const std::string_view view = text.GetStringView(object);
        if (view.size() != n) return;
        data.Keep(object, reinterpret_cast<uint64_t>(view.data()));
        length.Keep(object, n);
    }
    if (data.Empty() || length.Empty()) return;
    step.access = Step::Access::Outside;
    step.dataOffset = data.First();
    step.countOffset = length.First();
}

}  // namespace

bool SizeElements(const Step& step, char* field, uint64_t count, Elements& elements) {
    elements = ElementsOf(step, field);
    if (elements.count == count) return true;
    bool sized;
    if (step.kind == Step::Kind::Array) {
        sized = static_cast<const ArrayTypeInfo&>(*step.type).SetNumElements(field, count);
    } else {
        const auto& matrix = static_cast<const MatrixTypeInfo&>(*step.type);
        const uint64_t fixed = step.elementsPerCount;
        sized = matrix.TryResize(field, matrix.isNumRowsDynamic ? count : fixed, matrix.isNumRowsDynamic ? fixed : count);
    }
    if (!sized) return false;
    elements = ElementsOf(step, field);
    return elements.count == count;
}

void ProbeAccess(Step& step) {
    const bool probed = step.kind == Step::Kind::Array || step.kind == Step::Kind::Matrix;
    const bool isString = step.kind == Step::Kind::String;
    if (!(probed && step.size != 0) && !isString) return;
    if (step.type->sizeInBytes > UINT32_MAX) return;
    ZeroedResource zeroed;
    void* object = step.type->New(&zeroed);
    if (!object) return;
    if (isString) {
        ProbeString(static_cast<const StringTypeInfo&>(*step.type), step, object);
    } else if (step.kind == Step::Kind::Array) {
        const auto& array = static_cast<const ArrayTypeInfo&>(*step.type);
        if (array.CanResize()) ProbeArray(array, step, object);
    } else if (step.kind == Step::Kind::Matrix) {
        ProbeMatrix(static_cast<const MatrixTypeInfo&>(*step.type), step, object);
    }
    step.type->Delete(object, &zeroed);
}

}  // namespace Typlex::byte_plan
