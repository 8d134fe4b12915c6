/*
 * Checks that records with alignment padding serialize to bytes that depend on their values alone,
 * with the padding written as zero. The padding_test records get their field lists through the TX_
 * macros, and the first test compares the gaps found for them with the known layouts. Later tests
 * build an object over memory filled with kGarbage, write it through its type info and compare the
 * result with bytes put together by hand from Cat, Zeros and BytesOf. Some bytes are also read
 * back and written again to show that a round trip is stable.
 */
#include <world/tavik_common_components.h>
#include <tavik/contact_params.h>
#include <tavik_core/articulated_body/body_state.h>

#include <gtest/gtest.h>
#include <typlex/array_type_info.h>
#include <typlex/declare.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/variant_type_info.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <variant>
#include <vector>

namespace padding_test {

// 1 byte, 3 of padding, 4, 2, 2 of tail padding
struct Padded {
    uint8_t flag;
    float value;
    uint16_t small;
};

// 12 of Padded, 4 of padding, 8, 1, 7 of tail padding
struct Nested {
    Padded inner;
    double wide;
    uint8_t last;
};

// two Padded back to back, 1, 3 of tail padding
struct WithArray {
    std::array<Padded, 2> items;
    uint8_t last;
};

// Two 4-byte members leave no gap, so this is the control case: its padding description is null
// and its bytes are its plain memory.
struct Tight {
    int32_t a;
    float b;
};

using Shape = std::variant<Padded, double>;

// Which bytes of `shape` hold a value depends on the alternative held at run time, so fixed gaps
// cannot describe this record alone.
struct WithVariant {
    Shape shape;
    uint8_t last;
};

}  // namespace padding_test

// Has to stand before the field list of WithArray, whose `items` field needs type info for this
// array type.
template <>
struct TyplexTypeTraits<std::array<padding_test::Padded, 2>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo =
            Typlex::MakeFixedArrayTypeInfo<std::array<padding_test::Padded, 2>, padding_test::Padded, 2>("std::array",
                                                                                                      true);
        return s_typeInfo;
    }
};

// The gap offsets expected below are the bytes these lists leave uncovered, so a member added to a
// record must be listed here too.
TX_BeginStruct(padding_test::Padded, "padding_test::Padded", true)
    TX_Field(flag)
    TX_Field(value)
    TX_Field(small)
TX_EndStruct
TX_BeginStruct(padding_test::Nested, "padding_test::Nested", true)
    TX_Field(inner)
    TX_Field(wide)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(padding_test::WithArray, "padding_test::WithArray", true)
    TX_Field(items)
    TX_Field(last)
TX_EndStruct
TX_BeginStruct(padding_test::Tight, "padding_test::Tight", true)
    TX_Field(a)
    TX_Field(b)
TX_EndStruct
TX_BeginStruct(padding_test::WithVariant, "padding_test::WithVariant", true)
    TX_Field(shape)
    TX_Field(last)
TX_EndStruct

// taking the explicit padding members out of the records kept their layouts
static_assert(sizeof(tavik::ContactParams) == 13 * sizeof(float));
// The bool takes byte 16 and the next member starts at 20, which leaves 17 to 19 as the padding
// that the ContactParams test stains.
static_assert(offsetof(tavik::ContactParams, frictionWithColliderNormal) == 16);
static_assert(offsetof(tavik::ContactParams, maxAlignmentNormals) == 20);
static_assert(sizeof(tavik::RecenteringParams) == 12);
static_assert(offsetof(tavik::RecenteringParams, rotationEpsilonDeg) == 4);
static_assert(sizeof(tavik::RigidBodyVel) == 80);
static_assert(sizeof(tavik::CConservativeStepBounds) == 48);

namespace struct_padding_test {

using namespace padding_test;
using Bytes = std::vector<uint8_t>;

// Not zero, so a padding byte copied from memory can be told from one written as zero.
constexpr uint8_t kGarbage = 0xAB;

// An object of T made by `make` in memory filled with garbage, so that its padding holds it.
template <typename T>
class Garbage {
public:
    template <typename Make>
    explicit Garbage(Make make) {
        // The fill must come before the construction, as it would otherwise wipe out the members.
        std::memset(_storage, kGarbage, sizeof(T));
        // No parentheses after T: `T()` would zero a plain record first, padding included, and the
        // garbage would be gone.
        _object = new (_storage) T;
        make(*_object);
    }
    ~Garbage() { _object->~T(); }
    // A copied `_object` would still point into the storage of the source, and both destructors
    // would then destroy that one object.
    Garbage(const Garbage&) = delete;
    Garbage& operator=(const Garbage&) = delete;

