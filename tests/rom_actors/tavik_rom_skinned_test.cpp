// Soft skinned actors whose soft part is a reduced-order actor: a blended skin over a part sampled
// on a few elements reads what it reads over the same part unsampled, and the part changes its
// mode count between steps.
#include <gtest/gtest.h>

#include "physics/skinned/soft_skinned_scenes.h"

#include <articulated/tavik_articulated_skin.h>
#include <ecs/tavik_ecs_invoker.h>
#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <rom/tavik_soft_rom_linear_displacement.h>
#include <skinned/tavik_blended.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <world/tavik_simulation.h>
#include <world/tavik_skinned_components.h>

#include <tavik_core/solvers/actor_snle.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_rom_skinned_test {

using articulated::compound::CArticulatedSkinningData;

class RomSkinned : public test::SoftSkinnedSceneFixture {
protected:
    // The forearm arm whose part runs on `rom` settings.
    Actor* CreateArm(const SoftSkinnedActorParams& params, const experimental::RomParams& rom, Error& error) {
        experimental::ExperimentalSoftSkinnedActorParams experimental;
        experimental::ExperimentalSoftActorParams part;
        part.rom = rom;
        experimental.softParams.push_back(part);
        return experimental::CreateSoftSkinnedActor(scene, params, experimental, error);
    }
    entt::entity PartOf(const Actor* skeleton) {
        Error error;
        const Span<const ActorHandle> parts = skeleton->GetNestedSoftActors(error);
        EXPECT_EQ(parts.size(), 1u);
        return Entity(parts[0]);
    }
};

// The one-cell forearm's part, all of whose nodes lie on its boundary, sampled on its first
// tetrahedron: creation adds to the sampled faces the faces that hold the nodes the skin blends
// from, so that the part refreshes them in every Newton iterate. After a new pose and amplitudes,
// the skin's blended displacement and its skeleton Jacobian equal those over the unsampled part.
TEST_F(RomSkinned, BlendedSkinOverASampledPartReadsWhatItReadsUnsampled) {
    scene->SetGravity({0, 0, 0});
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false);
    const SoftSkinnedActorParams params = BlendedArm(body, test::BlendedSkin(*body, "flesh", 0.7f, true, 0));
    experimental::RomParams rom;
    rom.romSource = "polynomial_crom_order_1";
    Error error;
    Actor* full = CreateArm(params, rom, error);
    ASSERT_NE(full, nullptr) << error.message;
    experimental::SampleMeshInitFromSpecificVolumeElements first;
    first.volumeElements.push_back(0);
    rom.hyperReductionParams = experimental::HyperReductionParams{first, std::nullopt};
    Actor* sampled = CreateArm(params, rom, error);
    ASSERT_NE(sampled, nullptr) << error.message;

    entt::registry& reg = Registry();
    const entt::entity part = PartOf(sampled);
    const int numNodes = body->_mesh->GetNumNodes();
    ASSERT_EQ(reg.get<CActiveVolumeElements>(part)._uniqueNodes.size(), 4u);
    std::vector<int> active(reg.get<CActiveUniqueNodes>(part)._nodes.begin(), reg.get<CActiveUniqueNodes>(part)._nodes.end());
    std::sort(active.begin(), active.end());
    std::vector<int> every(static_cast<size_t>(numNodes));
    for (int k = 0; k < numNodes; ++k) every[size_t(k)] = k;
    EXPECT_EQ(active, every);
    // the first tetrahedron's own faces stay active
    const CActiveBoundaryFaces& faces = reg.get<CActiveBoundaryFaces>(part);
    for (int f = 0; f < isize(faces._isActive); ++f) {
        if (reg.get<CTetrahedralMesh>(part).mesh->GetBoundaryFaces()[size_t(f)].element == 0) {
            EXPECT_TRUE(faces._isActive[size_t(f)]) << f;
        }
    }

    // one Newton iterate of both arms at a turned elbow and deformed parts
    const float angle = 0.3f;
    for (Actor* arm : {full, sampled}) {
        arm->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const entt::entity e = PartOf(arm);
        auto& q = reg.get<CRomModeAmplitudes>(e).value;
        for (int j = 0; j < q.Rows(); ++j) q(j) = 0.01f * float(j % 5) - 0.02f;
        ASSERT_TRUE(ecs::TryInvokeOnEntity(&rom::linear::ResolveDisplacementAndJacobian<false>, reg, e));
        const entt::entity skin = Entity(arm->GetHandle());
        skinned::UpdateDerivedStatePipeline(reg, Span<const entt::entity>(&e, 1));
        skinned::UpdateJacobiansPipeline(reg, Span<const entt::entity>(&e, 1));
        blended::UpdateDerivedStatePipeline(reg, Span<const entt::entity>(&skin, 1));
        blended::UpdateJacobiansPipeline(reg, Span<const entt::entity>(&skin, 1));
    }
    const entt::entity a = Entity(full->GetHandle()), b = Entity(sampled->GetHandle());
    const auto& sa = reg.get<CSkinnedDisplacement<TimeStep::Current>>(a).value;
    const auto& sb = reg.get<CSkinnedDisplacement<TimeStep::Current>>(b).value;
    ASSERT_EQ(sa.Rows(), sb.Rows());
    float moved = 0;
    for (int i = 0; i < sa.Rows(); ++i) {
        EXPECT_FLOAT_EQ(sb(i), sa(i)) << i;
        moved = std::max(moved, std::abs(sa(i)));
    }
    EXPECT_GT(moved, 0.01f) << "the skin should follow the turned, deformed part";
    const auto& Ja = reg.get<CArticulatedSkinningData>(a).value.dJoints;
    const auto& Jb = reg.get<CArticulatedSkinningData>(b).value.dJoints;
    ASSERT_EQ(Ja.Rows(), Jb.Rows());
    ASSERT_EQ(Ja.Cols(), Jb.Cols());
    for (int i = 0; i < Ja.Rows(); ++i)
        for (int j = 0; j < Ja.Cols(); ++j) EXPECT_FLOAT_EQ(Jb(i, j), Ja(i, j)) << i << ", " << j;
}

