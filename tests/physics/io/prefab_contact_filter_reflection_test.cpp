/*
 * Pins the type info of the contact filter records and the JSON written and read through it. The
 * first test checks names, field order and attributes; the others compare exact JSON text or the
 * values read from it, because an absent list, an empty list and a flag left at its default must
 * stay distinguishable. Some reads go into objects that already hold values, which shows what a
 * missing key does. The helpers take a type info and an untyped object, so the two must belong
 * together in each call.
 */
#include <tavik/prefab_contact_filter.h>
#include <typlex/attribute.h>
#include <typlex/struct_type_info.h>

#include <string>

#include "support/record_checks.h"

namespace tavik::prefab::test {

using namespace tavik::test;
namespace prefab_contact_filter_reflection_test {

// The tables below store the address of what these three functions return, so they must hand out
// the type info itself and not a copy.
const Typlex::TypeInfo& ActorEntryType() { return *ActorContactEntry::GetTypeInfo(); }
const Typlex::TypeInfo& LayerEntryType() { return *LayerContactEntry::GetTypeInfo(); }
const Typlex::TypeInfo& FilterType() { return *ContactFilter::GetTypeInfo(); }

// The actors are appended in argument order, and the JSON keeps that order. The two flags are easy
// to swap: ("x", "y", true, false) gives an enabled entry whose nested flag is off.
ActorContactEntry MakeActorEntry(const char* a, const char* b, bool enable, bool nested) {
    ActorContactEntry entry;
    entry.enable = enable;
    entry.actors.emplace_back(DynamicString(a));
    entry.actors.emplace_back(DynamicString(b));
    entry.includeNestedActors = nested;
    return entry;
}

TEST(PrefabContactFilterReflection, NamesAndFieldOrder) {
    struct Row {
        const Typlex::TypeInfo* type;
        const char* name;
        std::vector<std::string> keys;
    };
    // Keys stand in the order of the type info's field list, which is compared index by index.
    // JSON output is sorted instead: this list starts with "enable", while the text of an actor
    // entry starts with "actors".
    const Row rows[] = {
        {&ActorEntryType(), "tavik::prefab::ActorContactEntry", {"enable", "actors", "includeNestedActors"}},
        {&LayerEntryType(), "tavik::prefab::LayerContactEntry", {"enable", "layers"}},
        {&FilterType(),
         "tavik::prefab::ContactFilter",
         {"_comment", "actorContactAsymmetric", "actorContactSymmetric", "layerContactAsymmetric",
          "layerContactSymmetric"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The cast is unchecked, so a row may only name a struct type.
        const auto& info = static_cast<const Typlex::StructTypeInfo&>(*row.type);
        EXPECT_STREQ(info.nameWithNamespace, row.name);
        // The id follows from the qualified name alone, so renaming a record or its namespace
        // changes its id too.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(row.name));
        EXPECT_FALSE(info.IsMemCopySafe());
        EXPECT_TRUE(info.baseClasses.empty());
        // Fatal on purpose: the loop indexes info.fields by the expected count and would run past
        // the end of a shorter list.
        ASSERT_EQ(info.fields.size(), row.keys.size());
        for (size_t i = 0; i < row.keys.size(); ++i) {
            EXPECT_EQ(info.fields[i]->name, row.keys[i]);
            // The check works in both directions. It fails if includeNestedActors loses the
            // attribute and also if another key, such as "enable", gains it.
            const bool pruned = row.keys[i] == "includeNestedActors";
            EXPECT_EQ(Typlex::FindAttributeOf<Typlex::Attribute_DoNotSerializeDefaults>(info.fields[i]->attributes) !=
                          nullptr,
                      pruned)
                << row.keys[i];
        }
    }
    const auto& filter = static_cast<const Typlex::StructTypeInfo&>(FilterType());
    // The optional around the array is what lets a list be absent as well as empty, which
    // FilterListsAbsentDifferFromEmpty depends on.
    EXPECT_STREQ(filter.FindField("actorContactSymmetric")->innerType->nameWithNamespace,
                 "std::optional<tavik::DynamicArray<tavik::prefab::ActorContactEntry>>");
    EXPECT_STREQ(filter.FindField("layerContactSymmetric")->innerType->nameWithNamespace,
                 "std::optional<tavik::DynamicArray<tavik::prefab::LayerContactEntry>>");
}

TEST(PrefabContactFilterReflection, ActorEntryWritesNestedFlagOnlyWhenOff) {
    struct Row {
        bool enable;
        bool nested;
        const char* json;
    };
    // All four flag combinations. "enable" is written whatever its value, while the nested flag
    // shows up only in the two rows where it differs from its default of true.
    const Row rows[] = {
        {true, true, R"({"actors":["a","b"],"enable":true})"},
        {true, false, R"({"actors":["a","b"],"enable":true,"includeNestedActors":false})"},
        {false, true, R"({"actors":["a","b"],"enable":false})"},
        {false, false, R"({"actors":["a","b"],"enable":false,"includeNestedActors":false})"},
    };
    for (const Row& row : rows) {
        const ActorContactEntry entry = MakeActorEntry("a", "b", row.enable, row.nested);
        EXPECT_EQ(ToJson(ActorEntryType(), &entry), row.json);
        ExpectRoundTrips(ActorEntryType(), &entry, kPrefabRoundTrip);
    }
    // An untouched entry still writes its empty actor list and "enable", because neither field
    // prunes its default.
    const ActorContactEntry byDefault;
    EXPECT_EQ(ToJson(ActorEntryType(), &byDefault), R"({"actors":[],"enable":true})");
}

TEST(PrefabContactFilterReflection, ActorEntryReadWithoutNestedFlagIsTrue) {
    // The nested flag starts as false, the opposite of its default. Starting from true could not
    // tell a kept value from one reset to the default.
    ActorContactEntry entry = MakeActorEntry("x", "y", true, false);
    const ReadResult read =
        ReadJsonPrinted(ActorEntryType(), &entry, R"({"enable":false,"actors":["p","q"]})", kReportUnknown);
    EXPECT_EQ(read.issues, 0);
    EXPECT_FALSE(entry.enable);
    // Two elements and not four: the list that is read replaces "x" and "y" and is not appended to
    // them. The check is fatal because the next lines index the array.
    ASSERT_EQ(entry.actors.size(), 2u);
    EXPECT_EQ(std::string_view(entry.actors[0]), "p");
    EXPECT_EQ(std::string_view(entry.actors[1]), "q");
    // a missing key keeps what the object held; only a fresh entry reads as true
    EXPECT_FALSE(entry.includeNestedActors);
    ActorContactEntry fresh;
    EXPECT_EQ(ReadJsonPrinted(ActorEntryType(), &fresh, R"({"actors":["p","q"]})", kReportUnknown).issues, 0);
    EXPECT_TRUE(fresh.includeNestedActors);
    EXPECT_TRUE(fresh.enable);
}

TEST(PrefabContactFilterReflection, FilterListsAbsentDifferFromEmpty) {
    ContactFilter filter;
    EXPECT_EQ(ReadJsonPrinted(FilterType(), &filter, "{}", kReportUnknown).issues, 0);
    EXPECT_FALSE(filter._comment || filter.actorContactAsymmetric || filter.actorContactSymmetric ||
                 filter.layerContactAsymmetric || filter.layerContactSymmetric);
    EXPECT_EQ(ToJson(FilterType(), &filter), "{}");

    ContactFilter withEmpty;
    EXPECT_EQ(ReadJsonPrinted(FilterType(), &withEmpty, R"({"actorContactSymmetric":[]})", kReportUnknown).issues, 0);
    // Fatal because the next line dereferences the optional.
    ASSERT_TRUE(withEmpty.actorContactSymmetric);
    EXPECT_TRUE(withEmpty.actorContactSymmetric->empty());
    EXPECT_FALSE(withEmpty.actorContactAsymmetric);
    EXPECT_EQ(ToJson(FilterType(), &withEmpty), R"({"actorContactSymmetric":[]})");

    // null reads as absent, also over a present list
    EXPECT_EQ(ReadJsonPrinted(FilterType(), &withEmpty, R"({"actorContactSymmetric":null})", kReportUnknown).issues, 0);
    EXPECT_FALSE(withEmpty.actorContactSymmetric);
}

TEST(PrefabContactFilterReflection, RoundTrips) {
    ContactFilter filter;
    filter._comment = DynamicString("keep the gripper off the table");
    filter.actorContactAsymmetric.emplace();
    // One entry has the nested flag off and the other has it on, so the expected text holds the
    // key in the first list and lacks it in the second. layerContactAsymmetric is never set and
    // must not appear at all.
    filter.actorContactAsymmetric->emplace_back(MakeActorEntry("gripper", "table", false, false));
    filter.actorContactSymmetric.emplace();
    filter.actorContactSymmetric->emplace_back(MakeActorEntry("arm", "box", true, true));
    filter.layerContactSymmetric.emplace();
    LayerContactEntry layers;
    layers.enable = false;
    layers.layers.emplace_back(DynamicString("cloth"));
    layers.layers.emplace_back(DynamicString("floor"));
    // Appended as a copy, since `layers` is used again below for a round trip of its own.
    filter.layerContactSymmetric->emplace_back(layers);

    EXPECT_EQ(ToJson(FilterType(), &filter),
              R"({"_comment":"keep the gripper off the table",)"
              R"("actorContactAsymmetric":[{"actors":["gripper","table"],"enable":false,"includeNestedActors":false}],)"
              R"("actorContactSymmetric":[{"actors":["arm","box"],"enable":true}],)"
              R"("layerContactSymmetric":[{"enable":false,"layers":["cloth","floor"]}]})");
    ExpectRoundTrips(FilterType(), &filter, kPrefabRoundTrip);
    ExpectRoundTrips(LayerEntryType(), &layers, kPrefabRoundTrip);
    const ContactFilter empty;
    ExpectRoundTrips(FilterType(), &empty, kPrefabRoundTrip);

    // a copy through the type info is deep
    const auto copy = std::shared_ptr<void>(FilterType().Clone(&filter), [](void* o) { FilterType().Delete(o); });
    // The clone is held as a void pointer, which cannot be deleted without its type, so the
    // deleter goes back through the type info. This reference is valid only as long as `copy`
    // lives.
    const auto& copied = *static_cast<const ContactFilter*>(copy.get());
    ASSERT_TRUE(copied.actorContactSymmetric);
    // Different data pointers show separate array storage; the equal JSON below shows equal
    // contents.
    EXPECT_NE(copied.actorContactSymmetric->data(), filter.actorContactSymmetric->data());
    EXPECT_EQ(ToJson(FilterType(), copy.get()), ToJson(FilterType(), &filter));
}

TEST(PrefabContactFilterReflection, UnknownAndMissingFieldsFollowTheFlags) {
    struct Row {
        const Typlex::TypeInfo* type;
        const char* json;
        Typlex::DeserializeFlags flags;
        int issues;
        std::string printed;
    };
    // Missing keys are listed in field order, so "enable" comes before "includeNestedActors".
    // Pruning on output does not excuse a key on input: the nested flag still counts as missing,
    // which makes two issues for {"actors":[]}.
    const Row rows[] = {
        {&ActorEntryType(), R"({"enable":true,"actors":[],"actor":[]})", kReportUnknown, 1,
         UnknownFieldLine("tavik::prefab::ActorContactEntry", "actor")},
        {&ActorEntryType(), R"({"enable":true,"actors":[],"actor":[]})", Typlex::DeserializeFlags::None, 0, ""},
        {&ActorEntryType(), R"({"actors":[]})", kReportMissing, 2,
         MissingFieldLine("enable", "tavik::prefab::ActorContactEntry") +
             MissingFieldLine("includeNestedActors", "tavik::prefab::ActorContactEntry")},
        {&LayerEntryType(), "{}", kReportMissing, 2,
         MissingFieldLine("enable", "tavik::prefab::LayerContactEntry") +
             MissingFieldLine("layers", "tavik::prefab::LayerContactEntry")},
        {&LayerEntryType(), "{}", kReportUnknown, 0, ""},
        // optional lists are never missing
        {&FilterType(), "{}", kReportMissing | kReportUnknown, 0, ""},
        {&FilterType(), R"({"layerContact":[]})", kReportUnknown, 1,
         UnknownFieldLine("tavik::prefab::ContactFilter", "layerContact")},
    };
    for (const Row& row : rows) {
        // Several rows share a text and differ only in type or flags, so the trace alone may not
        // identify the failing row.
        SCOPED_TRACE(row.json);
        const auto object = NewObject(*row.type);
        // Known keys in these rows only repeat default values, so the object must write the same
        // JSON before and after the read. A new row that sets anything else would fail the last
        // check of the loop.
        const std::string before = ToJson(*row.type, object.get());
        const ReadResult read = ReadJsonPrinted(*row.type, object.get(), row.json, row.flags);
        EXPECT_EQ(read.issues, row.issues);
        EXPECT_EQ(read.printed, row.printed);
        EXPECT_EQ(ToJson(*row.type, object.get()), before);
    }
}

}  // namespace prefab_contact_filter_reflection_test
}  // namespace tavik::prefab::test
