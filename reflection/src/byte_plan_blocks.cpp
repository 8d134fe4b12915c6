// Blocks of objects that share one byte layout, written and read field by field.
#include "byte_plan_access.h"
#include "byte_plan_copy.h"

namespace Typlex {

namespace {

using byte_plan::Step;

// Where each step's bytes begin in one object's form, and the counts of its arrays and vectors.
struct Layout {
    uint64_t offsets[byte_plan::kMaxUniformSteps];
    uint64_t counts[byte_plan::kMaxUniformSteps];
    uint64_t objectBytes = 0;
};

bool IsSized(const Step& step) { return step.kind == Step::Kind::Array || step.kind == Step::Kind::Matrix; }

// Bytes of a step's form at `count`: an array's or vector's count word and its elements.
uint64_t FormBytes(const Step& step, uint64_t count) {
    switch (step.kind) {
        case Step::Kind::Raw: return step.size;
        case Step::Kind::Bool: return 1;
        // plans with strings or fixed counts write object by object
        case Step::Kind::String:
        case Step::Kind::Count: break;
        case Step::Kind::Array:
        case Step::Kind::Matrix: return sizeof(uint64_t) + count * step.elementsPerCount * step.size;
    }
    return 0;
}

// Asks for the element block of an object ahead; a null one is left alone (a page walk).
template <bool ForWrite>
[[gnu::always_inline]] inline void PrefetchBlock(const Step& step, const char* field) {
    const void* block = reinterpret_cast<const void*>(byte_plan::LoadWord(field + step.dataOffset));
    if (block == nullptr) return;
    __builtin_prefetch(block, ForWrite ? 1 : 0);
}

// Whether the element blocks of `count` objects lie side by side, each `numBytes` past the one
// before, as pooled blocks handed out in order do: then they are one run, copied without a load
// of each block's address in the copy.
bool SideBySide(const Step& step, const char* field, uint64_t stride, uint64_t count, uint64_t numBytes) {
    const uint64_t first = byte_plan::LoadWord(field + step.dataOffset);
    const char* at = field + stride + step.dataOffset;
    for (uint64_t i = 1; i < count; ++i, at += stride)
        if (byte_plan::LoadWord(at) != first + i * numBytes) return false;
    return true;
}

// Gives the containers of `count` objects `n` elements where they hold another count; false when
// one refuses. Kept out of the walks, which rarely need it.
[[gnu::noinline]] bool ResizeEach(const Step& step, char* field, uint64_t stride, uint64_t count, uint64_t n) {
    for (uint64_t i = 0; i < count; ++i) {
        byte_plan::Elements elements;
        if (!byte_plan::SizeElements(step, field + i * stride, n, elements)) return false;
    }
    return true;
}

// The layout of the first object's bytes, which were checked; false when the bytes end first.
bool LayoutOfBytes(const std::vector<Step>& steps, const uint8_t* bytes, uint64_t numBytes, Layout& layout) {
    for (size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        layout.offsets[s] = layout.objectBytes;
        layout.counts[s] = 0;
        if (IsSized(step)) {
            if (layout.objectBytes + sizeof(uint64_t) > numBytes) return false;
            layout.counts[s] = byte_plan::LoadWord(reinterpret_cast<const char*>(bytes) + layout.objectBytes);
        }
        layout.objectBytes += FormBytes(step, layout.counts[s]);
        if (layout.objectBytes > numBytes) return false;
    }
    return true;
}

// Whether countAt(at + i stride) is `value` for every i < count: four counts a step, so that the
// compare and the branch come once per four.
template <typename CountAt>
[[gnu::always_inline]] inline bool AllAre(const char* at, uint64_t stride, uint64_t count, uint64_t value,
                                          CountAt&& countAt) {
    const uint64_t stride2 = 2 * stride;
    const uint64_t stride3 = 3 * stride;
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4, at += 4 * stride)
        if (((countAt(at) ^ value) | (countAt(at + stride) ^ value) | (countAt(at + stride2) ^ value) |
             (countAt(at + stride3) ^ value)) != 0)
            return false;
    for (; i < count; ++i, at += stride)
        if (countAt(at) != value) return false;
    return true;
}

// Whether every array and vector of the first `numSteps` steps of the layout is empty.
bool IsEmpty(const Layout& layout, size_t numSteps) {
    for (size_t s = 0; s < numSteps; ++s)
        if (layout.counts[s] != 0) return false;
    return true;
}

// Whether the `numBytes` bytes at `bytes`, a multiple of a word, are all zero: words or'd together,
// with one branch at the end.
bool AllZero(const uint8_t* bytes, uint64_t numBytes) {
    uint64_t any = 0;
    for (uint64_t k = 0; k < numBytes; k += sizeof(uint64_t))
        any |= byte_plan::LoadWord(reinterpret_cast<const char*>(bytes) + k);
    return any == 0;
}

// Whether the objects after the first, `objectBytes` apart, hold the first one's counts. With
// `onlyZeros`, the form is counts only and the first one's are zero, so theirs are too when all
// their bytes are.
bool SameCounts(const std::vector<uint32_t>& variableSteps, const uint8_t* bytes, uint64_t count, const Layout& layout,
                bool onlyZeros) {
    const uint64_t objectBytes = layout.objectBytes;
    if (onlyZeros) return count <= 1 || AllZero(bytes + objectBytes, (count - 1) * objectBytes);
    // step by step: a tight walk over one count word per object
    for (const uint32_t s : variableSteps) {
        const auto* second = reinterpret_cast<const char*>(bytes) + layout.offsets[s] + objectBytes;
        if (count > 1 && !AllAre(second, objectBytes, count - 1, layout.counts[s], byte_plan::LoadWord)) return false;
    }
    return true;
}

}  // namespace

