/*
 * Pins down the names, type ids, JSON text and byte layout of the debugger protocol records,
 * working through their runtime type info. A table pairs each record's type info with its expected
 * defaults and a function that fills an instance; two tests walk it, creating objects with New or
 * Clone and releasing them with Delete. The other tests spell out exact bytes, a refused input,
 * enum items, container names and how allocators survive a clone. In the byte form strings and
 * arrays start with an eight-byte count, whereas the mesh ranges are written without one.
 */
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/utils/reflection.h>

#include "support/counting_allocator.h"
#include "support/record_checks.h"

#include <functional>

namespace debugger_protocol_records_test {

namespace protocol = tavik::dbg::protocol;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToBytes;
using tavik::test::ToJson;

template <typename T>
std::function<void(void*)> Fill(std::function<void(T&)> fill) {
    // Hides the record type behind void* so that unlike records fit in one table. The cast is
    // unchecked: the object must really be a T, so a row's type info and its fill function have to
    // name the same type.
    return [fill](void* object) { fill(*static_cast<T*>(object)); };
}

// One expected record. The default JSON lists its keys alphabetically, while the byte form follows
// its own field order, so the two cannot be derived from each other.
struct RecordRow {
    const Typlex::TypeInfo* info;
    const char* name;
    bool memCopySafe;
    const char* defaultJson;
    size_t defaultBytes;
    std::function<void(void*)> fill;  // a value with every field away from its default
};

std::vector<RecordRow> RecordRows() {
    return {
        {protocol::ActorSyncData::GetTypeInfo(), "tavik::dbg::protocol::ActorSyncData", false,
         R"({"handle":{"value":0},"isStatic":false,"name":"","parent":{"value":0},"position":[0,0,0],"rotation":[0,0,0,0],"type":"None"})",
         // type, handle, parent, name, counted position and rotation, isStatic
         4 + 8 + 8 + 8 + (8 + 12) + (8 + 16) + 1, Fill<protocol::ActorSyncData>([](protocol::ActorSyncData& a) {
             a.type = tavik::ActorType::Articulated;
             // Sets bits above the low 32 as well (the value is 8589934597), so a handle cut to 32
             // bits on the way would not survive the round trip.
             a.handle.value = (2ull << 32) | 5;
             a.parent.value = (2ull << 32) | 1;
             a.name = "arm/link1";
             a.position = {1.5f, -2, 0.25f};
             a.rotation = {0, 0, 0.6f, 0.8f};
             a.isStatic = true;
         })},
        {protocol::MeshSyncData::GetTypeInfo(), "tavik::dbg::protocol::MeshSyncData", false,
         R"({"connectivity":[],"coordinates":[]})", 16, Fill<protocol::MeshSyncData>([](protocol::MeshSyncData& m) {
             m.coordinates = std::vector<float>{0, 1, 2, 3, 4, 5.5f};
             m.connectivity = std::vector<int>{0, 1, -1};
         })},
        {protocol::MeshSyncRanges::GetTypeInfo(), "tavik::dbg::protocol::MeshSyncRanges", true,
         R"({"connectivityRange":[0,0],"coordinatesRange":[0,0]})", 16,
         Fill<protocol::MeshSyncRanges>([](protocol::MeshSyncRanges& r) {
             // The default takes 16 bytes because the four ints have no counts; the 16 bytes of an
             // empty MeshSyncData are instead two counts of zero.
             r.coordinatesRange = {3, 9};
             r.connectivityRange = {12, 24};
         })},
        {protocol::DbgLineVertices::GetTypeInfo(), "tavik::dbg::protocol::DbgLineVertices", false,
         R"({"colors":[],"positions":[]})", 16, Fill<protocol::DbgLineVertices>([](protocol::DbgLineVertices& l) {
             l.positions = std::vector<float>{0, 0, 0, 1, 1, 1};
             l.colors = std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255};
         })},
        {protocol::DbgSpheres::GetTypeInfo(), "tavik::dbg::protocol::DbgSpheres", false,
         R"({"colors":[],"positions":[],"radii":[]})", 24, Fill<protocol::DbgSpheres>([](protocol::DbgSpheres& s) {
             s.positions = std::vector<float>{1, 2, 3};
             s.radii = std::vector<float>{0.5f};
             s.colors = std::vector<uint8_t>{1, 2, 3, 4};
         })},
        {protocol::DbgDrawData::GetTypeInfo(), "tavik::dbg::protocol::DbgDrawData", false,
         R"({"lineVertices":{"colors":[],"positions":[]},"spheres":{"colors":[],"positions":[],"radii":[]}})", 40,
         Fill<protocol::DbgDrawData>([](protocol::DbgDrawData& d) {
             // Two of the five nested arrays stay empty, so empty and filled arrays follow one
             // another in the stream. By default all five are empty, which gives 5 * 8 = 40 bytes.
             d.lineVertices.positions = std::vector<float>{7, 8, 9};
             d.spheres.radii = std::vector<float>{2};
             d.spheres.colors = std::vector<uint8_t>{9};
         })},
        {protocol::SceneList::GetTypeInfo(), "tavik::dbg::protocol::SceneList", false, R"({"handles":[],"names":[]})",
         16, Fill<protocol::SceneList>([](protocol::SceneList& l) {
             l.handles.resize(2);
             l.handles[0].value = 2;
             l.handles[1].value = 3;
             l.names = std::vector<tavik::DynamicString>{"first", "second scene"};
         })},
    };
}

