// The capture byte streams: appending and overwriting in a growable array, reading and skipping
// a span, their failures, and the bool forms the reflection library calls.
#include <tavik_core/utils/capture_streams.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tavik {
namespace capture_streams_test {

// 24 consecutive byte values from first on, so that a byte tells its place in the record:
// Record(1) holds 1 to 24.
std::array<uint8_t, 24> Record(uint8_t first) {
    std::array<uint8_t, 24> r;
    std::iota(r.begin(), r.end(), first);
    return r;
}

TEST(DynamicArrayStreamWriterTest, AppendsAfterTheBytesAlreadyThere) {
    DynamicArray<uint8_t> bytes;
    bytes.resize(10, uint8_t{7});
    DynamicArrayStreamWriter writer(bytes);
    // The writer starts behind what the array already holds, so the record takes positions 10 to
    // 33 and the position moves to 34.
    EXPECT_EQ(writer.GetPosition(), 10u);
    Error error;
    const auto record = Record(1);
    writer.Write(record.data(), record.size(), error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(writer.GetPosition(), 34u);
    EXPECT_EQ(bytes[9], 7);
    EXPECT_EQ(bytes[10], 1);
    EXPECT_EQ(bytes[33], 24);
    EXPECT_TRUE(writer.Write(record.data(), 0));
    EXPECT_EQ(writer.GetPosition(), 34u);
}

TEST(DynamicArrayStreamWriterTest, WriteAtOverwritesOnlyWithinTheArray) {
    DynamicArray<uint8_t> bytes;
    DynamicArrayStreamWriter writer(bytes);
    Error error;
    const auto zeros = std::array<uint8_t, 24>{};
    writer.Write(zeros.data(), 4, error);
    const uint64_t start = writer.GetPosition();
    // The zeros hold the place of a record whose content comes later; WriteAt then replaces them
    // at start = 4 without growing the array.
    writer.Write(zeros.data(), zeros.size(), error);
    const auto record = Record(100);
    writer.WriteAt(start, record.data(), record.size(), error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), std::vector<uint8_t>(record.begin(), record.end()));

    // 24 bytes from position 5 would end at 29 in an array of 28, and WriteAt reports this instead
    // of growing the array.
    writer.WriteAt(start + 1, Record(0).data(), 24, error);
    EXPECT_STREQ(error.message, "Write position out-of-bounds");
    EXPECT_EQ(bytes[4], 100);
    EXPECT_EQ(bytes.size(), 28u);
    Error far;
    // UINT64_MAX + 2 wraps round to 1, so a bounds test on the plain sum would let this write
    // through.
    writer.WriteAt(UINT64_MAX, record.data(), 2, far);
    EXPECT_STREQ(far.message, "Write position out-of-bounds");
}

TEST(DynamicArrayStreamWriterTest, NothingMovesOnceAnErrorIsSet) {
    DynamicArray<uint8_t> bytes;
    DynamicArrayStreamWriter writer(bytes);
    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    // The error set beforehand turns the write into a no-op and keeps its message, so a run of
    // calls can share one Error and be checked once at the end.
    writer.Write(Record(0).data(), 24, error);
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(SpanStreamReaderTest, ReadsSkipsAndStopsAtTheEnd) {
    const auto record = Record(0);
    SpanStreamReader reader(Span<const uint8_t>(record.data(), 7));
    Error error;
    std::array<uint8_t, 4> out{};
    reader.Read(out.data(), 3, error);
    reader.Skip(1, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_EQ(reader.GetPosition(), 4u);
    EXPECT_EQ(out[2], 2);

    // Four bytes are asked for and three are left: the read fails as a whole, the position stays
    // at 4, and out[0] keeps the 0 of the first read.
    reader.Read(out.data(), 4, error);
    EXPECT_STREQ(error.message, "End of stream");
    EXPECT_EQ(reader.GetPosition(), 4u);
    EXPECT_EQ(out[0], 0);

    Error fresh;
    reader.Skip(4, fresh);
    EXPECT_STREQ(fresh.message, "End of stream");
    EXPECT_EQ(reader.GetPosition(), 4u);

    // The failures used nothing up: with a new Error the last three bytes, 4 to 6, can still be
    // read. Reading zero bytes at the very end is no error.
    Error ok;
    reader.Read(out.data(), 3, ok);
    reader.Read(out.data(), 0, ok);
    EXPECT_TRUE(ok.IsOK());
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(reader.GetNumBytesRemaining(), 0u);
}

TEST(SpanStreamReaderTest, BoolFormsLeaveTheCallersErrorAlone) {
    const auto record = Record(0);
    SpanStreamReader reader(Span<const uint8_t>(record.data(), record.size()));
    Typlex::StreamReader& base = reader;
    std::array<uint8_t, 24> out{};
    EXPECT_TRUE(base.Read(out.data(), 20));
    // Four bytes are left, so a request for five fails and takes none of them.
    EXPECT_FALSE(base.Read(out.data(), 5));
    EXPECT_EQ(reader.GetPosition(), 20u);

    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    // Two bytes would fit, so it is the earlier error alone that stops this read.
    reader.Read(out.data(), 2, error);
    EXPECT_EQ(reader.GetPosition(), 20u);
    EXPECT_STREQ(error.message, "earlier");
}

}  // namespace capture_streams_test
}  // namespace tavik