BytePlan::Uniformity BytePlan::CheckUniform(const uint8_t*& bytes, uint64_t numBytes, uint64_t count) const {
    const uint8_t* second = CheckEach(bytes, bytes + numBytes, 1);
    if (second == nullptr) return Uniformity::Invalid;
    Layout layout;
    LayoutOfBytes(_steps, bytes, numBytes, layout);
    const bool onlyZeros = _onlyCounts && IsEmpty(layout, _steps.size());
    if (count * layout.objectBytes > numBytes || !SameCounts(_variableSteps, bytes, count, layout, onlyZeros))
        return Uniformity::Differs;
    for (size_t s = 0; s < _steps.size(); ++s) {
        const Step& step = _steps[s];
        const bool isArray = step.kind == Step::Kind::Array;
        const uint64_t n = isArray ? layout.counts[s] : 1;
        if (step.numChecks == 0 || n == 0) continue;
        const uint8_t* values = bytes + layout.offsets[s] + (isArray ? sizeof(uint64_t) : 0);
        // a single value per object: the objects' values in one walk, an object apart
        if (n == 1) {
            if (count > 1 && !byte_plan::RawValuesAreValid(_checks.data(), step, values + layout.objectBytes,
                                                           layout.objectBytes, count - 1))
                return Uniformity::Invalid;
            continue;
        }
        for (uint64_t i = 1; i < count; ++i)
            if (!byte_plan::RawValuesAreValid(_checks.data(), step, values + i * layout.objectBytes, step.size, n))
                return Uniformity::Invalid;
    }
    bytes += count * layout.objectBytes;
    return Uniformity::Valid;
}

bool BytePlan::WriteUniform(const char* objects, uint64_t count, uint64_t expectedBytes, uint8_t*& out) const {
    const uint64_t stride = _type.sizeInBytes;
    Layout layout;
    for (size_t s = 0; s < _steps.size(); ++s) {
        const Step& step = _steps[s];
        layout.counts[s] = IsSized(step) ? byte_plan::DirectElementsOf(step, objects + step.offset).count : 0;
        layout.offsets[s] = layout.objectBytes;
        layout.objectBytes += FormBytes(step, layout.counts[s]);
    }
    if (expectedBytes != 0 && layout.objectBytes != expectedBytes) return false;
    for (const uint32_t s : _variableSteps) {
        const Step& step = _steps[s];
        const uint64_t n = layout.counts[s];
        const bool same = byte_plan::WithDirectReader(step, [&](auto reader) {
            const auto countAt = [&](const char* field) { return reader.Of(step, field).count; };
            return count <= 1 || AllAre(objects + stride + step.offset, stride, count - 1, n, countAt);
        });
        if (!same) return false;
    }
    const uint64_t objectBytes = layout.objectBytes;
    if (_onlyCounts && IsEmpty(layout, _steps.size())) {
        // objects with empty arrays only, a common case of records of rarely used lists: zero counts
        std::memset(out, 0, count * objectBytes);
        out += count * objectBytes;
        return true;
    }
    for (size_t s = 0; s < _steps.size(); ++s) {
        const Step& step = _steps[s];
        uint8_t* at = out + layout.offsets[s];
        const char* field = objects + step.offset;
        switch (step.kind) {
            case Step::Kind::Raw:
                byte_plan::PutRawStrided(at, objectBytes, field, stride, count, 1, step);
                break;
            case Step::Kind::Bool:
                for (uint64_t i = count, to = 0, from = 0; i != 0; --i, to += objectBytes, from += stride)
                    at[to] = uint8_t(field[from]);
                break;
            case Step::Kind::String:
            case Step::Kind::Count: break;
            case Step::Kind::Array:
            case Step::Kind::Matrix: {
                const uint64_t n = layout.counts[s];
                // every object of the block holds n elements, the counts were compared above; each
                // object's count goes out beside its elements
                byte_plan::PutCounts(at, objectBytes, n, count);
                if (n == 0) break;
                const uint64_t numElements = n * step.elementsPerCount;
                if (n <= step.maxCountInside) {
                    // so few that every object keeps them inside, at one offset
                    byte_plan::PutRawStrided(at + sizeof(uint64_t), objectBytes, field + step.insideOffset, stride,
                                             count, numElements, step);
                    break;
                }
                byte_plan::WithDirectReader(step, [&](auto reader) {
                    using Reader = decltype(reader);
                    uint8_t* elements = at + sizeof(uint64_t);
                    if constexpr (!Reader::kOutside) {
                        // the elements lie at one offset in every object
                        byte_plan::PutRawStrided(elements, objectBytes, field + step.dataOffset, stride, count,
                                                 numElements, step);
                    } else {
                        // locals, not captures, over the walk: a byte store may alias anything
                        // reached through a capture
                        const Step words = step;
                        const char* objectField = field;
                        const uint64_t objectStride = stride;
                        const uint64_t outStride = objectBytes;
                        const uint64_t numObjects = count;
                        const bool plain = !step.mask && !step.padding;
                        const uint64_t numBytes = numElements * step.size;
                        if (plain && SideBySide(words, objectField, objectStride, numObjects, numBytes)) {
                            byte_plan::CopyStrided(reinterpret_cast<char*>(elements), outStride,
                                                   reader.Of(words, objectField).data, numBytes, numBytes, numObjects);
                            return;
                        }
                        for (uint64_t i = 0; i < numObjects; ++i) {
                            if (i + byte_plan::kPrefetchDistance < numObjects)
                                PrefetchBlock<false>(words,
                                                     objectField + (i + byte_plan::kPrefetchDistance) * objectStride);
                            const char* data = reader.Of(words, objectField + i * objectStride).data;
                            if (plain)
                                byte_plan::CopyBytes(elements + i * outStride, data, numBytes);
                            else
                                byte_plan::PutRaw(elements + i * outStride, data, step.size, numElements, step);
                        }
                    }
                });
                break;
            }
        }
    }
    out += count * objectBytes;
    return true;
}

