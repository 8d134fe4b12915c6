// A rigid actor's block of the island system, the Newton updates of its pose and the gradient
// transport, against the kernels they combine, finite differences and closed forms in double.
#include <rigid/tavik_rigid_assembly.h>
#include <rigid/tavik_rigid_inertia.h>
#include <rigid/tavik_rigid_step.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#include <variant>

namespace tavik {
namespace rigid_assembly_test {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

// A body rotating and moving over one stage, with a tensor that is not isotropic.
struct Stage {
    CTimeIntegratorState integrator;
    CRigidState<TimeStep::Current> pose;
    CRigidState<TimeStep::StageStart> start;
    CRigidVel<TimeStep::StageStart> velocity;
    CRigidBodyInertia inertia;
    CExternalForces forces;
    CSceneGravity gravity;

    Stage() {
        integrator.stageStepSize = 0.01f;
        start.value.translation = {0.1f, 0.2f, -0.3f};
        start.value.rotation = Normalize(Quaternion{0.1f, -0.2f, 0.05f, 0.97f});
        pose.value.translation = {0.1f, 0.19f, -0.29f};
        pose.value.rotation = Normalize(Quaternion{0.11f, -0.19f, 0.06f, 0.97f});
        velocity.value.vcom = Simd<float, 4>::Set(0, -1, 0.5f, 0);
        velocity.value.omega = Simd<float, 4>::Set(0.3f, 1, -0.2f, 0);
        const RigidTensor I{Simd<float, 4>::Set(2, 0.1f, 0, 0), Simd<float, 4>::Set(0.1f, 3, 0.2f, 0),
                            Simd<float, 4>::Set(0, 0.2f, 4, 0)};
        inertia = CRigidBodyInertia(Simd<float, 4>::Set(0, 0, 0, 0), 0.5f, I, 1000);
        forces.dofs = {1, 4};
        forces.forces = {3, -2};
    }
    // only contact reads them; these stages have none
    entt::registry registry;
    CSimulationParams simulation;
};

CActorSnle NewBlock() {
    Dense block;
    block.Resize(6, 6);
    return CActorSnle(OwningMatrixVariant<float>(std::move(block)));
}

void Assemble(const Stage& s, const AssemblyParams& params, bool newtonEuler, CActorSnle& snle) {
    rigid::EntityAssemble(params, {}, ecs::OptionalTag<TagUseGravity>(true), ecs::OptionalTag<TagUseInertia>(true),
                          ecs::OptionalTag<TagUseNewtonEulerInertia>(newtonEuler),
                          ecs::CtxGlobal<const CSceneGravity>(&s.gravity), s.integrator, s.pose, s.start, s.velocity,
                          s.inertia, s.forces, snle, entt::null, ecs::OptionalTag<TagUseContact>(false),
                          ecs::OptionalTag<TagQueryActiveContacts>(false), ContactResponseRead(s.registry),
                          ecs::CtxGlobal<const CSimulationParams>(&s.simulation), nullptr, nullptr);
}

AssemblyParams All(int32_t gradTarget = 0) {
    AssemblyParams params;
    params.assemObj = params.assemRes = params.assemDRes = true;
    params.gradTarget = gradTarget;
    return params;
}

TEST(RigidEntityAssemble, IsTheSumOfGravityInertiaAndExternalForces) {
    const Stage s;
    for (bool newtonEuler : {false, true}) {
        CActorSnle snle = NewBlock();
        Assemble(s, All(), newtonEuler, snle);
        double objective = 0;
        NdArray<float, 6> residual{};
        NdArray<float, 6, 6> hessian{};
        if (newtonEuler)
            AddRigidBodyInertiaNewtonEuler<RigidTensor>(s.inertia.mass, s.inertia.inertia, 0.01f, s.pose.value,
                                                        s.start.value, s.velocity.value, &objective, &residual, &hessian);
        else
            AddRigidBodyInertiaFromMerit<RigidGradTarget::CurrentPose, RigidTensor>(
                s.inertia.mass, s.inertia.secondMoment, 0.01f, s.pose.value, s.start.value, s.velocity.value,
                &objective, &residual, &hessian);
        const float mg = s.inertia.mass * -9.8f;
        // gravity: potential -t·(m g), force m g
        objective -= double(s.pose.value.translation[1] * mg);
        residual[1] -= mg;
        AddRigidBodyExternalForces(s.pose.value, s.start.value, Span<const int>(s.forces.dofs.data(), 2),
                                   Span<const float>(s.forces.forces.data(), 2), &objective, &residual);
        // the same float operations in another order: a few ulps of the largest term
        EXPECT_NEAR(snle.objective, objective, 1e-6 * std::abs(objective) + 1e-9);
        ASSERT_EQ(snle.fullResidual.Rows(), 6);
        const Dense& dRes = std::get<Dense>(snle.fullDResidual);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(snle.fullResidual(i), residual[i], 1e-5f * (std::abs(residual[i]) + 1)) << i;
            for (int j = 0; j < 6; ++j) EXPECT_EQ(dRes(i, j), hessian[i][j]) << i << j;
        }
    }
}

TEST(RigidEntityAssemble, BackwardTargetsLeaveOutGravityAndForcesAndTheLastTwoOnlyEmptyTheResidual) {
    const Stage s;
    CActorSnle snle = NewBlock();
    Assemble(s, All(1), false, snle);
    NdArray<float, 6> residual{};
    AddRigidBodyInertiaFromMerit<RigidGradTarget::StageStartPose, RigidTensor>(
        s.inertia.mass, s.inertia.secondMoment, 0.01f, s.pose.value, s.start.value, s.velocity.value, nullptr,
        &residual, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(snle.fullResidual(i), residual[i]) << i;
    for (int32_t target : {3, 4}) {
        CActorSnle other = NewBlock();
        other.objective = 7;
        Assemble(s, All(target), false, other);
        EXPECT_EQ(other.fullResidual.Rows(), 0);
        EXPECT_EQ(other.objective, 7);
    }
    // an objective-only assembly still sets (not adds) the objective
    CActorSnle objectiveOnly = NewBlock();
    objectiveOnly.objective = 1e6;
    AssemblyParams params;
    params.assemObj = true;
    Assemble(s, params, false, objectiveOnly);
    EXPECT_NEAR(objectiveOnly.objective, snle.objective, 1e6);
    EXPECT_NE(objectiveOnly.objective, 1e6);
}

TEST(RigidEntityAssemble, ProjectionKeepsPositiveBlocksAndClampsTheOthers) {
    struct Case {
        float h[3][3];
        float minEigenvalue;  // of the added block
    };
    const Case cases[] = {
        {{{2, 0.5f, 0}, {0.5f, 3, 0}, {0, 0, 1}}, 0.8f},
        {{{-1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, 1.1920929e-7f},
        {{{1, 2, 0}, {2, 1, 0}, {0, 0, 1}}, 1.1920929e-7f},
    };
    for (const Case& c : cases) {
        NdArray<float, 6, 6> block{};
        block[0][0] = 5;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) block[3 + i][3 + j] = c.h[i][j];
        NdArray<float, 6, 6> out{};
        rigid::AddProjectedRotationalBlock(block, out);
        EXPECT_EQ(out[0][0], 5);
        // the result is symmetric and its smallest eigenvalue is the clamp (or the block's own)
        double a[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                a[i][j] = out[3 + i][3 + j];
                EXPECT_NEAR(out[3 + i][3 + j], out[3 + j][3 + i], 1e-6);
            }
        // positive definite iff the leading minors are, with the clamp as the floor
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        // a clamped eigenvalue of 2^-23 makes the determinant about that small, with float rounding
        // of the same size from the reconstruction
        EXPECT_GE(det, -1e-5);
        EXPECT_GE(a[0][0], 0);
        if (c.h[0][0] == -1) {
            // diagonal: the negative entry becomes the clamp, the others stay
            EXPECT_NEAR(a[0][0], 1.1920929e-7, 1e-6);
            EXPECT_NEAR(a[1][1], 2, 1e-6);
            EXPECT_NEAR(a[2][2], 3, 1e-6);
        }
        if (c.minEigenvalue > 0.5f) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_EQ(out[3 + i][3 + j], c.h[i][j]);
        }
    }
}

// A body of the lane table: stage k of a spread of rotations (up to some 3 rad from the stage
// start, where the merit Hessian's rotational block stops being positive), spins, symmetric
// velocity parts, products of inertia, step sizes, far-out positions, bodies about at rest, gravity
// and loads.
void VaryStage(int k, Stage& s) {
    const float f = float(k);
    s.integrator.stageStepSize = k % 2 == 0 ? 0.01f : 1.0f / 240;
    const float far = k % 4 == 3 ? 300.0f : 0.0f;
    s.start.value.translation = {0.1f * f + far, 0.2f - 0.05f * f, -0.3f};
    s.start.value.rotation = Normalize(Quaternion{0.1f * f, -0.2f, 0.05f + 0.03f * f, 0.97f});
    s.pose.value.translation = {s.start.value.translation[0] + 0.01f * f, 0.19f, -0.29f - 0.002f * f};
    const float turn = 0.3f * f;  // rad
    s.pose.value.rotation =
        Normalize(Multiply(Quaternion{std::sin(turn / 2) * 0.6f, std::sin(turn / 2) * 0.8f, 0, std::cos(turn / 2)},
                           s.start.value.rotation));
    s.velocity.value.vcom = Simd<float, 4>::Set(0.2f * f, -1, 0.5f, 0);
    // about at rest at the origin: an inertia term far smaller than the pull it is added to, and a
    // rounding floor of the translation no larger
    if (k % 4 == 1) {
        s.velocity.value.vcom = Simd<float, 4>::Set(0, 0, 0, 0);
        for (int i = 0; i < 3; ++i) {
            s.start.value.translation[i] = 0;
            s.pose.value.translation[i] = 1e-7f * float(i + 1) * (1 + 0.37f * f);
        }
    }
    s.velocity.value.omega = Simd<float, 4>::Set(0.3f, 1 - 0.4f * f, -0.2f * f, 0);
    s.velocity.value.vsym[0] = Simd<float, 4>::Set(0.01f * f, 0.02f, -0.01f, 0);
    s.velocity.value.vsym[1] = Simd<float, 4>::Set(0.005f, -0.003f * f, 0.002f, 0);
    const float p = 0.05f * f;
    const RigidTensor I{Simd<float, 4>::Set(2, p, 0, 0), Simd<float, 4>::Set(p, 3, 0.2f, 0),
                        Simd<float, 4>::Set(0, 0.2f, 4 + f, 0)};
    s.inertia = CRigidBodyInertia(Simd<float, 4>::Set(0, 0, 0, 0), 0.5f + 0.1f * f, I, 1000);
    s.forces.dofs.clear();
    s.forces.forces.clear();
    if (k % 3 == 1) s.forces.dofs = {1, 4}, s.forces.forces = {3, -2};
    if (k % 3 == 2) s.forces.dofs = {2, 2, 5}, s.forces.forces = {1, -4, 0.5f};
}

// Eight bodies at a time take the residual, its magnitudes and the projected derivative, together
// or alone, from the lanes with the bits of the scalar assembly, in batches of every size (a last
// body alone takes the scalar one); a Newton-Euler body among them keeps its own terms.
TEST(RigidAssembleBodies, TheLanesGiveTheScalarAssemblysBits) {
    const int kBodies = 19;
    std::vector<Stage> stages(kBodies);
    for (int k = 0; k < kBodies; ++k) {
        VaryStage(k, stages[size_t(k)]);
        // along every axis, so that each translational entry adds a pull to its inertia term
        stages[size_t(k)].gravity.gravity = {1.3f, -9.8f, 0.7f};
    }
    AssemblyParams residual;
    residual.assemRes = true;
    AssemblyParams both = residual;
    both.assemDRes = true;
    both.psdProjection = true;
    AssemblyParams derivative = both;
    derivative.assemRes = false;
    bool projected = false;  // some body's rotational block was not positive
    // one gather for all: its batches are refilled where they are, more or fewer than before
    rigid::AssemblyGather gather;
    for (const AssemblyParams& params : {residual, both, derivative}) {
        for (int count : {1, 2, 7, 8, 9, 11, 16, kBodies}) {
            SCOPED_TRACE(testing::Message() << "bodies " << count << " residual " << params.assemRes
                                            << " derivative " << params.assemDRes);
            std::vector<CActorSnle> scalar;
            for (int k = 0; k < count; ++k) scalar.push_back(NewBlock());
            entt::registry registry;
            registry.ctx().emplace<CSceneGravity>(stages[0].gravity);
            registry.ctx().emplace<CSimulationParams>();
            std::vector<entt::entity> bodies;
            for (int k = 0; k < count; ++k) {
                const Stage& s = stages[size_t(k)];
                const bool gravity = k % 5 != 4, newtonEuler = k == 5;
                const entt::entity e = registry.create();
                bodies.push_back(e);
                registry.emplace<TagRigidActor>(e);
                registry.emplace<TagUseInertia>(e);
                if (gravity) registry.emplace<TagUseGravity>(e);
                if (newtonEuler) registry.emplace<TagUseNewtonEulerInertia>(e);
                registry.emplace<CTimeIntegratorState>(e).stageStepSize = s.integrator.stageStepSize;
                registry.emplace<CRigidState<TimeStep::Current>>(e, s.pose);
                registry.emplace<CRigidState<TimeStep::StageStart>>(e, s.start);
                registry.emplace<CRigidVel<TimeStep::StageStart>>(e, s.velocity);
                registry.emplace<CRigidBodyInertia>(e, s.inertia);
                CExternalForces& forces = registry.emplace<CExternalForces>(e);
                forces.dofs = s.forces.dofs;
                forces.forces = s.forces.forces;
                registry.emplace<CActorSnle>(e, NewBlock());
                rigid::EntityAssemble(
                    params, {}, ecs::OptionalTag<TagUseGravity>(gravity), ecs::OptionalTag<TagUseInertia>(true),
                    ecs::OptionalTag<TagUseNewtonEulerInertia>(newtonEuler),
                    ecs::CtxGlobal<const CSceneGravity>(&s.gravity), s.integrator, s.pose, s.start, s.velocity,
                    s.inertia, s.forces, scalar[size_t(k)], entt::null, ecs::OptionalTag<TagUseContact>(false),
                    ecs::OptionalTag<TagQueryActiveContacts>(false), ContactResponseRead(s.registry),
                    ecs::CtxGlobal<const CSimulationParams>(&s.simulation), nullptr, nullptr);
            }
            rigid::GatherAssemblyInputs(registry, Span<const entt::entity>(bodies), gather);
            ASSERT_EQ(gather.inputs.size(), size_t(count));
            // every body but the Newton-Euler one in lanes, a last one left alone
            const int inLanes = count - (count > 5 ? 1 : 0);
            ASSERT_EQ(gather.batches.size(), size_t(inLanes / 8 + (inLanes % 8 > 1 ? 1 : 0)));
            ASSERT_TRUE(rigid::AssembleBodies(params, registry, gather));
            for (int k = 0; k < count; ++k) {
                SCOPED_TRACE(testing::Message() << "body " << k);
                const CActorSnle& a = registry.get<CActorSnle>(bodies[size_t(k)]);
                const CActorSnle& b = scalar[size_t(k)];
                if (params.assemRes) {
                    ASSERT_EQ(a.fullResidual.Rows(), 6);
                    ASSERT_EQ(a.fullResidualMagnitude.Rows(), 6);
                }
                for (int i = 0; i < 6 && params.assemRes; ++i) {
                    EXPECT_EQ(std::bit_cast<uint32_t>(a.fullResidual(i)), std::bit_cast<uint32_t>(b.fullResidual(i)))
                        << i;
                    EXPECT_EQ(std::bit_cast<uint32_t>(a.fullResidualMagnitude(i)),
                              std::bit_cast<uint32_t>(b.fullResidualMagnitude(i)))
                        << i;
                }
                if (!params.assemDRes) continue;
                const Dense& da = std::get<Dense>(a.fullDResidual);
                const Dense& db = std::get<Dense>(b.fullDResidual);
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j)
                        EXPECT_EQ(std::bit_cast<uint32_t>(da(i, j)), std::bit_cast<uint32_t>(db(i, j))) << i << j;
                // the block before projection, to know the clamp was met
                AssemblyParams raw = params;
                raw.psdProjection = false;
                CActorSnle unprojected = NewBlock();
                const Stage& s = stages[size_t(k)];
                rigid::EntityAssemble(
                    raw, {}, ecs::OptionalTag<TagUseGravity>(true), ecs::OptionalTag<TagUseInertia>(true),
                    ecs::OptionalTag<TagUseNewtonEulerInertia>(false), ecs::CtxGlobal<const CSceneGravity>(&s.gravity),
                    s.integrator, s.pose, s.start, s.velocity, s.inertia, s.forces, unprojected, entt::null,
                    ecs::OptionalTag<TagUseContact>(false), ecs::OptionalTag<TagQueryActiveContacts>(false),
                    ContactResponseRead(s.registry), ecs::CtxGlobal<const CSimulationParams>(&s.simulation), nullptr,
                    nullptr);
                const Dense& u = std::get<Dense>(unprojected.fullDResidual);
                if (k != 5 && u(3, 3) != db(3, 3)) projected = true;
            }
        }
    }
    EXPECT_TRUE(projected);
}

// A batch of `count` bodies: each row's lanes from `count` on take its lane 0 bit for bit (a signed
// zero and a NaN's payload too), the lanes before keep theirs, and no row past the last is touched.
TEST(RigidLanes, SpareLanesRepeatTheFirstLaneOfEachRow) {
    using rigid::lanes::kLanes;
    constexpr int kRows = 4;
    const float nan = std::bit_cast<float>(0x7fc01234u);
    for (int count = 1; count < kLanes; ++count) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        alignas(32) float rows[kRows + 1][kLanes];
        for (int r = 0; r <= kRows; ++r)
            for (int lane = 0; lane < kLanes; ++lane) rows[r][lane] = float(10 * r + lane) + 0.5f;
        rows[1][0] = -0.0f;
        rows[2][0] = nan;
        float before[kRows + 1][kLanes];
        std::memcpy(before, rows, sizeof rows);
        rigid::lanes::RepeatFirstLane(count, &rows[0][0], kRows);
        for (int r = 0; r <= kRows; ++r)
            for (int lane = 0; lane < kLanes; ++lane) {
                const float expected = r < kRows && lane >= count ? before[r][0] : before[r][lane];
                EXPECT_EQ(std::bit_cast<uint32_t>(rows[r][lane]), std::bit_cast<uint32_t>(expected))
                    << r << " " << lane;
            }
    }
}

