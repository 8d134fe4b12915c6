/*
 * Checks the binary stream layer from the bottom up: raw writes and reads, then the
 * length-prefixed string form and counts, then a type's byte entry points and raw blocks of
 * objects. A test value goes through a writer into bytes and back through a reader, or hand-made
 * bytes go straight to a reader. Most failure cases fill the destination with a known value first
 * and then check that it is still there. Small subclasses of StreamReader and TypeInfo drive the
 * paths that the library's own streams do not reach, such as a source that runs dry or a kind that
 * throws. The expected byte patterns assume a little-endian host.
 */
#include <typlex/attribute.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>

#include "support/typlex_io.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace stream_test {

using Typlex::Span;
using Bytes = std::vector<uint8_t>;

// Copies the viewed bytes, so the result stays as it is when the stream behind the span is written
// to again or goes away.
Bytes ToVector(Span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }

TEST(TyplexStream, VecWriterAppendsEverything) {
    Typlex::VecStreamWriter writer;
    // In two's complement -2 is 0xFFFFFFFE, stored low byte first as FE FF FF FF.
    const int32_t value = -2;
    ASSERT_TRUE(writer.Write(&value, 4));
    std::vector<uint8_t> big(300, 7);
    ASSERT_TRUE(writer.Write(big.data(), big.size()));
    // A null source is accepted together with a count of zero and adds nothing, so the total stays
    // 4 + 300 = 304.
    ASSERT_TRUE(writer.Write(nullptr, 0));
    EXPECT_EQ(writer.GetNumBytesWritten(), 304u);
    const Bytes bytes = ToVector(writer.GetBytes());
    // Five bytes cross the border between the two writes: the whole integer and the first 7 of the
    // block, which shows that the second write starts right behind the first.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 7}));
}

TEST(TyplexStream, SpanWriterRefusesWritesThatDoNotFit) {
    uint8_t storage[3] = {9, 9, 9};
    Typlex::SpanStreamWriter writer(Span<uint8_t>(storage, 3));
    const uint8_t data[4] = {1, 2, 3, 4};
    // A write is all or nothing: four bytes do not fit into three, so not even the three that
    // would fit are stored, and the count stays at 0.
    EXPECT_FALSE(writer.Write(data, 4));
    EXPECT_EQ(writer.GetNumBytesWritten(), 0u);
    EXPECT_EQ(storage[0], 9);
    // The refusal leaves the writer usable, and a write that fills the span exactly is not one too
    // many.
    EXPECT_TRUE(writer.Write(data, 3));
    EXPECT_EQ(ToVector(writer.GetBytes()), (Bytes{1, 2, 3}));
    EXPECT_FALSE(writer.Write(data, 1));
    // A full writer refuses one more byte but still takes an empty write.
    EXPECT_TRUE(writer.Write(data, 0));
}

