#pragma once
// The parts of byte plans that their object-by-object and block-by-block walks share: raw runs
// with their padding zeroed, counts, checks of raw values and a cursor over checked bytes.
#include <typlex/byte_plan.h>
#include <typlex/raw_padding.h>

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Typlex::byte_plan {

using Step = BytePlan::Step;

// Objects ahead whose element blocks are asked for: enough to overlap the waits for memory.
constexpr uint64_t kPrefetchDistance = 8;
// Objects written or read as one block, and the most steps of a plan whose blocks may share a
// layout.
constexpr uint64_t kBlock = BytePlan::kBlockObjects;
constexpr size_t kMaxUniformSteps = 16;

// Copies `size` bytes: the sizes of fields and small records as a few overlapping moves, not a
// library call.
[[gnu::always_inline]] inline void CopyBytes(void* to, const void* from, uint64_t size) {
    auto* t = static_cast<uint8_t*>(to);
    const auto* f = static_cast<const uint8_t*>(from);
    // the small sizes of fields first: two compares for most
    if (size <= 16) {
        if (size >= 8) {
            std::memcpy(t, f, 8);
            std::memcpy(t + size - 8, f + size - 8, 8);
        } else if (size >= 4) {
            std::memcpy(t, f, 4);
            std::memcpy(t + size - 4, f + size - 4, 4);
        } else {
            for (uint64_t i = 0; i < size; ++i) t[i] = f[i];
        }
    } else if (size <= 32) {
        std::memcpy(t, f, 16);
        std::memcpy(t + size - 16, f + size - 16, 16);
    } else if (size <= 64) {
        std::memcpy(t, f, 32);
        std::memcpy(t + size - 32, f + size - 32, 32);
    } else if (size <= 128) {
        std::memcpy(t, f, 64);
        std::memcpy(t + size - 64, f + size - 64, 64);
    } else {
        std::memcpy(t, f, size);
    }
}

// Copies `size` bytes from `from` + i `fromStride` to `to` + i `toStride` for i < count: the common
// sizes of fields as copies of a fixed size, chosen once for all of them.
inline void CopyStrided(char* to, uint64_t toStride, const char* from, uint64_t fromStride, uint64_t size,
                        uint64_t count) {
    const auto copy = [to, toStride, from, fromStride, count]<uint64_t N>() {
        char* at = to;
        const char* in = from;
        for (uint64_t i = count; i != 0; --i, at += toStride, in += fromStride) std::memcpy(at, in, N);
    };
    switch (size) {
        case 16: copy.template operator()<16>(); return;
        case 24: copy.template operator()<24>(); return;
        case 32: copy.template operator()<32>(); return;
        case 48: copy.template operator()<48>(); return;
        case 64: copy.template operator()<64>(); return;
        case 80: copy.template operator()<80>(); return;
        case 96: copy.template operator()<96>(); return;
        default:
            for (uint64_t i = 0; i < count; ++i) CopyBytes(to + i * toStride, from + i * fromStride, size);
    }
}

// Copies the `size` bytes at `from`, `stride` apart, of `count` objects to `out` + `at`[i], and
// moves each `at` past them: the common sizes of fields as copies of a fixed size.
inline void CopyRuns(uint8_t* out, uint64_t* at, const char* from, uint64_t stride, uint64_t size, uint64_t count) {
    const auto copy = [&]<uint64_t N>() {
        for (uint64_t i = 0; i < count; ++i) {
            std::memcpy(out + at[i], from + i * stride, N);
            at[i] += N;
        }
    };
    switch (size) {
        case 4: copy.template operator()<4>(); return;
        case 8: copy.template operator()<8>(); return;
        case 12: copy.template operator()<12>(); return;
        case 16: copy.template operator()<16>(); return;
        case 24: copy.template operator()<24>(); return;
        case 32: copy.template operator()<32>(); return;
        default:
            for (uint64_t i = 0; i < count; ++i) {
                CopyBytes(out + at[i], from + i * stride, size);
                at[i] += size;
            }
    }
}

// Writes `value` as a count before the `size` bytes at `from`, `stride` apart, of `count` objects to
// `out` + `at`[i], and moves each `at` past them: a fixed array's count and its elements in one pass.
inline void CopyCountedRuns(uint8_t* out, uint64_t* at, uint64_t value, const char* from, uint64_t stride,
                            uint64_t size, uint64_t count) {
    const auto copy = [&]<uint64_t N>() {
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* to = out + at[i];
            std::memcpy(to, &value, sizeof(value));
            std::memcpy(to + sizeof(value), from + i * stride, N);
            at[i] += sizeof(value) + N;
        }
    };
    switch (size) {
        case 8: copy.template operator()<8>(); return;
        case 12: copy.template operator()<12>(); return;
        case 13: copy.template operator()<13>(); return;
        case 16: copy.template operator()<16>(); return;
        case 17: copy.template operator()<17>(); return;
        case 24: copy.template operator()<24>(); return;
        default:
            for (uint64_t i = 0; i < count; ++i) {
                uint8_t* to = out + at[i];
                std::memcpy(to, &value, sizeof(value));
                CopyBytes(to + sizeof(value), from + i * stride, size);
                at[i] += sizeof(value) + size;
            }
    }
}

