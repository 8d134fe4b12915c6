/*
 * Declares small sample types through the TX_ macros and checks the type infos that come out:
 * names, fields, offsets, attributes, base links and lifetime operations. The native types come
 * first, then their declarations, then the tests, which reach a type info through TyplexTypeTraits
 * or a member GetTypeInfo. Values are also sent through JSON and bytes to show that the
 * declarations drive both formats. The last two tests depend on the global run counters that the
 * makers of Slow and FailsOnce raise, so they observe when a maker runs and not just what it
 * returns.
 */
#include <typlex/declare.h>
#include <typlex/json.h>
#include <typlex/stream.h>

#include "support/typlex_io.h"

#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace typlex_test_declare {

// The first item is deliberately not the one with value 0, so a new value that picks 0 can be told
// from one that picks the first item. The negative item covers sign extension.
enum class Step : int32_t { Current = 1, StageStart = 0, Previous = -1 };
enum class Kind : uint8_t { Rigid = 0, Soft = 1 };
// No item has the value 0, so zeroed memory would not be a valid Axis.
enum class Axis : uint16_t { X = 5, Y = 6 };

struct Base {
    int id = 4;
};
struct Params : Base {
    float density = 1000.0f;
    Step step = Step::Current;
    Kind kind = Kind::Soft;
    bool enabled = true;
};
struct Replacing : Base {
    uint16_t id = 2;  // hides the base's id
};
// S appears in no member; it only makes the instances distinct types whose names must differ.
template <Step S>
struct Velocity {
    float value = 0.0f;
};
template <typename T, Step S>
struct Slice {
    T value{};
};
// The deleted copy constructor also removes the implicit default one, hence the explicit default
// that New needs.
struct NoCopy {
    NoCopy() = default;
    NoCopy(const NoCopy&) = delete;
    int value = 5;
};
struct Member {
    static const Typlex::TypeInfo* GetTypeInfo();
    double weight = 2.0;
};
class Message : public Typlex::BaseObject {
public:
    TX_BaseObjectMembers()
    int32_t sequence = 0;
};
class Ping : public Message {
public:
    TX_BaseObjectMembers()
    int32_t payload = 0;
};

// Counts runs of the maker for Slow, which is raised inside its declaration; atomic because
// several threads may get there at once.
inline std::atomic<int> g_slowRuns{0};
struct Slow {
    int value = 0;
};
inline std::atomic<int> g_failingRuns{0};
struct FailsOnce {
    int value = 0;
};

}  // namespace typlex_test_declare

namespace td = typlex_test_declare;

// The declared name differs from the C++ name Step, so the tests on template names can tell which
// of the two is used. An attribute applies to what stands before it: "Before" belongs to the item
// Previous, while in Kind the attribute precedes the items and so belongs to the enumeration.
TX_BeginEnum(td::Step, "typlex_declare::DeclaredStep")
    TX_EnumItem(Current)
    TX_EnumItem(StageStart)
    TX_EnumItem(Previous)
    TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("Before"))
TX_EndEnum

TX_BeginEnum(td::Kind, "typlex_declare::Kind")
    TX_Attribute(Typlex::Attribute_JsonString())
    TX_EnumItem(Rigid)
    TX_EnumItem(Soft)
TX_EndEnum

TX_BeginEnum(td::Axis, "typlex_declare::Axis")
    TX_EnumItem(X)
    TX_EnumItem(Y)
TX_EndEnum

TX_BeginStruct(td::Base, "typlex_declare::Base", true)
    TX_Field(id)
TX_EndStruct

TX_BeginStruct(td::Params, "typlex_declare::Params", true)
    TX_Attribute(Typlex::Attribute_IgnoreExtraneousFields())
    TX_Base(td::Base)
    TX_Field(density)
    TX_Attribute(Typlex::Attribute_FloatRange(0, 1e5))
    TX_Field(step)
    TX_Field(kind)
    TX_Field(enabled)
TX_EndStruct

TX_BeginStruct(td::Replacing, "typlex_declare::Replacing", false)
    TX_Base(td::Base)
    TX_ReplaceField(id)
TX_EndStruct

TX_BeginStructTemplate((td::Step S), (td::Velocity<S>), "typlex_declare::Velocity", (Typlex::TemplateValue<S>), true)
    TX_Field(value)
TX_EndStruct

TX_BeginClassTemplate((typename T, td::Step S), (td::Slice<T, S>), "typlex_declare::Slice",
                      (T, Typlex::TemplateValue<S>), true)
    TX_Field(value)