// A part whose contact-force adaptivity stages three candidate modes after its twelve affine ones,
// then none: each change of its mode count resizes J_s, the coupling blocks and their scratch with
// the reduced-order blocks, and the arm steps on, converged, its part following the turning elbow.
TEST_F(RomSkinned, ModeCountChangeOfThePartResizesTheSkinnedBlocksAndStepsOn) {
    scene->SetGravity({0, 0, 0});
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
    SoftSkinnedActorParams params = Forearm(body, true);
    params.hasGravity = true;
    params.hasInertia = true;
    experimental::RomParams rom;
    rom.romSource = "polynomial_crom_order_1";
    experimental::ContactForceInformedRomAdaptivityParams adaptivity;
    adaptivity.numAdaptiveBasis = 3;
    adaptivity.candidateBasisSource = "polynomial_crom_order_2";
    rom.adaptivityParams = adaptivity;
    Error error;
    Actor* arm = CreateArm(params, rom, error);
    ASSERT_NE(arm, nullptr) << error.message;
    entt::registry& reg = Registry();
    const entt::entity part = PartOf(arm);
    const int nq = reg.get<CActorDofInfo>(Entity(arm->GetHandle())).dofsSize;
    const int rows = 3 * body->_mesh->GetNumNodes();
    const int sizes[] = {12, 15, 15, 12, 15};
    float previousY = 0;
    for (size_t step = 0; step < std::size(sizes); ++step) {
        SCOPED_TRACE(step);
        // the elbow turned further before each step: the part's posed inertia pulls on it
        const float angle = 0.1f * float(step + 1);
        arm->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        auto& forces = reg.get<CQueryNodeContactForces>(part).forces;
        forces.clear();
        if (sizes[step] == 15) forces.push_back(NodeContactForce{20, {0, -2.0f, 0}});
        scene->Step(0.01);
        const int r = sizes[step];
        EXPECT_EQ(reg.get<CActorDofInfo>(part).dofsSize, r);
        const CSoftSkinnedJacobianDynamic& Js = reg.get<CSoftSkinnedJacobianDynamic>(part);
        EXPECT_EQ(Js.Rows(), rows);
        EXPECT_EQ(Js.Cols(), r);
        EXPECT_EQ(reg.get<CSoftSkinnedAssemblyScratchMemory>(part).hJs.Cols(), r);
        const CSkinnedInteractionSnle& coupling = reg.get<CSkinnedInteractionSnle>(part);
        ASSERT_EQ(coupling.residuals.size(), 2u);
        EXPECT_EQ(coupling.residuals[0].second.Rows(), r);
        ASSERT_EQ(coupling.dresiduals.size(), 2u);
        using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[0].matrix).Rows(), r);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[0].matrix).Cols(), nq);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[1].matrix).Rows(), nq);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[1].matrix).Cols(), r);
        EXPECT_EQ(arm->GetConvergenceStatus(), ConvergenceStatus::Converged);
        // the far end of the part rises with the forearm
        const int far = body->_mesh->GetNumNodes() - 1;
        const float y = body->_mesh->GetCoordinates()[size_t(far)][1] +
                        reg.get<skinned::SkinnedDisplacement<TimeStep::Current>>(part).value(3 * far + 1);
        EXPECT_GT(y, previousY);
        previousY = y;
    }
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
}