TEST(DebuggerProtocolRecords, DefaultsNamesAndForms) {
    for (const RecordRow& row : RecordRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.info->nameWithNamespace, row.name);
        // The id is computed from the full name, so renaming a record or its namespace changes its
        // id too.
        EXPECT_EQ(row.info->typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_EQ(row.info->IsMemCopySafe(), row.memCopySafe);
        // The instance comes from the type info and must go back through its Delete. The checks in
        // between are EXPECTs, which do not leave the loop body, so the release is still reached.
        void* record = row.info->New();
        EXPECT_EQ(ToJson(*row.info, record), row.defaultJson);
        EXPECT_EQ(ToBytes(*row.info, record).size(), row.defaultBytes);
        row.info->Delete(record);
    }
}

TEST(DebuggerProtocolRecords, RoundTripsThroughJsonBytesAndCopies) {
    for (const RecordRow& row : RecordRows()) {
        SCOPED_TRACE(row.name);
        void* record = row.info->New();
        row.fill(record);
        const std::string json = ToJson(*row.info, record);
        // Guards the test itself: if the fill function changed nothing, the round trip would only
        // prove that defaults survive.
        EXPECT_NE(json, row.defaultJson);
        ExpectRoundTrips(*row.info, record);
        void* copy = row.info->Clone(record);
        // Clone must give a real object; a null would be passed on to ToJson below.
        ASSERT_NE(copy, nullptr);
        row.info->Delete(record);  // the copy owns its own storage
        EXPECT_EQ(ToJson(*row.info, copy), json);
        row.info->Delete(copy);
    }
}

TEST(DebuggerProtocolRecords, ExactByteFormOfAnActor) {
    protocol::ActorSyncData actor;
    actor.type = tavik::ActorType::Soft;
    // The two halves differ so that the byte order shows: the low word 1 is written first, then
    // the high word 2.
    actor.handle.value = 0x0000000200000001ull;
    actor.name = "s";
    actor.position = {1, 0, 0};
    actor.rotation = {0, 0, 0, 1};
    actor.isStatic = true;
    {
        const std::vector<uint8_t> bytes = ToBytes(*protocol::ActorSyncData::GetTypeInfo(), &actor);
        // Numbers are written low byte first, so 1.0f (0x3f800000) appears as 0, 0, 0x80, 0x3f.
        // The name has its count and its characters but no terminator, which makes 74 bytes, one
        // more than the 73 of a default actor.
        const std::vector<uint8_t> expected = {
            2, 0, 0, 0,                                                  // type Soft
            1, 0, 0, 0, 2, 0, 0, 0,                                      // handle
            0, 0, 0, 0, 0, 0, 0, 0,                                      // parent
            1, 0, 0, 0, 0, 0, 0, 0, 's',                                 // name
            3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0,  // position (count 3)
            4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f,  // rotation
            1};                                                          // isStatic
        EXPECT_EQ(bytes, expected);
    }
}

TEST(DebuggerProtocolRecords, AFixedArrayWithAnotherCountIsRefused) {
    protocol::ActorSyncData actor;
    std::vector<uint8_t> bytes = ToBytes(*protocol::ActorSyncData::GetTypeInfo(), &actor);
    // the position's count sits after type, handle, parent and the empty name
    ASSERT_EQ(bytes[28], 3);
    // The offset is 4 + 8 + 8 + 8 = 28, and changing the low byte turns the count from 3 into 2.
    // The buffer keeps its length, so the data does not run short; the count alone no longer
    // matches the three-element array.
    bytes[28] = 2;
    protocol::ActorSyncData back;
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    EXPECT_FALSE(protocol::ActorSyncData::GetTypeInfo()->DeserializeFromBytes(reader, &back));
}

