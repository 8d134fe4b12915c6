/*
 * Checks the transform and contact Jacobians that the rom functions derive from components in an
 * entt registry. MakeRomActor fills the registry, then one test compares the returned transform
 * with the pivot formula worked out by hand. The two Jacobian tests build a
 * ContactDetectionResult, let AddRigidContactJacobians rewrite it in place, and compare the
 * columns with hand-computed vectors or with central differences. The fixture's registry is fresh
 * for each test, so no actor carries over.
 */
#include <gtest/gtest.h>

#include <contact/tavik_rom_rigid_frame.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>

namespace tavik {
namespace tavik_rom_rigid_frame_test {

NdArray<float, 3> Xyz(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

void ExpectNear(const NdArray<float, 3>& got, const NdArray<float, 3>& want, float tolerance = 1e-6f) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], want[size_t(k)], tolerance) << k;
}

class RomRigidFrameTest : public testing::Test {
protected:
    // Emplaces the same frame as the current and the stage-start state but no previous one, which
    // the first test relies on for its empty result. A null pivot leaves CMeshPivot off the entity
    // instead of storing a zero.
    entt::entity MakeRomActor(const TransformRT& frame, const NdArray<float, 3>* pivot) {
        const entt::entity e = registry.create();
        registry.emplace<TagRomActor>(e);
        registry.emplace<CRootTransform>(e);
        registry.emplace<CRigidState<TimeStep::Current>>(e).value = frame;
        registry.emplace<CRigidState<TimeStep::StageStart>>(e).value = frame;
        if (pivot != nullptr) registry.emplace<CMeshPivot>(e).pivot = *pivot;
        return e;
    }
    entt::registry registry;
};

// The frame turned about the pivot is one transform: R (x - p) + p + t for every point.
TEST_F(RomRigidFrameTest, TheRigidTransformTurnsAboutThePivot) {
    const TransformRT frame{Normalize(Quaternion{0.3f, -0.2f, 0.5f, 0.8f}), {0.1f, -0.4f, 2.0f}};
    const NdArray<float, 3> p{1.0f, 2.0f, -0.5f};
    const entt::entity withPivot = MakeRomActor(frame, &p);
    const entt::entity withoutPivot = MakeRomActor(frame, nullptr);
    const std::optional<TransformRT> turned = rom::GetRigidTransform<TimeStep::Current>(registry, withPivot);
    ASSERT_TRUE(turned.has_value());
    const NdArray<float, 3> x{0.7f, -1.1f, 0.4f};
    // Here x - p = (-0.3, -3.1, 0.9); only this offset is rotated, and p is added back afterwards.
    const NdArray<float, 3> Rxp = Rotate(frame.rotation, {x[0] - p[0], x[1] - p[1], x[2] - p[2]});
    ExpectNear(TransformPoint(*turned, x), {Rxp[0] + p[0] + frame.translation[0], Rxp[1] + p[1] + frame.translation[1],
                                            Rxp[2] + p[2] + frame.translation[2]},
               1e-5f);
    const std::optional<TransformRT> plain = rom::GetRigidTransform<TimeStep::StageStart>(registry, withoutPivot);
    ASSERT_TRUE(plain.has_value());
    // Without a pivot there is no p - R p term to fold into the translation, so it is compared
    // exactly, not within a tolerance.
    EXPECT_EQ(plain->translation, frame.translation);
    // no previous rigid state, and an actor that is no reduced-order one, give nothing
    EXPECT_FALSE(rom::GetRigidTransform<TimeStep::Previous>(registry, withPivot).has_value());
    // The states and the pivot stay on the entity, so the empty result below comes from the
    // missing tag alone.
    registry.remove<TagRomActor>(withPivot);
    EXPECT_FALSE(rom::GetRigidTransform<TimeStep::Current>(registry, withPivot).has_value());
}