TEST(TyplexStream, SpanReaderCountsAndRefusesShortReads) {
    const uint8_t storage[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Typlex::SpanStreamReader reader(Span<const uint8_t>(storage, 10));
    uint32_t four;
    uint16_t two;
    ASSERT_TRUE(reader.Read(&four, 4));
    ASSERT_TRUE(reader.Read(&two, 2));
    // The bytes 01 02 03 04 are read low byte first, giving 0x04030201, and the next two, 05 06,
    // give 0x0605.
    EXPECT_EQ(four, 0x04030201u);
    EXPECT_EQ(two, 0x0605);
    EXPECT_EQ(reader.GetNumBytesRead(), 6u);
    EXPECT_EQ(reader.GetNumBytesRemaining(), 4u);
    EXPECT_TRUE(reader.HasUnreadBytes());
    // Four bytes are left and eight are asked for. The refused read must change neither the
    // destination nor the position, or the four-byte read that follows would not find its bytes.
    uint64_t eight = 77;
    EXPECT_FALSE(reader.Read(&eight, 8));
    EXPECT_EQ(eight, 77u);
    EXPECT_EQ(reader.GetNumBytesRead(), 6u);
    EXPECT_EQ(reader.GetNumBytesRemaining(), 4u);
    ASSERT_TRUE(reader.Read(&four, 4));
    EXPECT_FALSE(reader.HasUnreadBytes());
}

// scalar sizes take their own copy: each size moves exactly its bytes, unaligned, and none beside
TEST(TyplexStream, SpanStreamsMoveExactlyTheBytesAskedFor) {
    constexpr uint8_t kGuard = 0xEE;
    // Covers 1, 2, 4 and 8, the sizes between and just beyond them, and two longer blocks.
    for (const size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 64}) {
        Bytes source(n);
        // The step of 0x11 is odd, so no value repeats within the 64 bytes of the longest block,
        // and adding n shifts the pattern from size to size. For n = 2 the source is 13 24 in hex,
        // so swapped or lost bytes show.
        for (size_t i = 0; i < n; ++i) source[i] = uint8_t(0x11 * (i + 1) + n);
        Bytes storage(n + 2, kGuard);
        // The window starts one byte into the storage: that leaves a guard byte on either side and
        // puts the wider sizes off their natural alignment.
        Typlex::SpanStreamWriter writer(Span<uint8_t>(storage.data() + 1, n));
        ASSERT_TRUE(writer.Write(source.data(), n)) << n;
        EXPECT_EQ(Bytes(storage.begin() + 1, storage.end() - 1), source) << n;
        EXPECT_EQ(storage.front(), kGuard) << n;
        EXPECT_EQ(storage.back(), kGuard) << n;

        // The read side gets guards of its own, since a copy that is too wide would here spill
        // into the destination instead of the stream.
        Bytes back(n + 2, kGuard);
        Typlex::SpanStreamReader reader(Span<const uint8_t>(storage.data() + 1, n));
        ASSERT_TRUE(reader.Read(back.data() + 1, n)) << n;
        EXPECT_EQ(Bytes(back.begin() + 1, back.end() - 1), source) << n;
        EXPECT_EQ(back.front(), kGuard) << n;
        EXPECT_EQ(back.back(), kGuard) << n;
        EXPECT_FALSE(reader.HasUnreadBytes()) << n;
    }
}

// Builds the encoded form of a string or list by hand: eight bytes of length in host order, then
// the given bytes. The length is not compared with the rest, so a test can announce more than it
// delivers: LengthThen(3, {'a', 'b'}) gives ten bytes that promise eleven.
Bytes LengthThen(uint64_t length, std::initializer_list<uint8_t> rest) {
    Bytes bytes(8 + rest.size());
    std::memcpy(bytes.data(), &length, 8);
    std::copy(rest.begin(), rest.end(), bytes.begin() + 8);
    return bytes;
}

TEST(TyplexStream, StringBytesRoundTrip) {
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(Typlex::serde::bytes::Serialize(writer, "abc"));
    EXPECT_EQ(ToVector(writer.GetBytes()), LengthThen(3, {'a', 'b', 'c'}));
    Typlex::SpanStreamReader reader(writer.GetBytes());
    std::string text = "old";
    ASSERT_TRUE(Typlex::serde::bytes::Deserialize(reader, text));
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(reader.HasUnreadBytes());

    // A length of zero is a valid text, so it must replace the former "abc" and not leave it
    // standing.
    const Bytes empty = LengthThen(0, {});
    Typlex::SpanStreamReader emptyReader(empty);
    ASSERT_TRUE(Typlex::serde::bytes::Deserialize(emptyReader, text));
    EXPECT_EQ(text, "");
}

TEST(TyplexStream, StringLengthBeyondTheBytesLeftIsRefusedUntouched) {
    // Four ways to fall short: one character missing, a length to which adding the 8 bytes of the
    // prefix would wrap round to 7, a huge length with nothing behind it, and a prefix cut off
    // after three of its eight bytes.
    const Bytes cases[] = {
        LengthThen(3, {'a', 'b'}),
        LengthThen(UINT64_MAX, {'a'}),
        LengthThen(uint64_t(1) << 40, {}),
        Bytes{3, 0, 0},
    };
    for (const Bytes& bytes : cases) {
        Typlex::SpanStreamReader reader(bytes);
        std::string text = "kept";
        EXPECT_FALSE(Typlex::serde::bytes::Deserialize(reader, text));
        EXPECT_EQ(text, "kept");
    }
}