// Zeroes exactly `size` bytes: a gap of padding is a few bytes, cleared by overlapping stores
// inside it.
[[gnu::always_inline]] inline void ZeroBytes(uint8_t* at, uint64_t size) {
    constexpr uint64_t zero8 = 0;
    constexpr uint32_t zero4 = 0;
    constexpr uint16_t zero2 = 0;
    if (size > 16) {
        std::memset(at, 0, size);
    } else if (size >= 8) {
        std::memcpy(at, &zero8, 8);
        std::memcpy(at + size - 8, &zero8, 8);
    } else if (size >= 4) {
        std::memcpy(at, &zero4, 4);
        std::memcpy(at + size - 4, &zero4, 4);
    } else if (size >= 2) {
        std::memcpy(at, &zero2, 2);
        std::memcpy(at + size - 2, &zero2, 2);
    } else if (size == 1) {
        *at = 0;
    }
}

// Copies one value of `size` bytes through `mask` (ones where the value's bytes hold a value): the
// copy and the zeroing of the gaps in one pass. The last piece overlaps the one before it rather
// than running a byte loop; both write the same bytes.
[[gnu::always_inline]] inline void PutMaskedValue(uint8_t* out, const uint8_t* from, const uint8_t* mask, uint64_t size) {
    if (size >= 32) {
        const auto put32 = [&](uint64_t k) {
            const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k));
            const __m256i ones = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_and_si256(value, ones));
        };
        uint64_t k = 0;
        for (; k + 32 <= size; k += 32) put32(k);
        if (k < size) put32(size - 32);
    } else if (size >= 16) {
        const auto put16 = [&](uint64_t k) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
            const __m128i ones = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_and_si128(value, ones));
        };
        put16(0);
        put16(size - 16);
    } else if (size >= 8) {
        const auto put8 = [&](uint64_t k) {
            uint64_t value;
            uint64_t ones;
            std::memcpy(&value, from + k, 8);
            std::memcpy(&ones, mask + k, 8);
            value &= ones;
            std::memcpy(out + k, &value, 8);
        };
        put8(0);
        put8(size - 8);
    } else {
        for (uint64_t k = 0; k < size; ++k) out[k] = from[k] & mask[k];
    }
}

// The mask of one value of N bytes (at least 32) as 32-byte pieces, the last one overlapping the
// one before it, held in registers over many values.
template <uint64_t N>
struct MaskedPieces {
    static_assert(N >= 32 && N <= 128);
    static constexpr uint64_t kSize = N;
    static constexpr uint64_t kPieces = (N + 31) / 32;
    static constexpr uint64_t At(uint64_t p) { return p * 32 < N - 32 ? p * 32 : N - 32; }

    explicit MaskedPieces(const uint8_t* mask) {
        for (uint64_t p = 0; p < kPieces; ++p)
            ones[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + At(p)));
    }
    [[gnu::always_inline]] void Put(uint8_t* out, const uint8_t* from) const {
        for (uint64_t p = 0; p < kPieces; ++p) {
            const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + At(p)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + At(p)), _mm256_and_si256(value, ones[p]));
        }
    }
    __m256i ones[kPieces];
};

// Calls `put` with the MaskedPieces of `size` when it is a common size of records with padding;
// false when it is not.
template <typename Put>
[[gnu::always_inline]] inline bool WithMaskedPieces(uint64_t size, const uint8_t* mask, Put&& put) {
    switch (size) {
        case 32:
            put(MaskedPieces<32>(mask));
            return true;
        case 48:
            put(MaskedPieces<48>(mask));
            return true;
        case 64:
            put(MaskedPieces<64>(mask));
            return true;
        case 80:
            put(MaskedPieces<80>(mask));
            return true;
        case 96:
            put(MaskedPieces<96>(mask));
            return true;
        default:
            return false;
    }
}

