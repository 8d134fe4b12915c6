#include <typlex/city_hash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Typlex {
namespace city_hash_test {

constexpr size_t kDataSize = size_t{1} << 20;

// the byte stream of CityHash's own reference test
std::vector<char> MakeReferenceData() {
    constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
    std::vector<char> data(kDataSize);
    uint64_t a = 9;
    uint64_t b = 777;
    for (size_t i = 0; i < kDataSize; i++) {
        a += b;
        b += a;
        a = (a ^ (a >> 41)) * k0;
        b = (b ^ (b >> 41)) * k0 + i;
        data[i] = static_cast<char>(b >> 37);
    }
    return data;
}

const std::vector<char>& ReferenceData() {
    static const std::vector<char> data = MakeReferenceData();
    return data;
}

struct Row {
    size_t offset;
    size_t length;
    uint64_t expected;
};

// row i of the v1.1 reference table hashes i bytes at offset i * i; the last row the whole buffer.
// values agree with abseil's copy of CityHash64 and with a separate reference implementation.
constexpr Row kReferenceRows[] = {
    {0, 0, 0x9ae16a3b2f90404fULL},          // empty: k2
    {1, 1, 0x541150e87f415e96ULL},          // 1-3 bytes
    {4, 2, 0x0f3786a4b25827c1ULL},
    {9, 3, 0xef923a7a1af78eabULL},
    {16, 4, 0x11df592596f41d88ULL},         // 4-7 bytes: two 32-bit words
    {25, 5, 0x831f448bdc5600b3ULL},
    {49, 7, 0x1b5a063fb4c7f9f1ULL},
    {64, 8, 0xa0f10149a0e538d6ULL},         // 8-16 bytes: two 64-bit words
    {81, 9, 0xfb8d9c70660b910bULL},
    {225, 15, 0x44473e03be306c88ULL},
    {256, 16, 0x03ead5f21d344056ULL},
    {289, 17, 0x6abbfde37ee03b5bULL},       // 17-32 bytes
    {576, 24, 0x36a097aa49519d97ULL},
    {961, 31, 0x55bdb0e71e3edebdULL},
    {1024, 32, 0x0782fa1b08b475e7ULL},
    {1089, 33, 0xc5dc19b876d37a80ULL},      // 33-64 bytes: the branch that changed in v1.1
    {1600, 40, 0x4ec0b54cf1566affULL},
    {2304, 48, 0x584f28543864844fULL},
    {3969, 63, 0x12807833c463737cULL},
    {4096, 64, 0xe88419922b87176fULL},
    {4225, 65, 0x105191e0ec8f7f60ULL},      // over 64 bytes: one loop pass over a partial chunk
    {9216, 96, 0x930380a3741e862aULL},
    {16129, 127, 0xcbaa3cb8f64f54e0ULL},
    {16384, 128, 0xb2e23e8116c2ba9fULL},
    {16641, 129, 0x8aa77f52d7868eb9ULL},    // three loop passes
    {36864, 192, 0x0d3a2efec0f047e9ULL},
    {40000, 200, 0x07fc98006e25cac9ULL},
    {65025, 255, 0x915263c671b28809ULL},
    {65536, 256, 0x2b67cdd38c307a5eULL},
    {66049, 257, 0x2d107419073b9cd0ULL},
    {88804, 298, 0x74c0b8a6821faafeULL},
    {0, kDataSize, 0x5fb5e48ac7b7fa4fULL},  // 16384 loop passes
};

TEST(CityHash64, MatchesReferenceTable) {
    const std::vector<char>& data = ReferenceData();
    for (const Row& row : kReferenceRows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << ", length " << row.length);
        EXPECT_EQ(CityHash64(data.data() + row.offset, row.length), row.expected)
            << "expected 0x" << std::hex << row.expected;
    }
}

TEST(CityHash64, HashesTextBytesWithoutTerminator) {
    struct TextCase {
        std::string text;
        uint64_t expected;
    };
    const TextCase cases[] = {
        {"", 0x9ae16a3b2f90404fULL},
        {"abc", 2640714258260161385ULL},  // the CityHash Python binding's documented example
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CityHash64(c.text.c_str(), c.text.size()), c.expected);
    }
    EXPECT_EQ(CityHash64(nullptr, 0), 0x9ae16a3b2f90404fULL);
}

// the result depends on the bytes alone: not on their alignment nor on what lies behind them
TEST(CityHash64, IgnoresAddressAndTrailingBytes) {
    const std::vector<char>& data = ReferenceData();
    std::vector<char> buffer(300 + 8 + 64);
    for (size_t length = 0; length <= 300; length++) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const uint64_t expected = CityHash64(data.data(), length);
        for (size_t shift = 1; shift < 8; shift++) {
            for (const char fill : {'\0', '\xff'}) {
                std::fill(buffer.begin(), buffer.end(), fill);
                std::copy_n(data.begin(), length, buffer.begin() + shift);
                ASSERT_EQ(CityHash64(buffer.data() + shift, length), expected) << "shift " << shift;
            }
        }
    }
}

// a hash that skips a byte would miss this at lengths the table does not list
TEST(CityHash64, EveryByteChangesTheHash) {
    std::vector<char> bytes(ReferenceData().begin(), ReferenceData().begin() + 200);
    for (size_t length = 1; length <= bytes.size(); length++) {
        const uint64_t original = CityHash64(bytes.data(), length);
        for (size_t i = 0; i < length; i++) {
            bytes[i] ^= 1;
            EXPECT_NE(CityHash64(bytes.data(), length), original) << "length " << length << ", byte " << i;
            bytes[i] ^= 1;
        }
    }
}

}  // namespace city_hash_test
}  // namespace Typlex