TX_EndStruct

TX_BeginStruct(td::NoCopy, "typlex_declare::NoCopy", false)
    TX_Field(value)
TX_EndStructKeepWish

TX_BeginMemberStruct(td::Member, "typlex_declare::Member", true)
    TX_Field(weight)
TX_EndMemberStruct

TX_BeginMemberStruct(td::Message, "typlex_declare::Message", false)
    TX_Field(sequence)
TX_EndMemberStruct

TX_BeginMemberStruct(td::Ping, "typlex_declare::Ping", false)
    TX_Base(td::Message)
    TX_Field(payload)
TX_EndMemberStruct

TX_BeginStruct(td::Slow, "typlex_declare::Slow", true)
    ++td::g_slowRuns;
    // widen the window in which other threads ask too
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The body of a declaration is ordinary code run by the maker, which is why the counter and
    // the sleep above take effect on each run.
    TX_Field(value)
TX_EndStruct

TX_BeginStruct(td::FailsOnce, "typlex_declare::FailsOnce", true)
    if (td::g_failingRuns++ == 0) throw std::runtime_error("first attempt fails");
    // Reached from the second run on: the first one reads 0 from the counter, leaves 1 behind and
    // throws before a field is added.
    TX_Field(value)
TX_EndStruct

namespace declare_test {

using Typlex::StructTypeInfo;
using tavik::test::ExpectThrowText;

// distance of a member from the start of its object, measured on a real object
template <typename S, typename M>
size_t MeasuredOffset(const S& object, const M& member) {
    // Works on a live object because offsetof is only conditionally supported for types such as
    // Params, which have data members in both base and derived class. The member must lie inside
    // the object passed.
    return size_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object));
}

template <typename T>
const StructTypeInfo& StructOf() {
    // The cast is unchecked, so T must be a type declared as a struct or class, not an
    // enumeration.
    return static_cast<const StructTypeInfo&>(*TyplexTypeTraits<T>::GetTypeInfo());
}

TEST(TyplexDeclare, StructDeclarationBuildsFieldsBasesAndAttributes) {
    const StructTypeInfo& params = StructOf<td::Params>();
    EXPECT_STREQ(params.nameWithNamespace, "typlex_declare::Params");
    EXPECT_EQ(params.sizeInBytes, sizeof(td::Params));
    // One field from Base, placed first, plus the four of Params itself.
    ASSERT_EQ(params.fields.size(), 5u);
    // Compares pointers: the derived type lists the very field entry of its base, not a copy.
    EXPECT_EQ(params.fields[0], StructOf<td::Base>().fields[0]);
    const td::Params sample;
    EXPECT_EQ(params.FindField("density")->offset, MeasuredOffset(sample, sample.density));
    EXPECT_EQ(params.FindField("step")->innerType, TyplexTypeTraits<td::Step>::GetTypeInfo());
    EXPECT_EQ(params.FindField("enabled")->innerType, Typlex::GetPrimitiveInfo(Typlex::CT_bool));
    EXPECT_TRUE(params.HasAttribute(Typlex::Attribute_IgnoreExtraneousFields::GetTypeId()));
    EXPECT_TRUE(params.FindField("density")->HasAttribute(Typlex::Attribute_FloatRange::GetTypeId()));
    EXPECT_TRUE(params.IsSameOrDerivedFrom(StructOf<td::Base>().typeId));
    EXPECT_TRUE(params.IsMemCopySafe());
    td::Params value;
    // Just below the declared range of 0 to 1e5, so this one field makes the whole object invalid.
    value.density = -1;
    EXPECT_FALSE(params.IsValid(&value));
}

TEST(TyplexDeclare, EnumDeclarationAttachesAttributesByPosition) {
    const auto& kind = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<td::Kind>::GetTypeInfo());
    EXPECT_TRUE(kind.HasAttribute(Typlex::Attribute_JsonString::GetTypeId()));
    EXPECT_EQ(kind.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_uint8));
    const auto& step = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<td::Step>::GetTypeInfo());
    // Item values are held as 64-bit unsigned numbers, so the 32-bit -1 must arrive sign-extended,
    // as 0xFFFFFFFFFFFFFFFF and not 0x00000000FFFFFFFF.
    EXPECT_EQ(step.items[2].value, uint64_t(-1));
    EXPECT_EQ(step.FindItemByName("Before"), &step.items[2]);
}