// A part that leaves its reduced model for two steps and comes back: each mode's J_s takes that
// mode's form (block-diagonal 3N x 3 in full order, dense 3N x r in reduced order) and size, the
// coupling blocks follow, and the full-order J_s is the derivative of the skinned positions by the
// unposed ones (central differences of the skinning at the turned elbow).
TEST_F(RomSkinned, SwitchToFullOrderAndBackGivesJsOfTheNewMode) {
    scene->SetGravity({0, 0, 0});
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
    SoftSkinnedActorParams params = Forearm(body, true);
    params.hasGravity = true;
    params.hasInertia = true;
    experimental::RomParams rom;
    rom.romSource = "polynomial_crom_order_1";
    rom.romFomSwitchingParams = experimental::RomFomSwitchingTestOnlyParams{2, 4};
    Error error;
    Actor* arm = CreateArm(params, rom, error);
    ASSERT_NE(arm, nullptr) << error.message;
    entt::registry& reg = Registry();
    const entt::entity part = PartOf(arm);
    const int numNodes = body->_mesh->GetNumNodes();
    const int rows = 3 * numNodes;
    const int nq = reg.get<CActorDofInfo>(Entity(arm->GetHandle())).dofsSize;
    const int r = reg.get<CRomCommonProperties>(part).properties.numDofs;
    using Unposed = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>;
    using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    int fullOrderSteps = 0, reducedSteps = 0;
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        const float angle = 0.1f * float(step + 1);
        arm->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->Step(0.01);
        EXPECT_EQ(arm->GetConvergenceStatus(), ConvergenceStatus::Converged);
        const bool reduced = reg.all_of<TagRomActor>(part);
        (reduced ? reducedSteps : fullOrderSteps) += 1;
        const int columns = reduced ? r : rows;
        const CSoftSkinnedJacobianDynamic& Js = reg.get<CSoftSkinnedJacobianDynamic>(part);
        EXPECT_EQ(Js.IsBlockDiagonal(), !reduced);
        EXPECT_EQ(Js.Rows(), rows);
        EXPECT_EQ(Js.Cols(), columns);
        const CSkinnedInteractionSnle& coupling = reg.get<CSkinnedInteractionSnle>(part);
        ASSERT_EQ(coupling.residuals.size(), 2u);
        EXPECT_EQ(coupling.residuals[0].second.Rows(), columns);
        ASSERT_EQ(coupling.dresiduals.size(), 2u);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[0].matrix).Rows(), columns);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[1].matrix).Cols(), columns);
        EXPECT_EQ(std::get<Dense>(coupling.dresiduals[1].matrix).Rows(), nq);
        if (reduced) continue;

        // J_s at the state the step ended in, against central differences of s by u
        const Span<const entt::entity> one(&part, 1);
        skinned::UpdateDerivedStatePipeline(reg, one);
        skinned::UpdateJacobiansPipeline(reg, one);
        const auto& B = reg.get<CSoftSkinnedJacobianDynamic>(part).BlockDiag();
        auto& u = reg.get<Unposed>(part).value;
        const auto& s = reg.get<skinned::SkinnedDisplacement<TimeStep::Current>>(part).value;
        constexpr float h = 1e-3f;
        for (const int k : {3 * (numNodes - 1), 3 * (numNodes / 2) + 1, 3 * (numNodes - 1) + 2}) {
            const float kept = u(k);
            u(k) = kept + h;
            skinned::ResolveWholeMesh(reg, part);
            std::vector<float> plus(s.data(), s.data() + rows);
            u(k) = kept - h;
            skinned::ResolveWholeMesh(reg, part);
            u(k) = kept;
            const int m = k / 3;
            for (int i = 0; i < rows; ++i) {
                const float difference = (plus[size_t(i)] - s(i)) / (2 * h);
                const float analytic = i / 3 == m ? B(i, k % 3) : 0.0f;
                EXPECT_NEAR(analytic, difference, 2e-3f) << "row " << i << ", column " << k;
            }
        }
        skinned::ResolveWholeMesh(reg, part);
    }
    EXPECT_EQ(fullOrderSteps, 2);
    EXPECT_EQ(reducedSteps, 4);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
}

// Posed terms are projected onto a part's modes as a whole: a part projected element by element is
// refused with them, and nothing of the arm is left; without posed terms it is taken.
TEST_F(RomSkinned, ElementLevelProjectionWithPosedTermsIsRefused) {
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false);
    experimental::RomParams rom;
    rom.romSource = "polynomial_crom_order_1";
    struct Case {
        const char* name;
        experimental::RomProjectionStrategy strategy;
        bool posed;
        const char* message;  // null: created
    };
    const Case cases[] = {
        {"element level, posed", experimental::RomProjectionStrategy::ElementLevelProjection, true,
         "The dedicated assembly logic for soft skinned actors requires actor-level projection for ROMs."},
        {"element level, unposed only", experimental::RomProjectionStrategy::ElementLevelProjection, false, nullptr},
        {"actor level, posed", experimental::RomProjectionStrategy::ActorLevelProjection, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoftSkinnedActorParams params = Forearm(body, true);
        params.hasGravity = c.posed;
        params.hasInertia = c.posed;
        rom.romProjectionStrategy = c.strategy;
        const int before = scene->GetNumActors();
        Error error;
        Actor* arm = CreateArm(params, rom, error);
        if (c.message == nullptr) {
            EXPECT_NE(arm, nullptr) << error.message;
            if (arm != nullptr) scene->DestroyActor(arm->GetHandle());
            continue;
        }
        EXPECT_EQ(arm, nullptr);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetNumActors(), before);
    }
}

}  // namespace tavik_rom_skinned_test
}  // namespace tavik
