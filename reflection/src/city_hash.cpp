/*
 * Turns a byte string into a 64-bit hash, with a separate recipe for each length range: up to 16,
 * 17 to 32, 33 to 64 and above 64 bytes. The short recipes load words from both ends of the input
 * and let them overlap, so each byte counts without padding or a read past the end. Longer input
 * runs through a loop over 64-byte chunks whose state is seeded from the tail. Nothing is kept
 * between calls, and equal bytes give equal hashes on either byte order.
 */
#include <typlex/city_hash.h>

#include <bit>
#include <cstring>
#include <utility>

// CityHash64 v1.1 (Pike and Alakuijala, 2011). Every branch below is part of the hash's
// definition: a change to any constant, rotation or load offset changes stored type ids.
namespace Typlex {
namespace {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
// multiplier of Hash128to64, the unseeded 16-byte mix
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// the hash is defined on little-endian words; loads are unaligned
uint64_t Fetch64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

uint32_t Fetch32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Shift 0 is split off because v << 64 would be undefined; shift must lie in 0 to 63.
uint64_t Rotate(uint64_t v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }

uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

// The order of u and v matters, since v enters the second round again and u does not.
uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
    uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    return b * mul;
}

uint64_t HashLen16(uint64_t u, uint64_t v) { return HashLen16(u, v, kMul); }

uint64_t HashLen0to16(const char* s, size_t len) {
    // 11 bytes load bytes 0 to 7 and 3 to 10; 8 bytes load the same word twice. The length also
    // enters through mul, which tells apart inputs whose loads agree.
    if (len >= 8) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = Fetch64(s) + k2;
        const uint64_t b = Fetch64(s + len - 8);
        const uint64_t c = Rotate(b, 37) * mul + a;
        const uint64_t d = (Rotate(a, 25) + b) * mul;
        return HashLen16(c, d, mul);
    }
    if (len >= 4) {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = Fetch32(s);
        // a is held in 64 bits, so the shift loses none of its upper bits.
        return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
    }
    // Length 1 reads s[0] three times, length 2 reads s[1] as both b and c, length 3 reads each
    // byte once. The uint8_t casts stop bytes from 0x80 up being sign-extended where char is
    // signed.
    if (len > 0) {
        const uint8_t a = static_cast<uint8_t>(s[0]);
        const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
        const uint8_t c = static_cast<uint8_t>(s[len - 1]);
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return ShiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input reads nothing from s.
    return k2;
}

uint64_t HashLen17to32(const char* s, size_t len) {
    // Needs at least 16 bytes, or the tail loads start before s. With 20 bytes the loads begin at
    // 0, 8, 12 and 4.
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = Fetch64(s) * k1;
    const uint64_t b = Fetch64(s + 8);
    const uint64_t c = Fetch64(s + len - 8) * mul;
    const uint64_t d = Fetch64(s + len - 16) * k2;
    return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

uint64_t HashLen33to64(const char* s, size_t len) {
    const uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch64(s) * k2;
    uint64_t b = Fetch64(s + 8);
    const uint64_t c = Fetch64(s + len - 24);
    const uint64_t d = Fetch64(s + len - 32);
    const uint64_t e = Fetch64(s + 16) * k2;
    const uint64_t f = Fetch64(s + 24) * 9;
    const uint64_t g = Fetch64(s + len - 8);
    const uint64_t h = Fetch64(s + len - 16) * mul;
    const uint64_t u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
    const uint64_t v = ((a + g) ^ d) + f + 1;
    const uint64_t w = __builtin_bswap64((u + v) * mul) + h;
    const uint64_t x = Rotate(e + f, 42) + c;
    const uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
    const uint64_t z = e + f + c;
    // b still holds the word from offset 8 here, and the next line needs the new a, so these two
    // steps cannot trade places.
    a = __builtin_bswap64((x + z) * mul + y) + b;
    b = ShiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

// 32 bytes w, x, y, z mixed into the seeds a, b; weak on its own, strong enough inside the loop
std::pair<uint64_t, uint64_t> WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
    const uint64_t w = Fetch64(s);
    const uint64_t x = Fetch64(s + 8);
    const uint64_t y = Fetch64(s + 16);
    const uint64_t z = Fetch64(s + 24);
    a += w;
    b = Rotate(b + a + z, 21);
    // Keeps a with only w added, for the second result.
    const uint64_t c = a;
    a += x;
    a += y;
    b += Rotate(a, 44);
    return {a + z, b + c};
}

}  // namespace

uint64_t CityHash64(const char* s, size_t len) {
    if (len <= 16) return HashLen0to16(s, len);
    if (len <= 32) return HashLen17to32(s, len);
    if (len <= 64) return HashLen33to64(s, len);

    // the last 64 bytes seed the 56-byte state v, w, x, y, z
    uint64_t x = Fetch64(s + len - 40);
    uint64_t y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
    uint64_t z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
    std::pair<uint64_t, uint64_t> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
    std::pair<uint64_t, uint64_t> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + Fetch64(s);

    // whole 64-byte chunks from the front; a partial last chunk is covered by the seeding above
    size_t remaining = (len - 1) & ~static_cast<size_t>(63);
    do {
        x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
        y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + Fetch64(s + 40);
        z = Rotate(z + w.first, 33) * k1;
        v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
        std::swap(z, x);
        s += 64;
        remaining -= 64;
    } while (remaining != 0);
    return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

}  // namespace Typlex