// a source that cannot tell how much is left, delivering `available` bytes of 'x'
class EndlessShortReader : public Typlex::StreamReader {
public:
    explicit EndlessShortReader(uint64_t length, size_t available) : _available(available) {
        std::memcpy(_length, &length, 8);
    }
    bool Read(void* destination, size_t numBytes) override {
        // The first successful read must ask for the whole length at once; any other size fails
        // and leaves the state as it was. _lengthRead is therefore either 0 or 8 and serves as the
        // switch to the text.
        if (_lengthRead < 8) {
            if (numBytes != 8) return false;
            std::memcpy(destination, _length, 8);
            _lengthRead = 8;
            return true;
        }
        // A request beyond what is left fails as a whole and delivers nothing, so with 10 bytes
        // available a read of 11 gets none of them.
        if (numBytes > _available) return false;
        std::memset(destination, 'x', numBytes);
        _available -= numBytes;
        return true;
    }

private:
    uint8_t _length[8];
    size_t _lengthRead = 0;
    size_t _available;
};

TEST(TyplexStream, HostileLengthFromAnUnknownSourceDoesNotAllocateItAll) {
    EndlessShortReader hostile(uint64_t(1) << 50, 10);  // a petabyte announced, 10 bytes delivered
    std::string text = "kept";
    EXPECT_FALSE(Typlex::serde::bytes::Deserialize(hostile, text));
    EXPECT_EQ(text, "kept");

    // The other half of the rule: a long text that does arrive must still be read whole. The
    // source holds exactly the announced 100000 bytes, so asking for even one more would fail.
    EndlessShortReader honest(100000, 100000);
    ASSERT_TRUE(Typlex::serde::bytes::Deserialize(honest, text));
    EXPECT_EQ(text, std::string(100000, 'x'));
}

TEST(TyplexStream, ReadCountRefusesCountsTheBytesCannotHold) {
    const Bytes bytes = LengthThen(3, {1, 2, 3, 4, 5, 6});
    // After the count of 3 is taken, six bytes are left. At least 0, 1 or 2 bytes for each element
    // need 0, 3 or 6 and fit; 3 bytes each need 9 and do not.
    const struct {
        uint64_t minBytes;
        bool ok;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}};
    for (const auto& c : cases) {
        Typlex::SpanStreamReader reader(bytes);
        uint64_t count = 99;
        EXPECT_EQ(Typlex::ReadCount(reader, count, c.minBytes), c.ok) << c.minBytes;
        // A refused count is not handed out: the variable keeps its 99 although the 3 was there to
        // be read.
        EXPECT_EQ(count, c.ok ? 3u : 99u);
    }
}

// a kind whose byte writer and reader fail with an exception
class ThrowingInfo : public Typlex::TypeInfo {
public:
    void SetInner(const void*, void*) const override {}
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, Typlex::DeserializeFlags, int&) const override {}
    // This and the reading side throw different exception types, so the free functions have to
    // catch more than one kind.
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override {
        throw std::runtime_error("write failed");
    }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { throw std::bad_alloc(); }
};

TEST(TyplexStream, EntryPointsSkipDoNotSerializeAndFreeFunctionsNeverThrow) {
    ThrowingInfo info;
    int object = 0;
    Typlex::VecStreamWriter writer;
    const Bytes none;
    Typlex::SpanStreamReader reader(none);
    // The members of TypeInfo let an exception of the inner methods through, while ToBytes and
    // FromBytes turn the same exception into false.
    EXPECT_THROW(info.SerializeToBytes(&object, writer), std::runtime_error);
    EXPECT_THROW(info.DeserializeFromBytes(reader, &object), std::bad_alloc);
    EXPECT_FALSE(Typlex::detail::ToBytes(&object, info, writer));
    EXPECT_FALSE(Typlex::detail::FromBytes(reader, &object, info));

    info.attributes.push_back({Typlex::Attribute_DoNotSerialize::GetTypeId(), new Typlex::Attribute_DoNotSerialize()});
    // With the attribute in place the inner methods must not be reached, as they would throw.
    // Skipping counts as success and writes nothing, hence the true results and the count of 0.
    EXPECT_TRUE(info.SerializeToBytes(&object, writer));
    EXPECT_TRUE(info.DeserializeFromBytes(reader, &object));
    EXPECT_TRUE(Typlex::detail::ToBytes(&object, info, writer));
    EXPECT_EQ(writer.GetNumBytesWritten(), 0u);
}

