/*
 * Pins the shared world components: their defaults, reflected names and fields, capture
 * attributes, JSON behaviour and registration order. Most record types go through one table of
 * rows, each with a default check and an edit, handed to the shared record checker. The remaining
 * tests read type info directly, or fill an entt registry by running the ECS initializer and then
 * the common components one. Registration is checked by position, so adding or moving a type
 * shifts the indices expected here.
 */
#include <gtest/gtest.h>
#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_common_components.h>

#include "support/record_checks.h"
#include "support/vectors.h"

#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_common_components_test {

using test::Lanes;
using test::LanesOf;
using test::Values;

// A pose unlike the identity, used as the edited value wherever a row holds a transform, so that a
// lost edit cannot pass for a default.
const TransformRT kMoved{{0, 0, 1, 0}, {1, 2, 3}};

// Shared by the displacement, velocity and rigid state histories: no previous steps at first, but
// room for three before anything is added.
template <typename B>
void ExpectBundleDefault(const B& bundle) {
    EXPECT_EQ(bundle.prevSteps.size(), 0u);
    EXPECT_EQ(bundle.prevSteps.capacity(), 3u);
}

// The counterpart for the step types, whose stages also start empty with room for three. The
// allocator is compared as well, so a default-built step has to use the default one.
template <typename S>
void ExpectStepDefault(const S& step) {
    EXPECT_EQ(step.stages.size(), 0u);
    EXPECT_EQ(step.stages.capacity(), 3u);
    EXPECT_EQ(step.stages.get_allocator(), GetDefaultAllocator());
}