// A new value of a declared enumeration names an item, so that it reads back from its own bytes
// and JSON: 0 where an item has it, otherwise the first item.
TEST(TyplexDeclare, NewEnumerationValuesNameAnItem) {
    // Axis covers the fallback to the first item (X, 5); Step covers the preference for 0
    // (StageStart, its second item).
    const Typlex::TypeInfo& axis = *TyplexTypeTraits<td::Axis>::GetTypeInfo();
    const Typlex::TypeInfo& step = *TyplexTypeTraits<td::Step>::GetTypeInfo();
    void* newAxis = axis.New();
    void* newStep = step.New();
    EXPECT_EQ(*static_cast<td::Axis*>(newAxis), td::Axis::X);
    EXPECT_EQ(*static_cast<td::Step*>(newStep), td::Step::StageStart);
    for (const auto& [type, value] : {std::pair{&axis, newAxis}, std::pair{&step, newStep}}) {
        SCOPED_TRACE(type->nameWithNamespace);
        Typlex::VecStreamWriter writer;
        ASSERT_TRUE(type->SerializeToBytes(value, writer));
        Typlex::SpanStreamReader reader(writer.GetBytes());
        EXPECT_TRUE(type->DeserializeFromBytes(reader, value));
        int issues = -1;
        Typlex::detail::LoadFromJsonString(value, *type, Typlex::detail::SaveToJsonString(value, *type, false),
                                           Typlex::DeserializeFlags::None, issues);
        EXPECT_EQ(issues, 0);
    }
    // The pointers are untyped, so each value must be released by the type info that made it.
    axis.Delete(newAxis);
    step.Delete(newStep);
}

TEST(TyplexDeclare, JsonAndBytesRoundTripOfADeclaredRecord) {
    td::Params value;
    // Each of the five fields gets a value other than its default, so one that is lost on the way
    // cannot pass for one that was read.
    value.id = 9;
    value.density = 0.5f;
    value.step = td::Step::Previous;
    value.kind = td::Kind::Rigid;
    value.enabled = false;
    const std::string text = Typlex::detail::SaveToJsonString(&value, StructOf<td::Params>(), false);
    // Keys come out sorted by name, not in the order of declaration, and the inherited id stands
    // among the others without nesting.
    EXPECT_EQ(text, R"({"density":0.5,"enabled":false,"id":9,"kind":"Rigid","step":"Previous"})");
    td::Params back;
    int issues = -1;
    Typlex::detail::LoadFromJsonString(&back, StructOf<td::Params>(), text,
                                       Typlex::DeserializeFlags::ReportMissingFields |
                                           Typlex::DeserializeFlags::ReportUnknownFields,
                                       issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(back.id, 9);
    EXPECT_EQ(back.step, td::Step::Previous);
    EXPECT_EQ(back.kind, td::Kind::Rigid);
    EXPECT_FALSE(back.enabled);

    // not memcpy-safe: field by field, 4 + 2 bytes without padding
    td::Replacing replacing;
    // Differs from the derived id so that the output shows which of the two was written.
    replacing.Base::id = 7;
    replacing.id = 0x0102;
    Typlex::VecStreamWriter writer;
    ASSERT_TRUE(StructOf<td::Replacing>().SerializeToBytes(&replacing, writer));
    // Only the derived id is written, low byte first: 0x0102 gives 02 01, and the 7 in the base
    // does not appear.
    EXPECT_EQ(std::vector<uint8_t>(writer.GetBytes().begin(), writer.GetBytes().end()),
              (std::vector<uint8_t>{0x02, 0x01}));
}

TEST(TyplexDeclare, ReplacedFieldTakesTheDerivedMember) {
    const StructTypeInfo& info = StructOf<td::Replacing>();
    // The base alone would contribute an id of its own; replacing leaves one entry under that name
    // instead of two.
    ASSERT_EQ(info.fields.size(), 1u);
    EXPECT_EQ(info.fields[0]->innerType, Typlex::GetPrimitiveInfo(Typlex::CT_uint16));
    const td::Replacing sample;
    EXPECT_EQ(info.fields[0]->offset, MeasuredOffset(sample, sample.id));
    // The base's id occupies the start of the object, so an offset of 0 would mean that the hidden
    // member is still the one described.
    EXPECT_NE(info.fields[0]->offset, 0u);
}

TEST(TyplexDeclare, TemplateInstancesAreNamedFromTheirArguments) {
    // The full name spells out the declared name of the argument's enumeration, while the short
    // name below keeps just the item: Velocity<Current>.
    EXPECT_STREQ(StructOf<td::Velocity<td::Step::Current>>().nameWithNamespace,
                 "typlex_declare::Velocity<typlex_declare::DeclaredStep::Current>");
    EXPECT_STREQ(StructOf<td::Velocity<td::Step::Current>>().name, "Velocity<Current>");
    // Instances that differ only in an enumeration argument must not share an id.
    EXPECT_NE(StructOf<td::Velocity<td::Step::Previous>>().typeId, StructOf<td::Velocity<td::Step::Current>>().typeId);
    // An argument that is itself a template instance is expanded in turn, in the full name and in
    // the short one.
    EXPECT_STREQ((StructOf<td::Slice<td::Velocity<td::Step::StageStart>, td::Step::Previous>>().nameWithNamespace),
                 "typlex_declare::Slice<typlex_declare::Velocity<typlex_declare::DeclaredStep::StageStart>,typlex_declare::DeclaredStep::Previous>");
    EXPECT_STREQ((StructOf<td::Slice<td::Velocity<td::Step::StageStart>, td::Step::Previous>>().name),
                 "Slice<Velocity<StageStart>,Previous>");
    EXPECT_STREQ((StructOf<td::Slice<float, td::Step::Current>>().nameWithNamespace),
                 "typlex_declare::Slice<float,typlex_declare::DeclaredStep::Current>");
}

TEST(TyplexDeclare, LifetimeOperationsFollowTheNativeType) {
    const StructTypeInfo& info = StructOf<td::NoCopy>();
    // A type that cannot be copied has no copy operation, and Clone reports this by returning
    // null; New and Delete still work.
    EXPECT_EQ(info._copyConstructInPlace, nullptr);
    void* made = info.New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<td::NoCopy*>(made)->value, 5);
    EXPECT_EQ(info.Clone(made), nullptr);
    info.Delete(made);
}