// Copies `count` values of `size` bytes through `mask`, each as above.
[[gnu::always_inline]] inline void PutMasked(uint8_t* out, const uint8_t* from, const uint8_t* mask, uint64_t size, uint64_t count) {
    // the loop's values are copied into locals: a byte store may alias anything reached through a
    // capture, which would reload them for every value
    const bool fixed = WithMaskedPieces(size, mask, [out, from, count](const auto& pieces) {
        const auto ones = pieces;
        constexpr uint64_t kSize = std::remove_cvref_t<decltype(pieces)>::kSize;
        uint8_t* to = out;
        const uint8_t* at = from;
        for (uint64_t i = count; i != 0; --i, to += kSize, at += kSize) ones.Put(to, at);
    });
    if (fixed) return;
    for (uint64_t i = 0; i < count; ++i, out += size, from += size) PutMaskedValue(out, from, mask, size);
}

// Raw copies of `count` values of `size` bytes, their padding zeroed: through the mask of a padding
// of gaps only, else through the padding.
[[gnu::always_inline]] inline uint8_t* PutRaw(uint8_t* out, const void* from, uint64_t size, uint64_t count,
                                              const Step& step) {
    const uint64_t numBytes = size * count;
    if (step.mask) {
        PutMasked(out, static_cast<const uint8_t*>(from), step.mask, size, count);
        return out + numBytes;
    }
    CopyBytes(out, from, numBytes);
    if (step.onlyGaps) {
        const std::vector<RawPadding::Gap>& gaps = step.padding->gaps;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* value = out + i * size;
            for (const RawPadding::Gap& gap : gaps) ZeroBytes(value + gap.offset, gap.size);
        }
    } else if (step.padding) {
        for (uint64_t i = 0; i < count; ++i)
            step.padding->Clear(static_cast<const char*>(from) + i * size, out + i * size);
    }
    return out + numBytes;
}

// PutRaw of `numElements` values of the step's size from `from` + i `fromStride` to `out` + i
// `outStride` for i < count: a single masked value each, or plain values, at a fixed size chosen
// once for all of them.
inline void PutRawStrided(uint8_t* out, uint64_t outStride, const char* from, uint64_t fromStride, uint64_t count,
                          uint64_t numElements, const Step& step) {
    if (step.mask && numElements == 1) {
        // locals, not captures: a byte store may alias anything reached through a capture
        const auto put = [out, outStride, from, fromStride, count](const auto& pieces) {
            const auto ones = pieces;
            uint8_t* to = out;
            const auto* at = reinterpret_cast<const uint8_t*>(from);
            for (uint64_t i = count; i != 0; --i, to += outStride, at += fromStride) ones.Put(to, at);
        };
        if (WithMaskedPieces(step.size, step.mask, put)) return;
    }
    if (!step.mask && !step.padding) {
        CopyStrided(reinterpret_cast<char*>(out), outStride, from, fromStride, numElements * step.size, count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        PutRaw(out + i * outStride, from + i * fromStride, step.size, numElements, step);
}

// Writes `value` as a count at `out` + i `outStride` for i < numCounts.
inline void PutCounts(uint8_t* out, uint64_t outStride, uint64_t value, uint64_t numCounts) {
    for (uint64_t i = numCounts; i != 0; --i, out += outStride) std::memcpy(out, &value, sizeof(value));
}

inline uint8_t* PutCount(uint8_t* out, uint64_t count) {
    std::memcpy(out, &count, sizeof(count));
    return out + sizeof(count);
}

// Whether `count` raw values, `stride` bytes apart (their size when they follow each other), pass
// the checks of `step`.
bool RawValuesAreValid(const BytePlan::Check* checks, const Step& step, const uint8_t* bytes, uint64_t stride,
                       uint64_t count);

// Reads forward over checked bytes.
class Cursor {
public:
    Cursor(const uint8_t* bytes, uint64_t numBytes) : _at(bytes), _end(bytes + numBytes) {}
    uint64_t Left() const { return uint64_t(_end - _at); }
    const uint8_t* Take(uint64_t numBytes) {
        if (numBytes > Left()) return nullptr;
        const uint8_t* at = _at;
        _at += numBytes;
        return at;
    }
    bool TakeCount(uint64_t& count) {
        const uint8_t* at = Take(sizeof(count));
        if (at) std::memcpy(&count, at, sizeof(count));
        return at != nullptr;
    }
    bool AtEnd() const { return _at == _end; }

private:
    const uint8_t* _at;
    const uint8_t* _end;
};

}  // namespace Typlex::byte_plan
