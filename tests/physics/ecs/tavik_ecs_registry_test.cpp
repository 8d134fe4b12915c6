/*
 * Drives the component registry through its life cycle on small made-up types: initialize once,
 * register, finalize, then look records up or enumerate them. Prepare runs these steps in order
 * for most tests, usually with the kAll list, while the misuse test breaks the order on purpose.
 * Records are compared by name, by address and through their type-erased accessors to storages,
 * pages and context values. Failed checks are captured and compared by message text, except for
 * the bad storage cast, which ends the process and therefore runs in a death test. The last test
 * covers the real start-up registrations.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/state_attributes.h>
#include <ecs/tavik_ecs_register_component.h>

#include <typlex/declare.h>

#include "support/assert_capture.h"
#include "support/log_capture.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tavik::ecs_registry_test {

enum class Role { Colliding, Collider };

// Has no reflection, so its record can be found by its entt id but not by a reflection id.
struct CItem {
    int value = 0;
};
struct CItemList {
    std::vector<int> values;
};
// A template over an enum value, to pin down how such an argument is spelled in a component name:
// Role::Collider is the second enumerator, so it appears as (Role)1.
template <Role R>
struct CJacobian {
    float rows[3] = {};
};
// Empty, so entt keeps only the entities that carry it and no values. That is why its record lacks
// the value accessors.
struct TagMarked {};
struct CSettings {
    int steps = 0;
};

// Reflected and captured: found by the attribute index and by reflection id.
struct CPose {
    float x = 0;
    // Declared in the class and defined by the member form of the reflection macros below.
    // CVelocity and CFixed have no such member and are reached through TyplexTypeTraits instead.
    static const Typlex::TypeInfo* GetTypeInfo();
};
struct CVelocity {
    float v = 0;
};
// Reflected, but without a default constructor.
struct CFixed {
    // Declaring this constructor suppresses the implicit default one, which is what finalizing or
    // registering the type must complain about.
    explicit CFixed(int v) : value(v) {}
    int value;
};

}  // namespace tavik::ecs_registry_test

// in an unnamed namespace on purpose: its type name holds "(anonymous namespace)"
namespace tavik {
namespace {

struct CUserData {
    void* data = nullptr;
};

}  // namespace
}  // namespace tavik

namespace erts = tavik::ecs_registry_test;

// The macros stand at global scope, so types are named through the erts alias and their full names
// are given as strings. CPose and CVelocity both carry CaptureState, while CFixed has no
// attribute.
TX_BeginMemberStruct(erts::CPose, "tavik::ecs_registry_test::CPose", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(x)
TX_EndMemberStruct

TX_BeginStruct(erts::CVelocity, "tavik::ecs_registry_test::CVelocity", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Attribute(tavik::attribute::HasAdjoint())
    TX_Field(v)
TX_EndStruct

TX_BeginStruct(erts::CFixed, "tavik::ecs_registry_test::CFixed", true)
    TX_Field(value)
TX_EndStruct

namespace tavik::ecs {
namespace tavik_ecs_registry_test {

using namespace ecs_registry_test;

// The expected names are fully qualified and must match the records character for character,
// including the cast-like enum argument and the unnamed namespace.
const std::string kItem = "tavik::ecs_registry_test::CItem";
const std::string kItemList = "tavik::ecs_registry_test::CItemList";
const std::string kJacobian1 = "tavik::ecs_registry_test::CJacobian<(tavik::ecs_registry_test::Role)1>";
const std::string kPose = "tavik::ecs_registry_test::CPose";
const std::string kVelocity = "tavik::ecs_registry_test::CVelocity";
const std::string kMarked = "tavik::ecs_registry_test::TagMarked";
const std::string kSettings = "tavik::ecs_registry_test::CSettings";
const std::string kUserData = "tavik::(anonymous namespace)::CUserData";

// Copies the names, so a result can still be compared after later calls on the registry.
std::vector<std::string> Names(Span<const ComponentTypeInfo> records) {
    std::vector<std::string> names;
    for (const ComponentTypeInfo& record : records) names.push_back(record.name);
    return names;
}

using Registration = void (*)(entt::registry&);

// A started registry with the given registrations made in the given order.
void Prepare(entt::registry& registry, std::initializer_list<Registration> registrations, bool finalize = true) {
    // Initialization must come first and finalization last: a registration outside that window is
    // reported and dropped. Passing false for finalize leaves the window open for the test's own
    // registrations.
    InitializeComponentRegistryOnce(registry);
    for (Registration registration : registrations) registration(registry);
    if (finalize) FinalizeComponentRegistration(registry);
}

// Deliberately not in name order, so that sorted results prove the registry sorts. CFixed is left
// out because registering it raises a report. The array behind a namespace-scope initializer_list
// lives as long as the list itself, so later use is valid.
const std::initializer_list<Registration> kAll = {
    &RegisterComponent<CVelocity>, &RegisterComponent<TagMarked>, &RegisterComponent<CItemList>,
    &RegisterComponent<CJacobian<Role::Collider>>, &RegisterComponent<CSettings>, &RegisterComponent<CPose>,
    &RegisterComponent<CItem>, &RegisterComponent<CUserData>,
};

TEST(ComponentRegistry, RecordsAreSortedByNameWhateverTheRegistrationOrder) {
    // Plain character order: the parenthesis in kUserData sorts before the e of ecs_registry_test,
    // CItem comes before CItemList as its prefix, and TagMarked is last because T follows C.
    const std::vector<std::string> sorted = {kUserData, kItem,     kItemList, kJacobian1,
                                             kPose,     kSettings, kVelocity, kMarked};
    entt::registry forward;
    Prepare(forward, kAll);
    EXPECT_EQ(Names(GetAllComponentTypes(forward)), sorted);
    entt::registry backward;
    std::vector<Registration> reversed(kAll.begin(), kAll.end());
    std::reverse(reversed.begin(), reversed.end());
    // An initializer_list cannot be built from a vector, so the steps of Prepare are written out
    // here.
    InitializeComponentRegistryOnce(backward);
    for (Registration registration : reversed) registration(backward);
    FinalizeComponentRegistration(backward);
    EXPECT_EQ(Names(GetAllComponentTypes(backward)), sorted);
}

TEST(ComponentRegistry, RecordsCarryReflectionIdsAndAccessorsByKind) {
    entt::registry registry;
    Prepare(registry, kAll);
    const ComponentTypeInfo* pose = TryGetComponentTypeInfo(registry, entt::type_id<CPose>().hash());
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(pose->name, kPose);
    EXPECT_EQ(pose->reflectionInfo, CPose::GetTypeInfo());
    // The two lookups take different id types but must lead to the same record, not to equal
    // copies.
    EXPECT_EQ(TryGetComponentTypeInfo(registry, pose->reflectionInfo->typeId), pose);
    // reflected out of class, through the traits
    const ComponentTypeInfo* velocity = TryGetComponentTypeInfo(registry, entt::type_id<CVelocity>().hash());
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->reflectionInfo, TyplexTypeTraits<CVelocity>::GetTypeInfo());
    // unreflected: no reflection info, so absent from the lookup by reflection id
    const ComponentTypeInfo* item = TryGetComponentTypeInfo(registry, entt::type_id<CItem>().hash());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->reflectionInfo, nullptr);
    // An ordinary component has all four accessors, whether or not it is reflected.
    EXPECT_TRUE(item->getComponent && item->getPackedData && item->getStorage && item->tryCtx);
    // a tag has a storage and a context lookup but no values
    const ComponentTypeInfo* tag = TryGetComponentTypeInfo(registry, entt::type_id<TagMarked>().hash());
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->getComponent);
    EXPECT_FALSE(tag->getPackedData);
    // Compares addresses: the accessor must return the registry's own storage for the type.
    EXPECT_EQ(&tag->getStorage(registry), &registry.storage<TagMarked>());
    // An id nobody registered gives null in both lookups, without a report being needed to tell
    // the caller.
    EXPECT_EQ(TryGetComponentTypeInfo(registry, entt::type_id<int>().hash()), nullptr);
    EXPECT_EQ(TryGetComponentTypeInfo(registry, Typlex::TypeId{12345}), nullptr);
    // every registered type has its (empty) storage from registration on
    EXPECT_NE(std::as_const(registry).storage<CItemList>(), nullptr);
}

TEST(ComponentRegistry, EnumerationByAttributeEntityAndContext) {
    entt::registry registry;
    Prepare(registry, kAll);
    std::vector<std::string> names;
    const ComponentCallback collect = [&](const ComponentTypeInfo& record) { names.push_back(record.name); };

    EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeInfo()->typeId, collect);
    // Results come in name order, although kAll registers CVelocity first.
    EXPECT_EQ(names, (std::vector<std::string>{kPose, kVelocity}));
    names.clear();
    EnumerateComponentsWithAttribute(registry, attribute::HasOldTarget::GetTypeInfo()->typeId, collect);
    EXPECT_TRUE(names.empty());

    const entt::entity a = registry.create();
    const entt::entity b = registry.create();
    registry.emplace<CItem>(a);
    registry.emplace<TagMarked>(a);
    registry.emplace<CPose>(a);
    registry.emplace<CPose>(b);
    EnumerateComponentTypesForEntity(registry, a, collect);
    // The tag was emplaced before the pose but is listed after it: the order follows the records,
    // not the emplacements.
    EXPECT_EQ(names, (std::vector<std::string>{kItem, kPose, kMarked}));
    names.clear();
    registry.destroy(b);
    // entt recycles the index of b with a new version. A lookup that ignored the version would
    // therefore find CItemList for the old handle.
    const entt::entity reused = registry.create();
    registry.emplace<CItemList>(reused);
    EnumerateComponentTypesForEntity(registry, b, collect);  // a stale handle matches nothing
    EXPECT_TRUE(names.empty());

    EnumerateGlobalCtxComponentTypes(registry, collect);
    EXPECT_TRUE(names.empty());
    registry.ctx().emplace<CSettings>();
    registry.ctx().emplace<TagMarked>();
    EnumerateGlobalCtxComponentTypes(registry, collect);
    // Entity a still holds an item and a pose, yet neither is listed: only values placed in the
    // context count. TagMarked shows up because it was put there too.
    EXPECT_EQ(names, (std::vector<std::string>{kSettings, kMarked}));
}

TEST(ComponentRegistry, AccessorsReachStoragesValuesPagesAndContext) {
    entt::registry registry;
    Prepare(registry, kAll);
    const ComponentTypeInfo& item = *TryGetComponentTypeInfo(registry, entt::type_id<CItem>().hash());
    auto& storage = item.getStorage(registry);
    EXPECT_EQ(item.getPackedData(storage), nullptr);  // never held a value: no page table

    std::vector<entt::entity> entities;
    // One more than the 1024 values of a page, so the last value opens a second page.
    for (int i = 0; i < 1025; ++i) {
        entities.push_back(registry.create());
        registry.emplace<CItem>(entities.back(), i);
    }
    // The accessor returns an untyped pointer to the table of pages. It is fetched after the loop
    // because the table may move while pages are added.
    const auto* pages = static_cast<CItem* const*>(item.getPackedData(storage));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages[0][0].value, 0);
    EXPECT_EQ(pages[1][0].value, 1024);  // the 1025th value: page 1, slot 0
    EXPECT_EQ(item.getComponent(storage, entities[1024]), &pages[1][0]);
    // removals keep entities and pages aligned: packed position i is page i / 1024, slot i % 1024
    registry.destroy(entities[0]);
    // Removal fills the hole with the last value: entity 1024 moves to position 0, then entity
    // 1023 moves to position 500. That leaves 1023 values, all in page 0.
    registry.destroy(entities[500]);
    // Walks the packed array through data(), whose index is the packed position; entt's iterators
    // run the other way.
    for (size_t i = 0; i < storage.size(); ++i)
        EXPECT_EQ(item.getComponent(storage, storage.data()[i]), &pages[i / 1024][i % 1024]);

    const ComponentTypeInfo& settings = *TryGetComponentTypeInfo(registry, entt::type_id<CSettings>().hash());
    EXPECT_EQ(settings.tryCtx(registry), nullptr);
    CSettings& value = registry.ctx().emplace<CSettings>();
    // Must be the address of the context value itself, so that writes through the accessor reach
    // it.
    EXPECT_EQ(settings.tryCtx(registry), &value);
    // The many items on entities do not count as a context value.
    EXPECT_EQ(item.tryCtx(registry), nullptr);
}

// Another type's storage is the reference cast's failed check, which traps even when the
// callback answers go on: there is no storage of the type to hand out instead of it.
TEST(ComponentRegistryDeathTest, AccessorsTrapOnAnotherTypesStorage) {
    // This style starts the test binary afresh for the child process instead of continuing from a
    // bare fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs wholly in the child process, so the registry and the replaced failure callback never
    // affect other tests. The flag picks which of the two accessors gets the wrong storage.
    const auto refuse = [](bool pages) {
        entt::registry registry;
        Prepare(registry, kAll);
        const ComponentTypeInfo& item = *TryGetComponentTypeInfo(registry, entt::type_id<CItem>().hash());
        const entt::entity e = registry.create();
        registry.emplace<CPose>(e);
        // Prints the report to stderr, where the death test matches it, and returns false to ask
        // for execution to go on.
        SetAssertionFailureCallback([](const char* expression, const char* message, const char*, int) {
            std::fprintf(stderr, "%s: %s\n", message, expression);
            return false;
        });
        auto& poses = registry.storage<CPose>();
        if (pages)
            (void)item.getPackedData(poses);
        else
            (void)item.getComponent(poses, e);
        // Reached only if the cast did not trap. A normal exit then fails the expectation, which
        // demands SIGILL.
        std::exit(0);
    };
    // A regular expression, so the stars and parentheses of the expression text are escaped. The
    // part before the colon is the message, the rest the failed expression.
    const char* report =
        "Invalid cast: dynamic_cast<std::remove_reference_t<DstRefT>\\*>\\(&ref\\) == "
        "static_cast<std::remove_reference_t<DstRefT>\\*>\\(&ref\\)";
    EXPECT_EXIT(refuse(false), testing::KilledBySignal(SIGILL), report);
    EXPECT_EXIT(refuse(true), testing::KilledBySignal(SIGILL), report);
}

TEST(ComponentRegistry, TwoRegistriesShareIdsAndReflectionButNotStorages) {
    entt::registry first;
    entt::registry second;
    Prepare(first, kAll);
    Prepare(second, kAll);
    const auto a = GetAllComponentTypes(first);
    const auto b = GetAllComponentTypes(second);
    ASSERT_EQ(a.size(), b.size());
    // Both lists are sorted by name, so equal positions hold the same type.
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].enttId, b[i].enttId);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].reflectionInfo, b[i].reflectionInfo);
        EXPECT_NE(&a[i].getStorage(first), &b[i].getStorage(second));
        // The record's entt id is also the key under which the registry files the storage.
        EXPECT_EQ(&a[i].getStorage(first), first.storage(a[i].enttId));
    }
}

TEST(ComponentRegistry, MisuseIsReportedAndChangesNothingHandedOut) {
    test::AssertCapture capture;
    entt::registry registry;
    // Too early, so it gives the first message and leaves no trace: the same registration below is
    // not a duplicate.
    RegisterComponent<CItem>(registry);
    // The second message; the result does not matter here.
    GetAllComponentTypes(registry);
    InitializeComponentRegistryOnce(registry);
    RegisterComponent<CItem>(registry);
    RegisterComponent<CPose>(registry);
    // Initialized but not yet finalized: the list is empty and the lookup gives null, each with
    // its own report.
    EXPECT_TRUE(GetAllComponentTypes(registry).empty());
    EXPECT_EQ(TryGetComponentTypeInfo(registry, entt::type_id<CItem>().hash()), nullptr);
    // Reported as redundant, but the two registrations made so far survive it.
    InitializeComponentRegistryOnce(registry);
    FinalizeComponentRegistration(registry);
    const Span<const ComponentTypeInfo> handedOut = GetAllComponentTypes(registry);
    const std::vector<std::string> before = Names(handedOut);
    // Both calls come after finalization and must leave the records alone. A late registration
    // that grew the list could move it and leave handedOut dangling.
    RegisterComponent<CItemList>(registry);
    FinalizeComponentRegistration(registry);
    // Seven messages in call order, which shows that the valid calls in between reported nothing.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{
                                      "Please call InitializeComponentRegistryOnce first.",
                                      "Please call InitializeComponentRegistryOnce first.",
                                      "You must call FinalizeComponentRegistration first.",
                                      "You must call FinalizeComponentRegistration first.",
                                      "Redundant call to InitializeComponentRegistryOnce",
                                      "It is illegal to register components after calling FinalizeComponentRegistration.",
                                      "FinalizeComponentRegistration has already been called.",
                                  }));
    const auto reports = capture.Reports();
    EXPECT_EQ(reports[0].expression, "metadata != nullptr");
    EXPECT_EQ(reports[2].expression, "metadata->isFinal || !finalOnly");
    EXPECT_EQ(reports[4].expression, "!reg.try_ctx<CComponentMetadata>()");
    EXPECT_EQ(reports[4].file, "tavik_physics/src/ecs/tavik_ecs_registry.cpp");
    // the records handed out after finalization are the same, at the same address
    EXPECT_EQ(GetAllComponentTypes(registry).data(), handedOut.data());
    EXPECT_EQ(Names(GetAllComponentTypes(registry)), before);
    EXPECT_EQ(before, (std::vector<std::string>{kItem, kPose}));
}

TEST(ComponentRegistry, DuplicatesAreReportedAtFinalization) {
    test::AssertCapture capture;
    entt::registry registry;
    // After sorting, the two items are at positions 0 and 1 and the two poses at 2 and 3. The item
    // is unreflected and clashes only by entt id; the pose clashes by reflection id as well, which
    // makes three messages.
    Prepare(registry, {&RegisterComponent<CItem>, &RegisterComponent<CPose>, &RegisterComponent<CItem>,
                       &RegisterComponent<CPose>});
    // Duplicates are reported but not removed.
    ASSERT_EQ(GetAllComponentTypes(registry).size(), 4u);
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{
                  "The ECS component " + kItem + " has already been registered.",
                  "The ECS component " + kPose + " has already been registered.",
                  "The Typlex::TypeId for ECS component " + kPose +
                      " has already been registered. This should not be possible unless the entt::id_type has also "
                      "been registered. See assert above.",
              }));
    EXPECT_EQ(capture.Reports()[0].expression, "wasAdded");
    // the lookup keeps the first of the two records
    EXPECT_EQ(TryGetComponentTypeInfo(registry, entt::type_id<CItem>().hash()), &GetAllComponentTypes(registry)[0]);
    EXPECT_EQ(TryGetComponentTypeInfo(registry, CPose::GetTypeInfo()->typeId), &GetAllComponentTypes(registry)[2]);
}

TEST(ComponentRegistry, ReflectedTypesNeedInPlaceConstruction) {
    test::AssertCapture capture;
    entt::registry registry;
    Prepare(registry, {&RegisterComponent<CFixed>});
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"Please add a default constructor to tavik::ecs_registry_test::CFixed for "
                                        "maximum compatibility with generic reflection-based features."}));
    // The report is advice only: the type is registered all the same.
    EXPECT_EQ(Names(GetAllComponentTypes(registry)), (std::vector<std::string>{"tavik::ecs_registry_test::CFixed"}));
}

TEST(ComponentRegistry, EmptyAccessorsAreReported) {
    test::AssertCapture capture;
    entt::registry registry;
    // Left open, since a registration after finalization would be refused before its accessors
    // matter.
    Prepare(registry, {}, false);
    detail::RegisterComponentImpl(registry, nullptr, entt::type_id<CItem>(), typeid(CItem),
                                  &ComponentAccessors<CItem>::GetStorage, {}, {}, {});
    // Three accessors are empty but only tryCtx is reported. The two value accessors may be
    // missing, as they are for a tag.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"All components must implement this function."}));
    EXPECT_EQ(capture.Reports()[0].expression, "!!tryCtx");
}

TEST(ComponentRegistry, UnregisteredStoragesAreCountedInAWarning) {
    // Each pass has its own log capture and registry, so texts from the first pass cannot leak
    // into the second.
    for (const bool warningsOn : {true, false}) {
        test::LogCapture log;
        EnableLogChannel(LogChannel::Warning, warningsOn);
        entt::registry registry;
        InitializeComponentRegistryOnce(registry);
        RegisterComponent<CItem>(registry);
        // Emplacing creates the storage without a record. It must happen before finalization,
        // which does the counting.
        registry.emplace<CItemList>(registry.create());
        FinalizeComponentRegistration(registry);
        // Switched back on in both passes, so that later tests do not run with warnings muted.
        EnableLogChannel(LogChannel::Warning, true);
        const std::vector<std::string> expected = {
            "There are 1 ECS components that have been used with the entt::registry but not explicitly registered "
            "via tavik::ecs::RegisterComponent. Unfortunately, we don't know what they are called. Please find them "
            "and register them.\n"};
        EXPECT_EQ(log.Texts(LogChannel::Warning), warningsOn ? expected : std::vector<std::string>{});
        // unregistered storages stay usable, but lookups do not see them
        EXPECT_EQ(TryGetComponentTypeInfo(registry, entt::type_id<CItemList>().hash()), nullptr);
        // The detection can also be called on its own after finalization. It comes last so that
        // its output stays out of the comparison above.
        DetectUnregisteredComponents(registry);
    }
}

TEST(ComponentRegistry, StartUpRegistrationsRunInTheirFixedOrder) {
    std::vector<std::string> names;
    for (const ModuleRegistration& step : GetModuleRegistrations()) names.push_back(step.name);
    // The order is part of the contract and is not alphabetical: rom::hyper comes before rom, and
    // rod is last. Adding or moving a module means changing this list too.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "actor",         "articulated",  "blended",          "capture",  "common_components",
                         "compound",      "constraint",   "contact",          "contact_filter", "controller",
                         "debug_draw_systems", "differentiable", "discretization", "group", "island",
                         "CSoftMaterialParams", "CShellMaterialParams", "query", "rigid", "rom::hyper",
                         "rom",           "rom::jacobian", "scene_recorder", "shape", "simulation",
                         "skinned",       "snle",         "soft",             "shell",    "point_cloud_contact",
                         "rod"}));
    entt::registry registry;
    InitializeComponentRegistryOnce(registry);
    // Runs the real registrations inside the same window that Prepare uses, between initialization
    // and finalization.
    InitializeOnce(registry);
    FinalizeComponentRegistration(registry);
    for (const ModuleRegistration& step : GetModuleRegistrations()) EXPECT_NE(step.initializeOnce, nullptr) << step.name;
    EXPECT_FALSE(GetAllComponentTypes(registry).empty());
}

}  // namespace tavik_ecs_registry_test
}  // namespace tavik::ecs