TEST(CommonComponentRecords, DefaultsCopiesAndRoundTrips) {
    // This pair serves the container and the three CRigidState rows alike, so those types must
    // stay usable through a TransformRTContainer reference.
    const auto identity = [](const TransformRTContainer& c) { EXPECT_EQ(c.value, TransformRT{}); };
    const auto moved = [](TransformRTContainer& c) { c.value = kMoved; };
    const auto zeroSphere = [](const auto& c) {
        // Guards the std::get calls below, which throw if the variant holds another alternative.
        // The assertion leaves only this lambda, not the whole test.
        ASSERT_EQ(c.localShape.index(), 0u);
        EXPECT_EQ(std::get<Sphere>(c.localShape).radius, 0.0f);
        EXPECT_EQ(std::get<Sphere>(c.localShape).center, (NdArray<float, 3>{0, 0, 0}));
    };
    // Replaces the default sphere by a box, so the edited value differs in the kind of shape and
    // not just in its numbers.
    const auto obbShape = [](auto& c) {
        Obb box;
        box.halfExtents = Simd<float, 4>::Set(1, 2, 3, 0);
        c.localShape = box;
    };
    // Each row gives the expected type name, two flags, a check of the default object and an edit
    // that moves it away from the default. The step counter's edit, 0x1'0000'0002, needs more than
    // 32 bits: a counter cut to 32 bits would come back as 2.
    const test::RecordRow rows[] = {
        test::Row<TransformRTContainer>("tavik::TransformRTContainer", true, true, identity, moved),
        test::Row<CRigidState<TimeStep::Current>>("tavik::CRigidState<tavik::TimeStep::Current>", true, true, identity,
                                                  moved),
        test::Row<CRigidState<TimeStep::Previous>>("tavik::CRigidState<tavik::TimeStep::Previous>", true, true,
                                                   identity, moved),
        test::Row<CRigidState<TimeStep::StageStart>>("tavik::CRigidState<tavik::TimeStep::StageStart>", true, true,
                                                     identity, moved),
        test::Row<CRootTransform>(
            "tavik::CRootTransform", true, false,
            [](const CRootTransform& c) {
                EXPECT_EQ(c.worldFromLocal, TransformRT{});
                EXPECT_EQ(c.worldFromLocalPrev, TransformRT{});
                EXPECT_EQ(c.worldFromLocalStageStart, TransformRT{});
            },
            [](CRootTransform& c) { c.worldFromLocalPrev = kMoved; }),
        test::Row<CBoundingVolume<TimeStep::Current>>("tavik::CBoundingVolume<tavik::TimeStep::Current>", true, false,
                                                      zeroSphere, obbShape),
        test::Row<CBoundingVolume<TimeStep::Previous>>("tavik::CBoundingVolume<tavik::TimeStep::Previous>", true,
                                                       false, zeroSphere, obbShape),
        test::Row<CBoundingVolume<TimeStep::StageStart>>("tavik::CBoundingVolume<tavik::TimeStep::StageStart>", true,
                                                         false, zeroSphere, obbShape),
        test::Row<CConservativeStepBounds>(
            "tavik::CConservativeStepBounds", true, false,
            [](const CConservativeStepBounds& c) {
                // A new object asks for relaxation.
                EXPECT_TRUE(c.needsNextStepRelaxation);
                // Both corners have the same lanes, so the default box is a single point at the
                // origin, with 1 in the fourth lane.
                EXPECT_EQ(LanesOf(c.min), (Lanes{0, 0, 0, 1}));
                EXPECT_EQ(LanesOf(c.max), (Lanes{0, 0, 0, 1}));
            },
            [](CConservativeStepBounds& c) { c.needsNextStepRelaxation = false; }),
        test::Row<CConvergenceStatus>(
            "tavik::CConvergenceStatus", true, false,
            [](const CConvergenceStatus& c) {
                EXPECT_EQ(c.stageStatus, ConvergenceStatus::None);
                EXPECT_EQ(c.stepStatus, ConvergenceStatus::None);
            },
            [](CConvergenceStatus& c) {
                // The two statuses get different values, so mixing up stage and step would be
                // noticed.
                c.stageStatus = ConvergenceStatus::Diverged;
                c.stepStatus = ConvergenceStatus::Stopped;
            }),
        test::Row<CSceneTime>(
            "tavik::CSceneTime", true, false,
            [](const CSceneTime& c) {
                EXPECT_EQ(c._deltaSeconds, 0.01);
                EXPECT_EQ(c._deltaSecondsPrev, 0.0);
                // The total starts one default step below zero: adding the first 0.01 gives 0.
                EXPECT_EQ(c._totalSeconds, -0.01);
            },
            [](CSceneTime& c) {
                // Three different values, none of them a default of its own field, so swapped or
                // dropped fields stand out.
                c._deltaSeconds = 0.005;
                c._deltaSecondsPrev = 0.01;
                c._totalSeconds = 1.25;
            }),
        test::Row<CSceneStepCounter>(
            "tavik::CSceneStepCounter", true, false, [](const CSceneStepCounter& c) { EXPECT_EQ(c.value, 0u); },
            [](CSceneStepCounter& c) { c.value = 0x1'0000'0002ull; }),
        test::Row<CIntegrationDisplacementSlices>(
            "tavik::CIntegrationDisplacementSlices", false, false,
            [](const CIntegrationDisplacementSlices& c) { ExpectBundleDefault(c); },
            [](CIntegrationDisplacementSlices& c) { {
                // The history starts empty, so an entry has to be added before back() may be used.
                c.prevSteps.emplace_back();
                c.prevSteps.back().value = Values({1, 2});
            } }),
        test::Row<CIntegrationVelocitySlices<DisplacementLayer::Skinned>>(
            "tavik::CIntegrationVelocitySlices<tavik::DisplacementLayer::Skinned>", false, false,
            [](const CIntegrationVelocitySlices<DisplacementLayer::Skinned>& c) { ExpectBundleDefault(c); },
            [](CIntegrationVelocitySlices<DisplacementLayer::Skinned>& c) {
                {
                c.prevSteps.emplace_back();
                c.prevSteps.back().value = Values({-1});
            }
            }),
        test::Row<CIntegrationRigidStates>(
            "tavik::CIntegrationRigidStates", false, false,
            [](const CIntegrationRigidStates& c) { ExpectBundleDefault(c); },
            [](CIntegrationRigidStates& c) { {
                c.prevSteps.emplace_back();
                c.prevSteps.back().value = kMoved;
            } }),
        test::Row<RecenteringParams>(
            "tavik::RecenteringParams", true, true,
            [](const RecenteringParams& p) {
                EXPECT_TRUE(p.useRecentering);
                EXPECT_EQ(p.rotationEpsilonDeg, 0.0f);
                EXPECT_EQ(p.translationEpsilon, 0.0f);
            },
            [](RecenteringParams& p) {
                p.useRecentering = false;
                // 2.5 and 0.125 are exact in binary, so a round trip through text can be compared
                // without a tolerance.
                p.rotationEpsilonDeg = 2.5f;
                p.translationEpsilon = 0.125f;
            }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

// the step's values beside the histories: an empty vector or the identity at the step start
TEST(CommonComponentRecords, StepValuesStartEmpty) {
    // Const objects without an initializer compile only if the type's default construction sets it
    // up fully, which the step types have to keep offering.
    const CDisplacementStep displacements;
    ExpectStepDefault(displacements);
    // The start of the step is a value of its own beside the stages: no rows for the vector types,
    // the identity for the pose.
    EXPECT_EQ(displacements.stepStart.value.Rows(), 0);
    const CVelocityStep<DisplacementLayer::Skinned> velocities;
    ExpectStepDefault(velocities);
    EXPECT_EQ(velocities.stepStart.value.Rows(), 0);
    const CRigidPoseStep poses;
    ExpectStepDefault(poses);
    EXPECT_EQ(poses.stepStart.value, TransformRT{});
}

TEST(CommonComponentRecords, CapturedTypes) {
    // GetAttribute gives null when the type lacks the attribute, so this tests presence only, not
    // what the attribute holds.
    const auto captured = [](const Typlex::TypeInfo* info) {
        return info->GetAttribute(attribute::CaptureState::GetTypeId()) != nullptr;
    };
    EXPECT_TRUE(captured(TyplexTypeTraits<CRigidState<TimeStep::Current>>::GetTypeInfo()));
    // Of the rigid states checked here, the current one is captured and the previous one is not.
    EXPECT_FALSE(captured(TyplexTypeTraits<CRigidState<TimeStep::Previous>>::GetTypeInfo()));
    EXPECT_TRUE(captured(CRootTransform::GetTypeInfo()));
    EXPECT_TRUE(captured(CConservativeStepBounds::GetTypeInfo()));
    EXPECT_TRUE(captured(CIntegrationRigidStates::GetTypeInfo()));
    EXPECT_FALSE(captured(TyplexTypeTraits<RecenteringParams>::GetTypeInfo()));
    // The scene-wide time and counter carry a different attribute, CaptureStateCtx, so the lambda
    // above would not find it.
    EXPECT_NE(CSceneTime::GetTypeInfo()->GetAttribute(attribute::CaptureStateCtx::GetTypeId()), nullptr);
    EXPECT_NE(CSceneStepCounter::GetTypeInfo()->GetAttribute(attribute::CaptureStateCtx::GetTypeId()), nullptr);
}

// the bounds of the current and previous step are captured only while a deformable actor exists
TEST(CommonComponentRecords, BoundsRequireADeformableActor) {
    const Typlex::TypeId id = attribute::CaptureState::GetTypeId();
    const uint32_t deformable = entt::type_id<TagDeformableActor>().hash();
    // Folds three outcomes into one number: the hash of the required component, 0 for a capture
    // without a requirement, and -1 for no capture attribute. The wider signed type keeps -1 apart
    // from every 32-bit hash.
    const auto required = [&](const Typlex::TypeInfo* info) {
        const auto* capture = static_cast<const attribute::CaptureState*>(info->GetAttribute(id));
        return capture != nullptr ? int64_t(capture->requiredComponent) : int64_t(-1);
    };
    EXPECT_EQ(required(TyplexTypeTraits<CBoundingVolume<TimeStep::Current>>::GetTypeInfo()), deformable);
    EXPECT_EQ(required(TyplexTypeTraits<CBoundingVolume<TimeStep::Previous>>::GetTypeInfo()), deformable);
    // The bounds at the stage start have no capture attribute at all, unlike the root transform
    // below, which is captured without any condition.
    EXPECT_EQ(required(TyplexTypeTraits<CBoundingVolume<TimeStep::StageStart>>::GetTypeInfo()), -1);
    EXPECT_EQ(required(CRootTransform::GetTypeInfo()), 0);
}

// the registrations in their order
TEST(CommonComponentRegistration, RegistersTheSharedTypesInOrder) {
    entt::registry registry;
    // Runs before the component registrations in both registry tests. The metadata is then looked
    // up in the registry's context, where find returns null for an absent object, and that result
    // is dereferenced unchecked.
    ecs::InitializeComponentRegistryOnce(registry);
    common_components::InitializeOnce(registry);
    const auto& types = registry.ctx().find<ecs::CComponentMetadata>()->componentTypes;
    std::vector<std::string> names;
    for (const ecs::ComponentTypeInfo& type : types) names.push_back(type.name);
    // An assertion rather than an expectation, because the fixed indices below, up to 58, would
    // run past a shorter list.
    ASSERT_EQ(names.size(), 59u);
    // Only chosen positions are checked, but a type inserted or removed before one of them still
    // shows, as it shifts all that follow. Names are compared as exact text, including the missing
    // space after the commas in template arguments.
    EXPECT_EQ(names[0], "tavik::CActorInfo");
    EXPECT_EQ(names[1], "tavik::CBoundingVolume<tavik::TimeStep::Current>");
    EXPECT_EQ(names[7], "tavik::CTimeSlice<float,tavik::DisplacementVectorMetadata<tavik::DisplacementLayer::Default>,"
                        "tavik::TimeStep::Current>");
    EXPECT_EQ(names[18], "tavik::CTimeSlice<float,tavik::VelocityVectorMetadata<tavik::DisplacementLayer::Skinned>,"
                         "tavik::TimeStep::StageStart>");
    EXPECT_EQ(names[30], "tavik::CSceneStepCounter");
    // From here on the entt type hash identifies the type, which does not depend on how its name
    // is spelled.
    EXPECT_EQ(types[32].enttId, entt::type_id<CFinalDisplacementRef<TimeStep::Current>>().hash());
    EXPECT_EQ(types[35].enttId, entt::type_id<CMeshColor>().hash());
    EXPECT_EQ(types[41].enttId, entt::type_id<TagHasZaduZuruCollider>().hash());
    EXPECT_EQ(types[49].enttId, entt::type_id<TagStaticActor>().hash());
    EXPECT_EQ(types[51].enttId, entt::type_id<TagSkinnedContact>().hash());
    EXPECT_EQ(types[52].enttId, entt::type_id<CNodalBasedStructure>().hash());
    EXPECT_EQ(types[53].enttId, entt::type_id<CBoundaryNodalBasedStructure>().hash());
    EXPECT_EQ(types[54].enttId, entt::type_id<CContactNodalBasedStructure>().hash());
    // the step's values beside the histories, which no capture reads
    EXPECT_EQ(types[55].enttId, entt::type_id<CDisplacementStep>().hash());
    EXPECT_EQ(types[56].enttId, entt::type_id<CVelocityStep<DisplacementLayer::Default>>().hash());
    EXPECT_EQ(types[57].enttId, entt::type_id<CVelocityStep<DisplacementLayer::Skinned>>().hash());
    EXPECT_EQ(types[58].enttId, entt::type_id<CRigidPoseStep>().hash());
    // The last four types are registered without reflection info, so code that walks the list must
    // allow for a null pointer.
    for (size_t i = 55; i < 59; ++i) EXPECT_EQ(types[i].reflectionInfo, nullptr) << i;
}

// an actor keeps its structures as components that move but never copy
TEST(CommonComponentRegistration, NodalStructuresLiveOnEntities) {
    // These fail the build, not the test: a member that brings back copying, or a move that may
    // throw, is caught at compile time.
    static_assert(!std::is_copy_constructible_v<CNodalBasedStructure>);
    static_assert(std::is_nothrow_move_constructible_v<CContactNodalBasedStructure>);
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    common_components::InitializeOnce(registry);
    const entt::entity entity = registry.create();
    // Two segments that share node 1 form the chain 0-1-2, the smallest mesh where a node has
    // neighbours from two elements.
    const std::array<NdArray<int, 2>, 2> segments = {NdArray<int, 2>{0, 1}, NdArray<int, 2>{1, 2}};
    registry.emplace<CNodalBasedStructure>(entity, Span<const NdArray<int, 2>>(segments.data(), segments.size()));
    for (int i = 0; i < 3; ++i) registry.create();  // storage growth moves the structure
    const NodalBasedStructure& structure = registry.get<CNodalBasedStructure>(entity).structure;
    // In this map the elements are the rows, so the count is 2, one for each segment. In
    // nodeToNode the rows are the three mesh nodes.
    EXPECT_EQ(structure.elemToNode.NumNodes(), 2);
    EXPECT_EQ(structure.nodeToNode.NumNodes(), 3);
    // Each node also lists itself: the rows hold 2, 3 and 2 targets, which makes 7.
    EXPECT_EQ(structure.nodeToNode.NumTargets(), 7);  // 0-1, 1-0, 1-2, 2-1 and the three diagonals
}

// Fixes the field order by index, so reordering the reflected fields fails here even if every
// value still survives a round trip.
TEST(CommonComponentRecords, SceneTimeIsReflectedLatestFirst) {
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*CSceneTime::GetTypeInfo());
    ASSERT_EQ(info.fields.size(), 3u);
    EXPECT_STREQ(info.fields[0]->name, "_totalSeconds");
    EXPECT_STREQ(info.fields[1]->name, "_deltaSecondsPrev");
    EXPECT_STREQ(info.fields[2]->name, "_deltaSeconds");
    // Ties the reflected name to the real member; a matching name alone would not show that it
    // points at the right bytes.
    EXPECT_EQ(info.fields[0]->offset, offsetof(CSceneTime, _totalSeconds));
}

TEST(CommonComponentRecords, RecenteringUnits) {
    const Typlex::TypeInfo* info = TyplexTypeTraits<RecenteringParams>::GetTypeInfo();
    // A field without a unit gives an empty string, not an error.
    EXPECT_EQ(test::FieldUnits(info, "useRecentering"), "");
    EXPECT_EQ(test::FieldUnits(info, "rotationEpsilonDeg"), "deg");
    EXPECT_EQ(test::FieldUnits(info, "translationEpsilon"), "m");
    EXPECT_TRUE(info->attributes.empty());
}

// the bounds' box is not reflected; only the flag travels in JSON
TEST(CommonComponentRecords, ConservativeBoundsJsonIsTheFlag) {
    // The default flag is true, and the exact string leaves no room for min or max to appear
    // beside it.
    CConservativeStepBounds bounds;
    EXPECT_EQ(tavik::test::ToJson(*CConservativeStepBounds::GetTypeInfo(), &bounds),
              "{\"needsNextStepRelaxation\":true}");
}

// the reading flags decide what is reported; the fields that are given are read either way
TEST(CommonComponentRecords, MissingAndUnknownFieldsFollowTheFlags) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<RecenteringParams>::GetTypeInfo();
    // One field is given correctly, one is misspelled (rotationEpsilon instead of
    // rotationEpsilonDeg) and translationEpsilon is left out. That makes two missing fields but a
    // single unknown one, which is why the issue counts below are 2 and 1.
    const std::string text = "{\"useRecentering\":false,\"rotationEpsilon\":3}";
    picojson::value json;
    // picojson::parse returns its error text, so an empty string means success.
    ASSERT_EQ(picojson::parse(json, text), "");
    const struct {
        Typlex::DeserializeFlags flags;
        int issues;
        std::string printed;
    } cases[] = {
        {Typlex::DeserializeFlags::None, 0, ""},
        {Typlex::DeserializeFlags::ReportMissingFields, 2,
         "[Typlex] Missing json field 'rotationEpsilonDeg' in tavik::RecenteringParams object\n"
         "[Typlex] Missing json field 'translationEpsilon' in tavik::RecenteringParams object\n"},
        {Typlex::DeserializeFlags::ReportUnknownFields, 1,
         "[Typlex] JSON data for object [tavik::RecenteringParams] contains unknown field name [rotationEpsilon]. It "
         "may be a typo or it may be a field that was removed from the code. Please correct the JSON file or resave "
         "it. When resaved, any unsupported fields will be lost.\n"},
    };
    for (const auto& c : cases) {
        RecenteringParams params;
        // Starts at a value no row expects, so the row without flags proves that Deserialize
        // writes 0 instead of leaving the variable alone.
        int issues = -1;
        const std::string printed =
            tavik::test::CaptureLog([&] { info.Deserialize(json, &params, c.flags, issues); });
        EXPECT_EQ(issues, c.issues);
        EXPECT_EQ(printed, c.printed);
        // The default is true, so false can only come from the JSON. The 3 under the misspelled
        // name must not reach rotationEpsilonDeg, which keeps its default of 0.
        EXPECT_FALSE(params.useRecentering);
        EXPECT_EQ(params.rotationEpsilonDeg, 0.0f);
    }
}

}  // namespace tavik_common_components_test
}  // namespace tavik