// A turn past a right angle wraps the rotation vector to any orientation at all: an increment that
// turns further is shortened, its move with its turn, to a right angle about its own axis.
TEST(RigidPostNewIncrement, AppliesTheRotationOnTheLeftHeldToARightAngleAndKeepsDirichletEntries) {
    CRigidBodyInertia inertia(Simd<float, 4>::Set(0.1f, 0, 0, 0), 1, RigidTensor{}, 1000);
    const float solution[7] = {1, 2, 3, 0, 0, 0, 1};
    CDofOffset offset;
    CDirichletBC<float> dirichlet;
    struct Case {
        float phi[3];
    };
    for (const Case& c : {Case{{0, 0, 0.5f}}, Case{{1e-10f, 0, 0}}, Case{{0.3f, -0.4f, 0.2f}}, Case{{0, 1.5f, 0}},
                          Case{{0, -1.6f, 0}}, Case{{3, 4, 0}}, Case{{0, 0, 1.8e6f}}}) {
        SCOPED_TRACE(testing::Message() << c.phi[0] << " " << c.phi[1] << " " << c.phi[2]);
        const float increment[6] = {0.5f, 0, 0, c.phi[0], c.phi[1], c.phi[2]};
        CRigidState<TimeStep::Current> pose;
        CRootTransform root;
        CRigidRoundedMove rounded;
        rigid::EntityPostNewIncrement(rigid::ConstPoseView(solution, 7), rigid::ConstPoseView(increment, 6), {}, {},
                                      offset, inertia, dirichlet, pose, root, rounded);
        const double theta = std::sqrt(double(c.phi[0]) * c.phi[0] + double(c.phi[1]) * c.phi[1] + double(c.phi[2]) * c.phi[2]);
        const double scale = std::min(1.0, 1.5707963267948966 / theta), turn = scale * theta;
        // q = exp(scale φ) for q_old = identity
        const double s = theta > 1e-9 ? std::sin(turn / 2) / theta : 0.5;
        EXPECT_NEAR(pose.value.rotation.x, s * c.phi[0], 1e-7);
        EXPECT_NEAR(pose.value.rotation.y, s * c.phi[1], 1e-7);
        EXPECT_NEAR(pose.value.rotation.z, s * c.phi[2], 1e-7);
        EXPECT_NEAR(pose.value.rotation.w, std::cos(turn / 2), 1e-7);
        // a whole increment moves the body exactly; a shortened one by its share
        if (scale == 1)
            EXPECT_EQ(pose.value.translation[0], 1.5f);
        else
            EXPECT_NEAR(pose.value.translation[0], 1 + 0.5 * scale, 1e-7);
        // the frame is the centre of mass less R c
        const NdArray<float, 3> rc = Rotate(pose.value.rotation, NdArray<float, 3>{0.1f, 0, 0});
        EXPECT_NEAR(root.worldFromLocal.translation[1], 2 - rc[1], 1e-6);
    }
    dirichlet.poseIndices.emplace_back(0);
    dirichlet.poseValues.emplace_back(-7.0f);
    // z moves by less than half a float unit of 3: its pose stays, and the move is kept whole
    const float increment[6] = {0.5f, 0.5f, 1e-8f, 0, 0, 0};
    CRigidState<TimeStep::Current> pose;
    CRootTransform root;
    CRigidRoundedMove rounded;
    rounded.lost = {1, 1, 1};
    rigid::EntityPostNewIncrement(rigid::ConstPoseView(solution, 7), rigid::ConstPoseView(increment, 6), {}, {}, offset,
                                  inertia, dirichlet, pose, root, rounded);
    EXPECT_EQ(pose.value.translation[0], -7);
    // the entry the condition set lost nothing of the move, the others what rounding left out
    EXPECT_EQ(rounded.lost[0], 0.0f);
    EXPECT_EQ(rounded.lost[1], 0.0f);
    EXPECT_EQ(rounded.lost[2], 1e-8f);
    EXPECT_EQ(pose.value.translation[1], 2.5f);
    EXPECT_EQ(pose.value.translation[2], 3.0f);
    EXPECT_NEAR(root.worldFromLocal.translation[0], -7.1f, 1e-6);
}

