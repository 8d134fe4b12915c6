// Rigid mass properties keep their invariants under density changes; the actor frame and the
// centre-of-mass frame convert into each other; the rigid module registers its own types.
#include <ecs/tavik_ecs_registry.h>
#include <rigid/tavik_rigid_components.h>
#include <tavik_core/articulated_body/body_state.h>

#include <tavik_core/utils/state_attributes.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <string>
#include <vector>

namespace tavik_rigid_components_test {

using namespace tavik;

// Each register holds one matrix row. Store writes four lanes, so the buffer has room for four,
// and the last one is dropped.
Eigen::Matrix3f ToEigen(const NdArray<Simd<float, 4>, 3>& rows) {
    Eigen::Matrix3f m;
    for (int i = 0; i < 3; ++i) {
        alignas(16) float lanes[4];
        rows[i].Store(lanes);
        for (int j = 0; j < 3; ++j) m(i, j) = lanes[j];
    }
    return m;
}

// Inverse of ToEigen: one register per matrix row, with the unused fourth lane set to zero.
NdArray<Simd<float, 4>, 3> Rows(const Eigen::Matrix3f& m) {
    NdArray<Simd<float, 4>, 3> rows;
    for (int i = 0; i < 3; ++i) rows[i] = Simd<float, 4>::Set(m(i, 0), m(i, 1), m(i, 2), 0.0f);
    return rows;
}

// The third and fourth constructor arguments are the volume and the inertia at the reference
// density, so the starting mass is 0.5 * 1000 = 500.
TEST(RigidBodyInertia, DensityChangeKeepsTheInvariants) {
    Eigen::Matrix3f reference;
    reference << 2, 0.1f, 0, 0.1f, 3, -0.2f, 0, -0.2f, 4;
    CRigidBodyInertia body(Simd<float, 4>::Set(0.1f, 0.2f, 0.3f, 0.0f), 0.5f, Rows(reference), 1000.0f);
    EXPECT_FLOAT_EQ(body.mass, 500.0f);
    EXPECT_TRUE(ToEigen(body.inertia).isApprox(reference));

    // Doubling the density doubles mass and inertia, while referenceDensity stays at 1000 because
    // it names the density the reference inertia belongs to.
    body.SetDensity(2000.0f);
    EXPECT_FLOAT_EQ(body.mass, 1000.0f);
    EXPECT_FLOAT_EQ(body.referenceDensity, 1000.0f);
    EXPECT_TRUE(ToEigen(body.inertia).isApprox(2.0f * reference));
    const Eigen::Matrix3f inertia = ToEigen(body.inertia);
    // The second moment follows from the inertia as half its trace on the diagonal minus the
    // inertia. Here the inertia diagonal is 4, 6, 8, half the trace is 9, and the second moment
    // diagonal is 5, 3, 1.
    const Eigen::Matrix3f second = 0.5f * inertia.trace() * Eigen::Matrix3f::Identity() - inertia;
    EXPECT_TRUE(ToEigen(body.secondMoment).isApprox(second));

    const CRigidBodyInertia none;
    EXPECT_EQ(none.mass, 0.0f);
    EXPECT_EQ(none.volume, 0.0f);
}

// The rotation is the same in both frames and is compared exactly; the translation goes through
// arithmetic and gets a tolerance.
TEST(RigidPoseConversions, RootAndCentreOfMassFramesDifferByTheRotatedCentre) {
    // Eigen's constructor takes w first, whereas the TransformRT below is filled as x, y, z, w.
    // The quaternion is normalized because q * c is a pure rotation only for unit length.
    const Eigen::Quaternionf q = Eigen::Quaternionf(0.3f, -0.5f, 0.7f, 0.2f).normalized();
    const Eigen::Vector3f c(0.4f, -1.0f, 2.0f);
    const Eigen::Vector3f t(1.0f, 2.0f, 3.0f);
    // The fourth lane of the centre is 7 rather than 0, so a conversion that let it into the
    // translation would miss the expected values.
    CRigidBodyInertia body(Simd<float, 4>::Set(c.x(), c.y(), c.z(), 7.0f), 1.0f, {}, 1.0f);
    const TransformRT root{{q.x(), q.y(), q.z(), q.w()}, {t.x(), t.y(), t.z()}};

    CRootTransform frames;
    CRigidState<TimeStep::Current> state;
    rigid::SetRootTransform(root, body, frames, state);
    const Eigen::Vector3f com = t + q * c;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(state.value.translation[i], com[i], 1e-5f);
    EXPECT_EQ(state.value.rotation, root.rotation);

    // and back, for the current and the stage-start frames
    CRootTransform again;
    rigid::ComputeRootTransformCurrent(body, state, again);
    CRigidState<TimeStep::StageStart> start;
    start.value = state.value;
    // Both conversions write into the same object, each to its own field, so the second must leave
    // the first result intact for the loop below.
    rigid::ComputeRootTransformAtStageStart(body, start, again);
    for (const TransformRT& back : {again.worldFromLocal, again.worldFromLocalStageStart}) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.translation[i], t[i], 1e-5f);
        EXPECT_EQ(back.rotation, root.rotation);
    }
}

TEST(RigidComponents, TheRigidModuleRegistersItsTypesWithCaptureOnCurrentVelocityAndHistory) {
    entt::registry registry;
    ecs::InitializeComponentRegistryOnce(registry);
    rigid::InitializeOnce(registry);
    ecs::FinalizeComponentRegistration(registry);
    std::vector<std::string> captured;
    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeId(),
                                          [&](const ecs::ComponentTypeInfo& info) { captured.push_back(info.name); });
    // Vector equality also fixes the order in which the types are enumerated, not just which ones
    // carry the attribute.
    EXPECT_EQ(captured, (std::vector<std::string>{"tavik::CIntegrationRigidVels", "tavik::CPrevRigidVelocity",
                                                  "tavik::CRigidVel<tavik::TimeStep::Current>"}));
    // and the step's velocity values beside the history and the rounding a stage's move left out,
    // which no capture reads: a stage sets it before it is read
    EXPECT_EQ(ecs::GetAllComponentTypes(registry).size(), 9u);
    // Lookup goes by entt type index. Both types must be registered, yet neither name appears in
    // the captured list above.
    EXPECT_NE(ecs::TryGetComponentTypeInfo(registry, uint32_t(entt::type_index<CRigidVelStep>::value())), nullptr);
    EXPECT_NE(ecs::TryGetComponentTypeInfo(registry, uint32_t(entt::type_index<CRigidRoundedMove>::value())), nullptr);
}

}  // namespace tavik_rigid_components_test