    T& operator*() { return *_object; }
    T* operator->() { return _object; }
    // Puts garbage into `count` bytes from `offset` on, bytes the test knows to hold no value.
    void Stain(size_t offset, size_t count) { std::memset(_storage + offset, kGarbage, count); }
    // The object's memory as it lies.
    Bytes Raw() const { return Bytes(_storage, _storage + sizeof(T)); }

private:
    // A plain byte array may start at any address, so alignas is needed before a T can be built in
    // it.
    alignas(T) unsigned char _storage[sizeof(T)];
    T* _object;
};

// Uses EXPECT_TRUE because ASSERT_ macros return without a value and do not compile in a function
// that returns one. After a failed write the caller still gets the bytes written so far.
template <typename T>
Bytes ToBytes(const T& object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(TyplexTypeTraits<T>::GetTypeInfo()->SerializeToBytes(&object, writer));
    const auto span = writer.GetBytes();
    return Bytes(span.begin(), span.end());
}

// Reads into an object that already exists, and also fails when bytes are left over, so a form
// longer than the reader needs is noticed.
template <typename T>
void FromBytes(const Bytes& bytes, T& object) {
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    EXPECT_TRUE(TyplexTypeTraits<T>::GetTypeInfo()->DeserializeFromBytes(reader, &object));
    EXPECT_FALSE(reader.HasUnreadBytes());
}

// In a call, a part such as {5} is one byte of value 5, not five bytes; lengths go through Zeros.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Zeros(size_t count) { return Bytes(count, 0); }

// The argument's type sets the length: BytesOf(1.5) gives 8 bytes, a uint16_t gives 2. They come
// in the byte order of the host, and any padding inside T would be copied as it lies.
template <typename T>
Bytes BytesOf(const T& value) {
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Assigns member by member because assigning a whole Padded could overwrite the garbage between
// the members.
void Fill(Padded& padded, uint8_t flag, float value, uint16_t small) {
    padded.flag = flag;
    padded.value = value;
    padded.small = small;
}

// the byte form of Fill(flag, value, small): every padding byte zero
Bytes PaddedBytes(uint8_t flag, float value, uint16_t small) {
    return Cat({{flag}, Zeros(3), BytesOf(value), BytesOf(small), Zeros(2)});
}

TEST(StructPadding, GapsAreThoseNoFieldCovers) {
    const Typlex::RawPadding* padded = TyplexTypeTraits<Padded>::GetTypeInfo()->GetRawPadding();
    ASSERT_NE(padded, nullptr);
    ASSERT_EQ(padded->gaps.size(), 2u);
    // `flag` ends at 1 and `value` starts at 4, so the first gap is 1 to 3; `small` ends at 10 of
    // 12, so the second is 10 and 11.
    EXPECT_EQ(padded->gaps[0].offset, 1u);
    EXPECT_EQ(padded->gaps[0].size, 3u);
    EXPECT_EQ(padded->gaps[1].offset, 10u);
    EXPECT_EQ(padded->gaps[1].size, 2u);
    EXPECT_TRUE(padded->variants.empty());

    // a nested record's gaps are the outer record's, at the nested offset
    const Typlex::RawPadding* nested = TyplexTypeTraits<Nested>::GetTypeInfo()->GetRawPadding();
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->gaps.size(), 3u);
    EXPECT_EQ(nested->gaps[0].offset, 1u);
    EXPECT_EQ(nested->gaps[1].offset, 10u);
    EXPECT_EQ(nested->gaps[1].size, 6u);  // Padded's tail joins the gap before `wide`
    // `last` sits at 24 and the record is 32 bytes long, which leaves 25 to 31.
    EXPECT_EQ(nested->gaps[2].offset, 25u);
    EXPECT_EQ(nested->gaps[2].size, 7u);

    // A type without gaps gives null, not an empty description, so callers must test the pointer
    // before using it.
    EXPECT_EQ(TyplexTypeTraits<Tight>::GetTypeInfo()->GetRawPadding(), nullptr);
}

TEST(StructPadding, PaddedRecordWritesZeroPadding) {
    Garbage<Padded> padded([](Padded& p) { Fill(p, 1, 2.0f, 0x0304); });
    ASSERT_EQ(padded.Raw()[1], kGarbage);  // the garbage is really there
    EXPECT_EQ(ToBytes(*padded), PaddedBytes(1, 2.0f, 0x0304));
    EXPECT_EQ(padded.Raw()[1], kGarbage);  // the object itself is left as it was
}

TEST(StructPadding, NestedRecordWritesZeroPaddingAtEveryLevel) {
    Garbage<Nested> nested([](Nested& n) {
        Fill(n.inner, 7, -1.5f, 9);
        n.wide = 0.25;
        n.last = 5;
    });
    EXPECT_EQ(ToBytes(*nested), Cat({PaddedBytes(7, -1.5f, 9), Zeros(4), BytesOf(0.25), {5}, Zeros(7)}));
}

TEST(StructPadding, ArrayOfRecordsWritesZeroPaddingInEachElement) {
    Garbage<WithArray> withArray([](WithArray& w) {
        Fill(w.items[0], 1, 1.0f, 1);
        Fill(w.items[1], 2, 2.0f, 2);
        w.last = 3;
    });
    EXPECT_EQ(ToBytes(*withArray), Cat({PaddedBytes(1, 1.0f, 1), PaddedBytes(2, 2.0f, 2), {3}, Zeros(3)}));
}

TEST(StructPadding, RunsOfRecordsWriteZeroPaddingAndFailAsOneWrite) {
    Garbage<std::array<Padded, 3>> run([](std::array<Padded, 3>& items) {
        for (uint8_t i = 0; i < 3; ++i) Fill(items[i], i, float(i), i);
    });
    const Typlex::TypeInfo& type = *TyplexTypeTraits<Padded>::GetTypeInfo();
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(Typlex::WriteRawBlock(writer, type, run->data(), 3));
    const auto span = writer.GetBytes();
    EXPECT_EQ(Bytes(span.begin(), span.end()), Cat({PaddedBytes(0, 0, 0), PaddedBytes(1, 1, 1), PaddedBytes(2, 2, 2)}));

    // a writer without room for the whole run takes none of it
    uint8_t storage[35];
    // The run's first byte is flag 0, so 0x11 still being there shows that nothing was put into
    // the buffer.
    std::memset(storage, 0x11, sizeof(storage));
    Typlex::SpanStreamWriter tooSmall(Typlex::Span<uint8_t>(storage, sizeof(storage)));
    EXPECT_FALSE(Typlex::WriteRawBlock(tooSmall, type, run->data(), 3));
    EXPECT_EQ(tooSmall.GetNumBytesWritten(), 0u);
    EXPECT_EQ(storage[0], 0x11);
}

TEST(StructPadding, VariantWritesZeroForStorageItsAlternativeLeavesUnused) {
    // the double leaves the rest of the storage Padded would take; stale bytes must not go out
    Garbage<WithVariant> stale([](WithVariant& w) {
        w.shape.emplace<Padded>();
        Fill(std::get<Padded>(w.shape), 9, 9.0f, 9);
        w.shape.emplace<double>(1.5);
        w.last = 4;
    });
    // The compiler may drop the writes of the Padded that was replaced, so its leftover bytes 8 to
    // 11 are dirtied by hand.
    stale.Stain(sizeof(double), sizeof(Padded) - sizeof(double));
    Garbage<WithVariant> fresh([](WithVariant& w) {
        w.shape.emplace<double>(1.5);
        w.last = 4;
    });
    const Bytes bytes = ToBytes(*stale);
    EXPECT_EQ(bytes, ToBytes(*fresh));
    // Padded needs 12 bytes and double an alignment of 8, so the shared storage is 16 long: 8 for
    // the double and 8 that must be zero.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Cat({BytesOf(1.5), Zeros(8)}));
    EXPECT_EQ(bytes.back(), 0);

    Garbage<WithVariant> padded([](WithVariant& w) {
        w.shape.emplace<Padded>();
        Fill(std::get<Padded>(w.shape), 1, 2.0f, 3);
        w.last = 4;
    });
    // emplace<Padded>() value-initializes the record and so clears its padding; this puts garbage
    // back into the gap after `flag`.
    padded.Stain(1, 3);
    const Bytes withPadded = ToBytes(*padded);
    EXPECT_EQ(Bytes(withPadded.begin(), withPadded.begin() + 16), Cat({PaddedBytes(1, 2.0f, 3), Zeros(4)}));

    WithVariant read{};
    FromBytes(withPadded, read);
    ASSERT_EQ(read.shape.index(), 0u);
    EXPECT_EQ(std::get<Padded>(read.shape).value, 2.0f);
    EXPECT_EQ(std::get<Padded>(read.shape).small, 3);
    EXPECT_EQ(read.last, 4);
    // The padding of `read` need not match that of the source, yet both must give the same bytes.
    EXPECT_EQ(ToBytes(read), withPadded);
}

TEST(StructPadding, UnpaddedRecordWritesItsMemory) {
    const Tight tight{-2, 0.5f};
    EXPECT_EQ(ToBytes(tight), BytesOf(tight));
}

TEST(StructPadding, BytesReadBackToEqualValuesAndBytes) {
    Garbage<Nested> nested([](Nested& n) {
        Fill(n.inner, 200, 3.25f, 0xBEEF);
        n.wide = -8.0;
        n.last = 1;
    });
    const Bytes bytes = ToBytes(*nested);
    Nested read{};
    FromBytes(bytes, read);
    EXPECT_EQ(read.inner.flag, 200);
    EXPECT_EQ(read.inner.value, 3.25f);
    EXPECT_EQ(read.inner.small, 0xBEEF);
    EXPECT_EQ(read.wide, -8.0);
    EXPECT_EQ(read.last, 1);
    EXPECT_EQ(ToBytes(read), bytes);
}

TEST(StructPadding, RecordsWithoutPaddingMembersWriteZeroPadding) {
    // the three bytes after the bool were an explicit member once
    Garbage<tavik::ContactParams> contact([](tavik::ContactParams& params) { params = tavik::ContactParams(); });
    // Assigning a whole record in the lambda may overwrite its padding, so the garbage is put in
    // afterwards.
    contact.Stain(offsetof(tavik::ContactParams, frictionWithColliderNormal) + 1, 3);
    const Bytes contactBytes = ToBytes(*contact);
    ASSERT_EQ(contactBytes.size(), sizeof(tavik::ContactParams));
    EXPECT_EQ(contactBytes[16], 1);
    EXPECT_EQ(Bytes(contactBytes.begin() + 17, contactBytes.begin() + 20), Zeros(3));

    Garbage<tavik::RecenteringParams> recentering([](tavik::RecenteringParams& params) {
        params = tavik::RecenteringParams();
    });
    recentering.Stain(1, 3);
    const Bytes recenteringBytes = ToBytes(*recentering);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(Bytes(recenteringBytes.begin(), recenteringBytes.begin() + 4), (Bytes{1, 0, 0, 0}));
}


// Counts the writes it takes; takes raw runs or not, as asked.
class CountingWriter final : public Typlex::StreamWriter {
public:
    explicit CountingWriter(bool takesRuns) : _takesRuns(takesRuns) {}
    // Counts calls, not bytes, and never fails, so the tests can tell one large write from several
    // small ones with the same content.
    bool Write(const void* data, size_t numBytes) override {
        ++numWrites;
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + numBytes);
        return true;
    }
    bool TakesRawRuns() const override { return _takesRuns; }