// A two-byte kind whose raw copies must not hold an odd first byte.
class EvenByteInfo final : public Typlex::TypeInfo {
public:
    // The size has to be set by hand here. ReadRawBlock is given a type and a number of objects,
    // so the size of the block, 3 * 2 = 6 bytes for three objects, comes from the type.
    explicit EvenByteInfo(bool checks) : _checks(checks) {
        sizeInBytes = 2;
        alignment = 1;
    }
    bool IsMemCopySafe() const override { return true; }
    // The flag alone sets the two kinds apart. IsValidRawCopy answers alike for both, so an odd
    // byte that passes with the plain kind shows that its verdict counts only when this returns
    // true.
    bool ChecksRawCopies() const override { return _checks; }
    bool IsValidRawCopy(const void* object) const override { return *static_cast<const uint8_t*>(object) % 2 == 0; }
    void SetInner(const void*, void*) const override {}
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, Typlex::DeserializeFlags, int&) const override {}
    // Both inner byte methods fail, so a block that is read with success cannot have come through
    // the form for single objects.
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }

private:
    bool _checks;
};

TEST(TyplexStream, RawBlocksOfCheckingKindsAreRefusedUntouched) {
    const EvenByteInfo checking(true);
    const EvenByteInfo plain(false);
    const struct {
        const EvenByteInfo* type;
        size_t count;  // objects of two bytes; past 256 the block is read aside on the heap
        size_t oddAt;  // object whose first byte is odd, or count for none
        bool result;
    } cases[] = {
        {&checking, 3, 3, true},
        {&checking, 3, 2, false},
        {&checking, 300, 300, true},
        {&checking, 300, 299, false},
        {&plain, 3, 1, true},  // a kind without checks takes any bytes
        {&checking, 0, 0, true},
    };
    for (const auto& c : cases) {
        // A block of 2s is valid throughout; the one 3 goes to the first byte of object oddAt,
        // byte 598 for object 299. When oddAt equals count there is no such object and the block
        // stays valid.
        Bytes bytes(2 * c.count, 2);
        if (c.oddAt < c.count) bytes[2 * c.oddAt] = 3;
        Bytes objects(2 * c.count, 0xAA);
        Typlex::SpanStreamReader reader(bytes);
        EXPECT_EQ(Typlex::ReadRawBlock(reader, *c.type, objects.data(), c.count), c.result) << c.count;
        // A refused block must leave even the objects before the odd one at 0xAA, so the check has
        // to come before anything reaches the destination.
        EXPECT_EQ(objects, c.result ? bytes : Bytes(2 * c.count, 0xAA)) << c.count;
    }

    // too few bytes, or a count whose size overflows, reads nothing
    const Bytes three(3, 2);
    Bytes objects(4, 0xAA);
    Typlex::SpanStreamReader reader(three);
    // Two objects need four bytes and three are there; the kind without checks must refuse this
    // too.
    EXPECT_FALSE(Typlex::ReadRawBlock(reader, checking, objects.data(), 2));
    EXPECT_FALSE(Typlex::ReadRawBlock(reader, plain, objects.data(), 2));
    // The count is 2 to the 63rd, and twice that wraps to 0 in 64 bits. Without an overflow check
    // this would look like an empty block and succeed.
    EXPECT_FALSE(Typlex::ReadRawBlock(reader, checking, objects.data(), UINT64_MAX / 2 + 1));
    EXPECT_EQ(reader.GetNumBytesRead(), 0u);
    EXPECT_EQ(objects, Bytes(4, 0xAA));
}

}  // namespace stream_test