// The six rigid entries lead, the earlier ones follow in order, the DoFs are renumbered; at the
// origin frame a contact at (0, 0, 1) moves by e_x, e_y, e_z and by the rotations (0, -1, 0), (1, 0, 0), 0.
TEST_F(RomRigidFrameTest, RigidContactJacobiansLeadTheEntries) {
    const entt::entity e = MakeRomActor(TransformRT{}, nullptr);
    ContactDetectionResult result;
    result.sampleIndices.push_back(4);
    result.positions.push_back({0, 0, 1});
    result.colliderJacDofs.emplace_back();
    ColliderJacDofs& J = result.colliderJacDofs[0];
    J.jacobian[0] = Simd<float, 4>::Set(7.0f, 8.0f, 9.0f, 0.0f);
    J.jacobian[1] = Simd<float, 4>::Set(-1.0f, -2.0f, -3.0f, 0.0f);
    // Numbers far from the slot indices, so that the renumbering shows: 40 and 41 must become 6
    // and 7.
    J.dofs[0] = 40;
    J.dofs[1] = 41;
    // Tells how many leading entries are filled; the six rigid ones bring it to 8.
    result.ndofs = 2;
    rom::AddRigidContactJacobians(registry, e, result);
    EXPECT_EQ(result.ndofs, 8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(J.dofs[size_t(k)], k);
    ExpectNear(Xyz(J.jacobian[0]), {1, 0, 0});
    ExpectNear(Xyz(J.jacobian[1]), {0, 1, 0});
    ExpectNear(Xyz(J.jacobian[2]), {0, 0, 1});
    // Rotation columns are axis x lever arm: e_x x (0, 0, 1) = (0, -1, 0).
    ExpectNear(Xyz(J.jacobian[3]), {0, -1, 0});
    ExpectNear(Xyz(J.jacobian[4]), {1, 0, 0});
    ExpectNear(Xyz(J.jacobian[5]), {0, 0, 0});
    ExpectNear(Xyz(J.jacobian[6]), {7, 8, 9});
    ExpectNear(Xyz(J.jacobian[7]), {-1, -2, -3});
}

// Against central differences of a contact's world position moved with the frame: a local point
// x0 goes to R0 (R (x0 - p) + p + t) + t0, and the six entries derive it by t and by a rotation
// increment on the left of R.
TEST_F(RomRigidFrameTest, RigidContactJacobiansAreTheFrameDerivatives) {
    const TransformRT frame{Normalize(Quaternion{0.1f, 0.4f, -0.3f, 0.85f}), {0.2f, -0.1f, 0.3f}};
    const NdArray<float, 3> p{0.5f, 0.25f, -0.5f};
    const entt::entity e = MakeRomActor(frame, &p);
    const TransformRT root{Normalize(Quaternion{-0.2f, 0.3f, 0.1f, 0.9f}), {1.0f, 2.0f, 3.0f}};
    // A root that is not the identity makes the test fail if the columns stay in the actor's local
    // axes instead of being turned to world by R0.
    registry.get<CRootTransform>(e).worldFromLocal = root;
    const NdArray<float, 3> x0{0.9f, -0.3f, 0.6f};
    // World position of x0 after a translation increment dt and a rotation vector w, both applied
    // in the actor's local axes before the root transform.
    const auto world = [&](const NdArray<float, 3>& dt, const NdArray<float, 3>& w) {
        const float angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        Quaternion delta{0, 0, 0, 1};
        // At w = 0 the division by angle would give NaN, so delta stays the identity.
        if (angle > 0) {
            // Dividing by angle also normalizes w: for w = (0.001, 0, 0), s is about 0.5 and delta
            // about (0.0005, 0, 0, 1).
            const float s = std::sin(angle / 2) / angle;
            delta = Quaternion{s * w[0], s * w[1], s * w[2], std::cos(angle / 2)};
        }
        const Quaternion R = Multiply(delta, frame.rotation);
        const NdArray<float, 3> r = Rotate(R, {x0[0] - p[0], x0[1] - p[1], x0[2] - p[2]});
        const NdArray<float, 3> local{r[0] + p[0] + frame.translation[0] + dt[0], r[1] + p[1] + frame.translation[1] + dt[1],
                                      r[2] + p[2] + frame.translation[2] + dt[2]};
        return TransformPoint(root, local);
    };
    ContactDetectionResult result;
    result.sampleIndices.push_back(0);
    // The unperturbed position is all the call learns of the contact; x0 itself is not passed, so
    // the lever arm has to come from this point and the frame.
    result.positions.push_back(world({0, 0, 0}, {0, 0, 0}));
    result.colliderJacDofs.emplace_back();
    rom::AddRigidContactJacobians(registry, e, result);
    ASSERT_EQ(result.ndofs, 6);
    // Floats between 2 and 4 are 2.4e-7 apart, which over 2h = 0.002 makes about 1.2e-4 per
    // rounding step; a much smaller h would push that noise past the 2e-3 tolerance.
    const float h = 1e-3f;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        NdArray<float, 3> step{0, 0, 0};
        // Entries 0 to 2 step dt and 3 to 5 step w along x, y, z: k = 4 turns about y by h.
        step[size_t(k % 3)] = h;
        const NdArray<float, 3> minusStep{-step[0], -step[1], -step[2]};
        const NdArray<float, 3> a = k < 3 ? world(step, {0, 0, 0}) : world({0, 0, 0}, step);
        const NdArray<float, 3> b = k < 3 ? world(minusStep, {0, 0, 0}) : world({0, 0, 0}, minusStep);
        ExpectNear(Xyz(result.colliderJacDofs[0].jacobian[size_t(k)]),
                   {(a[0] - b[0]) / (2 * h), (a[1] - b[1]) / (2 * h), (a[2] - b[2]) / (2 * h)}, 2e-3f);
    }
}

}  // namespace tavik_rom_rigid_frame_test
}  // namespace tavik