    int numWrites = 0;
    Bytes bytes;

private:
    bool _takesRuns;
};

// A memory sink gets a resizable array of memcpy-safe records as its count and one run, the same
// bytes (padding zeroed) that a writer taking element after element gets in a write each.
TEST(StructPadding, ArraysOfRecordsGoAsOneRunToMemorySinks) {
    std::vector<Padded> items(3);
    for (size_t i = 0; i < items.size(); ++i) {
        // Must come before Fill. The vector starts with zeroed elements, whose padding would look
        // right even if it were copied unchanged.
        std::memset(&items[i], kGarbage, sizeof(Padded));
        Fill(items[i], uint8_t(i), float(i) + 0.5f, uint16_t(10 * i));
    }
    const Typlex::TypeInfo* type = TyplexTypeTraits<std::vector<Padded>>::GetTypeInfo();
    CountingWriter run(true);
    CountingWriter each(false);
    ASSERT_TRUE(type->SerializeToBytes(&items, run));
    ASSERT_TRUE(type->SerializeToBytes(&items, each));
    // One write for the count and one for all three records; the other writer gets the count and
    // then three single records.
    EXPECT_EQ(run.numWrites, 2);
    EXPECT_EQ(each.numWrites, 4);
    // The count goes out as 8 bytes ahead of the records, so the whole form is 8 + 3 * 12 = 44
    // bytes.
    const uint64_t count = 3;
    const Bytes expected = Cat({BytesOf(count), PaddedBytes(0, 0.5f, 0), PaddedBytes(1, 1.5f, 10),
                                PaddedBytes(2, 2.5f, 20)});
    EXPECT_EQ(run.bytes, expected);
    EXPECT_EQ(each.bytes, expected);
    EXPECT_EQ(ToBytes(items), expected);
}

}  // namespace struct_padding_test