TEST(DebuggerProtocolRecords, MeshRangesAreOneRawBlockOfFourInts) {
    protocol::MeshSyncRanges ranges;
    // The coordinates range is written first, although JSON sorts the connectivity range ahead of
    // it. The -1 shows up as four 0xff bytes.
    ranges.coordinatesRange = {1, 2};
    ranges.connectivityRange = {3, -1};
    EXPECT_EQ(ToBytes(*protocol::MeshSyncRanges::GetTypeInfo(), &ranges),
              std::vector<uint8_t>({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
}

TEST(DebuggerProtocolRecords, StepModeItems) {
    // The downcast is unchecked and relies on this traits class returning an enum's type info.
    const auto& info = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<tavik::dbg::StepMode>::GetTypeInfo());
    EXPECT_STREQ(info.nameWithNamespace, "tavik::dbg::StepMode");
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    // Stops the test on a wrong count, since the loop below indexes three items.
    ASSERT_EQ(info.items.size(), 3u);
    const char* const names[] = {"Pause", "Play", "FastForward"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(info.items[i].name, names[i]);
        EXPECT_EQ(info.items[i].value, i);
    }
    // A new value is expected to be the item with value 0, and JSON writes it as the quoted item
    // name instead of a number.
    void* mode = info.New();
    EXPECT_EQ(ToJson(info, mode), "\"Pause\"");
    info.Delete(mode);
}

TEST(DebuggerProtocolRecords, WrapperTypeNames) {
    // Element types appear under their registered names, so int becomes int32 and unsigned char
    // becomes uint8, and the comma has no space after it. The type ids are computed from this
    // exact spelling.
    const struct {
        const Typlex::TypeInfo* info;
        const char* name;
    } rows[] = {
        {TyplexTypeTraits<tavik::NdArray<float, 4>>::GetTypeInfo(), "tavik::NdArray<float,4>"},
        {TyplexTypeTraits<tavik::NdArray<int, 2>>::GetTypeInfo(), "tavik::NdArray<int32,2>"},
        {TyplexTypeTraits<tavik::DynamicArray<protocol::ActorSyncData>>::GetTypeInfo(),
         "tavik::DynamicArray<tavik::dbg::protocol::ActorSyncData>"},
        {TyplexTypeTraits<tavik::DynamicArray<float>>::GetTypeInfo(), "tavik::DynamicArray<float>"},
        {TyplexTypeTraits<tavik::DynamicArray<int>>::GetTypeInfo(), "tavik::DynamicArray<int32>"},
        {TyplexTypeTraits<tavik::DynamicArray<protocol::MeshSyncRanges>>::GetTypeInfo(),
         "tavik::DynamicArray<tavik::dbg::protocol::MeshSyncRanges>"},
        {TyplexTypeTraits<tavik::DynamicArray<unsigned char>>::GetTypeInfo(), "tavik::DynamicArray<uint8>"},
        {TyplexTypeTraits<tavik::DynamicArray<tavik::SceneHandle>>::GetTypeInfo(),
         "tavik::DynamicArray<tavik::SceneHandle>"},
        {TyplexTypeTraits<tavik::DynamicArray<tavik::DynamicString>>::GetTypeInfo(),
         "tavik::DynamicArray<tavik::DynamicString>"},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.info->nameWithNamespace, row.name);
        EXPECT_EQ(row.info->typeId, Typlex::ComputeTypeId(row.name));
    }
    // These two checks go by position: the fixed-size arrays must stay in the first two rows.
    EXPECT_TRUE(rows[0].info->IsMemCopySafe());
    EXPECT_TRUE(rows[1].info->IsMemCopySafe());
}

TEST(DebuggerProtocolRecords, CopiedActorArraysKeepTheNamesAllocators) {
    // Declared before the array so that it is destroyed after it; the array's second name still
    // uses this allocator when it is torn down.
    tavik::test::CountingAllocator allocator;
    const Typlex::TypeInfo& info = *TyplexTypeTraits<tavik::DynamicArray<protocol::ActorSyncData>>::GetTypeInfo();
    tavik::DynamicArray<protocol::ActorSyncData> actors(2);
    // Only the second name is moved to the counting allocator and the first stays on the default
    // one, so the checks below can tell a per-element allocator from one shared by the whole copy.
    tavik::test::RebuildStringOn(actors[1].name, "a name that does not fit inline", &allocator);
    // Confirms the setup, without which the check on the copy would mean nothing.
    ASSERT_EQ(actors[1].name.get_allocator().allocator(), &allocator);
    auto* copy = static_cast<tavik::DynamicArray<protocol::ActorSyncData>*>(info.Clone(&actors));
    ASSERT_EQ(copy->size(), 2u);
    EXPECT_EQ((*copy)[1].name.get_allocator().allocator(), &allocator);
    EXPECT_EQ((*copy)[1].name, actors[1].name);
    EXPECT_EQ((*copy)[0].name.get_allocator().allocator(), tavik::GetDefaultAllocator());
    info.Delete(copy);
}

}  // namespace debugger_protocol_records_test