TEST(TyplexDeclare, MemberDeclarationsAndFinalTypes) {
    // Both ways of asking must give the same object, since type infos are compared by address in
    // these tests.
    EXPECT_EQ(TyplexTypeTraits<td::Member>::GetTypeInfo(), td::Member::GetTypeInfo());
    EXPECT_STREQ(td::Member::GetTypeInfo()->nameWithNamespace, "typlex_declare::Member");
    const td::Ping ping;
    // Asked through the base class, so the answer has to come from the object's real type, two
    // levels down.
    const Typlex::BaseObject& base = ping;
    EXPECT_EQ(base.GetFinalTypeInfo(), td::Ping::GetTypeInfo());
    EXPECT_EQ(base.GetFinalTypeId(), Typlex::ComputeTypeId("typlex_declare::Ping"));
    EXPECT_EQ(td::Message::GetTypeId(), Typlex::ComputeTypeId("typlex_declare::Message"));
    EXPECT_TRUE(StructOf<td::Ping>().IsSameOrDerivedFrom(td::Message::GetTypeId()));
}

TEST(TyplexDeclare, ConcurrentFirstRequestsShareOneMakerRun) {
    constexpr int kThreads = 8;
    std::vector<const Typlex::TypeInfo*> seen(kThreads);
    // Holds the threads back until all eight have arrived, so that their first requests overlap;
    // the count must match the number of threads, or they would wait forever.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value because the loop goes on changing it. Each thread writes its
            // own slot of a vector that is already full size, so no lock is needed.
            start.arrive_and_wait();
            seen[i] = TyplexTypeTraits<td::Slow>::GetTypeInfo();
        });
    // The slots may be read only after the joins.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(td::g_slowRuns.load(), 1);
    for (const Typlex::TypeInfo* info : seen) EXPECT_EQ(info, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(TyplexDeclare, FailedMakerLeavesTheTypeUnmadeAndRunsAgain) {
    // Has to be the first request for FailsOnce in the process, because the counter is never
    // reset. The exception from the maker must reach the caller unchanged.
    ExpectThrowText([] { TyplexTypeTraits<td::FailsOnce>::GetTypeInfo(); }, "first attempt fails");
    const Typlex::TypeInfo* info = nullptr;
    // The retry must succeed without logging anything, so no half-made type may remain from the
    // failed run.
    EXPECT_EQ(tavik::test::CaptureLog([&] { info = TyplexTypeTraits<td::FailsOnce>::GetTypeInfo(); }), "");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(TyplexTypeTraits<td::FailsOnce>::GetTypeInfo(), info);
    // One failed run and one successful run; the third request is answered with the finished type
    // info.
    EXPECT_EQ(td::g_failingRuns.load(), 2);
}

}  // namespace declare_test