bool BytePlan::ReadUniform(const uint8_t*& bytes, uint64_t numBytes, char* objects, uint64_t count, bool known) const {
    Layout layout;
    if (!LayoutOfBytes(_steps, bytes, numBytes, layout)) return false;
    const uint64_t objectBytes = layout.objectBytes;
    // a block the check found uniform is not compared again, a walk over a count word an object
    const bool onlyZeros = _onlyCounts && IsEmpty(layout, _steps.size());
    if (count * objectBytes > numBytes || (!known && !SameCounts(_variableSteps, bytes, count, layout, onlyZeros)))
        return false;
    const auto* in = reinterpret_cast<const char*>(bytes);
    const uint64_t stride = _type.sizeInBytes;
    for (size_t s = 0; s < _steps.size(); ++s) {
        // a copy of the step, so that its words stay in registers over the walks below, which a
        // byte store might otherwise change for all the compiler knows
        const Step step = _steps[s];
        const char* from = in + layout.offsets[s];
        char* field = objects + step.offset;
        switch (step.kind) {
            case Step::Kind::Raw:
                byte_plan::CopyStrided(field, stride, from, objectBytes, step.size, count);
                break;
            case Step::Kind::Bool:
                for (uint64_t i = count, to = 0, at = 0; i != 0; --i, to += stride, at += objectBytes)
                    *reinterpret_cast<bool*>(field + to) = from[at] != 0;
                break;
            case Step::Kind::String:
            case Step::Kind::Count: break;
            case Step::Kind::Array:
            case Step::Kind::Matrix: {
                const uint64_t n = layout.counts[s];
                const bool sized = byte_plan::WithDirectReader(step, [&](auto reader) {
                    using Reader = decltype(reader);
                    // the counts first, in a walk of their own: the objects mostly hold the blob's
                    // counts already, and one of another count is resized through its type
                    const auto countAt = [&](const char* object) { return reader.Of(step, object).count; };
                    if (!AllAre(field, stride, count, n, countAt) && !ResizeEach(_steps[s], field, stride, count, n))
                        return false;
                    const uint64_t numBytes = n * step.elementsPerCount * step.size;
                    if (numBytes == 0) return true;
                    const char* elements = from + sizeof(uint64_t);
                    if constexpr (!Reader::kOutside) {
                        // the elements lie at one offset in every object
                        byte_plan::CopyStrided(field + step.dataOffset, stride, elements, objectBytes, numBytes, count);
                    } else if (n <= step.maxCountInside) {
                        // so few that every object keeps them inside, at one offset
                        byte_plan::CopyStrided(field + step.insideOffset, stride, elements, objectBytes, numBytes, count);
                    } else if (SideBySide(step, field, stride, count, numBytes)) {
                        byte_plan::CopyStrided(const_cast<char*>(reader.Of(step, field).data), numBytes, elements,
                                               objectBytes, numBytes, count);
                    } else {
                        for (uint64_t i = 0; i < count; ++i) {
                            char* at = field + i * stride;
                            if (i + byte_plan::kPrefetchDistance < count)
                                PrefetchBlock<true>(step, at + byte_plan::kPrefetchDistance * stride);
                            byte_plan::CopyBytes(const_cast<char*>(reader.Of(step, at).data),
                                                 elements + i * objectBytes, numBytes);
                        }
                    }
                    return true;
                });
                if (!sized) {
                    bytes = nullptr;
                    return true;
                }
                break;
            }
        }
    }
    bytes += count * objectBytes;
    return true;
}

}  // namespace Typlex