TEST(RigidTransportGradient, MultipliesTheRotationalGradientByTheLeftJacobian) {
    const float input[6] = {9, 9, 9, 0.3f, -0.5f, 0.8f};
    float gradient[6] = {1, 2, 3, 0.7f, -1.3f, 2.1f};
    rigid::TransportGradient(rigid::ConstPoseView(input, 6), rigid::PoseView(gradient, 6), CDofOffset{});
    // J(φ) = I + (1 - cos θ)/θ² [φ]x + (θ - sin θ)/θ³ [φ]x²
    const double p[3] = {0.3, -0.5, 0.8};
    const double t = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double K[3][3] = {{0, -p[2], p[1]}, {p[2], 0, -p[0]}, {-p[1], p[0], 0}};
    double J[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double k2 = 0;
            for (int k = 0; k < 3; ++k) k2 += K[i][k] * K[k][j];
            J[i][j] = (i == j) + (1 - std::cos(t)) / (t * t) * K[i][j] + (t - std::sin(t)) / (t * t * t) * k2;
        }
    const double g[3] = {0.7, -1.3, 2.1};
    for (int j = 0; j < 3; ++j) {
        const double expected = g[0] * J[0][j] + g[1] * J[1][j] + g[2] * J[2][j];
        EXPECT_NEAR(gradient[3 + j], expected, 1e-5) << j;
    }
    EXPECT_EQ(gradient[0], 1);
    EXPECT_EQ(gradient[2], 3);
}

}  // namespace rigid_assembly_test
}  // namespace tavik
