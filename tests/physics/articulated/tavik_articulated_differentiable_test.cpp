// Articulated actors in a differentiable scene: their containers, and the four maps of the
// backward pass checked against finite differences of the links' frames and closed forms, on
// chains of free, spherical, revolute and prismatic joints. The accumulators are filled by hand.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_differentiable.h>
#include <articulated/tavik_articulated_skin.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_assembly.h>
#include <constraint/tavik_constraint_target.h>
#include <constraint/tavik_constraint_scatter.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_island.h>
#include <world/tavik_differentiable_components.h>

#include <tavik/constraint.h>
#include <tavik/pose_controller_params.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavik {
namespace tavik_articulated_differentiable_test {

using Vec = std::vector<float>;

Eigen::Quaterniond ToEigen(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// The world rotation vector that turns `from` into `to` on the left.
Eigen::Vector3d LeftIncrement(const Quaternion& from, const Quaternion& to) {
    Eigen::Quaterniond d = ToEigen(to) * ToEigen(from).conjugate();
    if (d.w() < 0) d.coeffs() = -d.coeffs();
    const Eigen::AngleAxisd aa(d.normalized());
    return aa.angle() * aa.axis();
}

Eigen::Matrix3d Hat(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}

// The left Jacobian of SO(3) in closed form.
Eigen::Matrix3d LeftJacobian(const Eigen::Vector3d& v) {
    const double t = v.norm();
    const Eigen::Matrix3d K = Hat(v);
    return Eigen::Matrix3d::Identity() + (1 - std::cos(t)) / (t * t) * K + (t - std::sin(t)) / (t * t * t) * K * K;
}

Quaternion FromRotationVector(const float* v) {
    const Eigen::Vector3d r(v[0], v[1], v[2]);
    const double t = r.norm();
    const Eigen::Quaterniond q(t > 0 ? Eigen::AngleAxisd(t, r / t) : Eigen::AngleAxisd(0, Eigen::Vector3d::UnitX()));
    return Quaternion{float(q.x()), float(q.y()), float(q.z()), float(q.w())};
}

// Where each Free or Spherical joint's rotation triple sits in the DoF layout.
std::vector<size_t> RotationTriples(const std::vector<ArticulatedJointType>& types) {
    std::vector<size_t> starts;
    size_t offset = 0;
    for (const ArticulatedJointType type : types) {
        if (type == ArticulatedJointType::Free) starts.push_back(offset + 3), offset += 6;
        if (type == ArticulatedJointType::Spherical) starts.push_back(offset), offset += 3;
        if (type == ArticulatedJointType::Revolute || type == ArticulatedJointType::Prismatic) offset += 1;
    }
    return starts;
}

class DifferentiableArticulated : public test::ArticulatedSceneFixture {
protected:
    void SetUp() override {
        ArticulatedSceneFixture::SetUp();
        Registry().ctx().emplace<TagDifferentiableScene>();
    }

    struct ChainCase {
        const char* name;
        std::vector<ArticulatedJointType> types;  // joint i hangs from link i - 1
        Vec pose;                                 // DoF layout
    };
    static std::vector<ChainCase> Chains() {
        using T = ArticulatedJointType;
        return {{"free root, spherical, revolute, prismatic",
                 {T::Free, T::Spherical, T::Revolute, T::Prismatic},
                 {0.2f, -0.1f, 0.3f, 0.4f, -0.3f, 0.5f, 0.3f, -0.8f, 1.1f, 0.7f, 0.25f}},
                {"hard root, revolute, prismatic, spherical",
                 {T::Hard, T::Revolute, T::Prismatic, T::Spherical},
                 {-0.6f, 0.3f, 0.9f, 0.2f, -0.5f}}};
    }
    Actor* Build(const ChainCase& chain) {
        ArticulatedActorParams params;
        const NdArray<float, 3> axes[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        for (size_t i = 0; i < chain.types.size(); ++i)
            AddLink(params, chain.types[i], int(i) - 1, i == 0 ? NdArray<float, 3>{0, 0, 0} : NdArray<float, 3>{0.6f, -0.8f, 0.3f},
                    true, axes[i % 3]);
        Actor* actor = Create(params);
        if (actor == nullptr) return nullptr;
        Place(actor, chain.pose);
        return actor;
    }
    void Place(Actor* actor, const Vec& pose) {
        Error error;
        actor->SetArticulatedPoseFromJoints(pose, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    std::vector<TransformRT> LinkFrames(const Actor* actor) {
        std::vector<TransformRT> frames(Links(actor).actors.size());
        Error error;
        actor->GetLinkTransforms(frames, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return frames;
    }
    // d/dδ of Σ_l w_l · (t_l, φ_l) at `pose` moved by the Lie delta δ, by central differences:
    // t_l the link frame's origin, φ_l its world rotation increment. What Jᵀ w must give.
    std::vector<double> LinkGradient(Actor* actor, const Vec& pose, const std::vector<double>& w) {
        const std::vector<TransformRT> base = LinkFrames(actor);
        const size_t n = pose.size();
        const float h = 1e-3f;
        std::vector<double> out(n);
        for (size_t i = 0; i < n; ++i) {
            double sides[2];
            for (int s = 0; s < 2; ++s) {
                Vec delta(n, 0.0f), moved(n);
                delta[i] = s == 0 ? h : -h;
                Error error;
                actor->AddArticulatedPoseLieDelta(pose, delta, moved, error);
                Place(actor, moved);
                const std::vector<TransformRT> frames = LinkFrames(actor);
                double loss = 0;
                for (size_t l = 0; l < frames.size(); ++l) {
                    const Eigen::Vector3d phi = LeftIncrement(base[l].rotation, frames[l].rotation);
                    for (int k = 0; k < 3; ++k)
                        loss += w[6 * l + size_t(k)] * frames[l].translation[size_t(k)] + w[6 * l + 3 + size_t(k)] * phi[k];
                }
                sides[s] = loss;
            }
            out[i] = (sides[0] - sides[1]) / (2.0 * double(h));
        }
        Place(actor, pose);
        return out;
    }
    static std::vector<double> Weights(size_t size) {
        std::vector<double> w(size);
        for (size_t i = 0; i < size; ++i) w[i] = std::sin(1.7 * double(i) + 0.3);
        return w;
    }
};

// A skinned actor is refused and keeps what it had; one without a controller gets the actor and
// contact containers, sized from its DoFs and links; its links only their contact gradients.
TEST_F(DifferentiableArticulated, CreationGivesTheContainers) {
    Actor* chain = Build(Chains()[0]);
    ASSERT_NE(chain, nullptr);
    const entt::entity e = Entity(chain);
    const int n = chain->GetNumDofs(), full = 6 * int(Links(chain).actors.size());
    ASSERT_EQ(n, 11);
    struct Size {
        const char* name;
        int actual, expected;
    };
    for (const Size& s : {Size{"state", Registry().get<CDiffContainerState>(e).Rows(), n},
                          Size{"derived", Registry().get<CDiffContainerDerivedState>(e).Rows(), n + full},
                          Size{"state grad", Registry().get<CDiffStateGrad>(e).value.Rows(), n},
                          Size{"derived grad", Registry().get<CDiffDerivedStepGrad>(e).value.Rows(), n + full},
                          Size{"force grad", Registry().get<CDiffForceGrad>(e).value.Rows(), n},
                          Size{"contact 0", Registry().get<CDiffContactGrad<0>>(e).Rows(), n},
                          Size{"contact 1", Registry().get<CDiffContactGrad<1>>(e).Rows(), n},
                          Size{"derived info", Registry().get<CActorDerivedStateInfo>(e).size, n + full},
                          Size{"input info", Registry().get<CActorDiffInputInfo>(e).size, 0}})
        EXPECT_EQ(s.actual, s.expected) << s.name;
    const CDiffContainerDerivedState& derived = Registry().get<CDiffContainerDerivedState>(e);
    for (int i = 0; i < derived.Rows(); ++i) EXPECT_EQ(derived(i), 0.0f);
    EXPECT_FALSE(Registry().all_of<CDiffTargetPoseGrad>(e));
    for (const entt::entity link : Links(chain).actors) {
        EXPECT_EQ(Registry().get<CDiffContactGrad<0>>(link).Rows(), 6);
        EXPECT_EQ(Registry().get<CDiffContactGrad<1>>(link).Rows(), 6);
        EXPECT_FALSE((Registry().any_of<CDiffStateGrad, CDiffContainerState, CActorDerivedStateInfo>(link)));
    }
    // a rigid body of the same scene has its own six
    RigidActorParams body;
    body.shape = Cube();
    body.worldFromLocal.translation = {5, 0, 0};
    Error error;
    Actor* cube = scene->CreateRigidActor(body, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Registry().get<CDiffDerivedStepGrad>(Entity(cube)).value.Rows(), 6);
    // and the islands lay them out: the chain's derived state is its island's
    scene->Step(0.01);
    const CIslandMemberInfo* member = Registry().try_get<CIslandMemberInfo>(e);
    ASSERT_NE(member, nullptr);
    int total = 0;
    for (const entt::entity a : Registry().get<CIslandMembers>(member->island).actors)
        total += Registry().get<CActorDerivedStateInfo>(a).size;
    EXPECT_EQ(Registry().get<CIslandDerivedStateInfo>(member->island).size, total);
    EXPECT_GE(total, n + full);
    EXPECT_LE(Registry().get<CDerivedStateOffset>(e).offset + n + full, total);

    Registry().emplace<articulated::compound::CArticulatedSkinningData>(e);
    Registry().remove<CDiffContainerState, CDiffContainerDerivedState>(e);
    Error skinned;
    articulated::compound::InitDifferentiableActor(Registry(), e, skinned);
    EXPECT_STREQ(skinned.message, "Differentiable articulated actors do not support skinning.");
    EXPECT_FALSE((Registry().any_of<CDiffContainerState, CDiffContainerDerivedState>(e)));
}

// With a controller, the actor also gets the target gradients, and every controller constraint
// becomes a constraint with differentiable inputs.
TEST_F(DifferentiableArticulated, AControllerMakesItsTargetsInputs) {
    Actor* chain = Build(Chains()[1]);
    ASSERT_NE(chain, nullptr);
    Error error;
    PoseControllerParams gains;
    gains.jointTracking.emplace_back(PoseTrackingParams{100, 1, -1});
    chain->AddPoseController(gains, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = Entity(chain);
    EXPECT_EQ(Registry().get<CDiffTargetPoseGrad>(e).newPose.Rows(), chain->GetNumDofs());
    EXPECT_EQ(Registry().get<CActorDiffInputInfo>(e).size, chain->GetNumDofs());
    const Span<const PoseConstraintInfo> constraints = chain->GetPoseControllerConstraints(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(constraints.size(), 3 * 4 - 1u);
    for (const PoseConstraintInfo& c : constraints) {
        ErrorAssert lookup;
        const entt::entity ce = GetEntity(Registry(), c.handle, lookup);
        EXPECT_TRUE((Registry().all_of<TagConstraintWithDifferentiableInput, CConstraintGlobalInputSparsityCache>(ce)));
    }
    scene->Step(0.01);
    EXPECT_TRUE(std::isfinite(Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value(0)));
    // the hard root's link is welded: its two constraints move nothing, join no compound and name
    // no input; every other one is placed with its inputs
    for (const PoseConstraintInfo& c : constraints) {
        ErrorAssert lookup;
        const entt::entity ce = GetEntity(Registry(), c.handle, lookup);
        const bool welded = c.kind != PoseConstraintKind::Joint && c.index == 0;
        EXPECT_EQ(Registry().all_of<CGroupMemberInfo>(ce), !welded) << int(c.kind) << " " << c.index;
        EXPECT_EQ(Registry().get<CConstraintGlobalInputSparsityCache>(ce).globalInputs.empty(), welded)
            << int(c.kind) << " " << c.index;
    }
}

// After a step every controller constraint is a compound member whose input cache names, per
// target value, an input of the actor that carries it: a link's six (position, then rotation),
// laid out from 0 in its body's problem, or the articulated actor's reduced DoFs of the joint.
// Also when the controller's differentiable set-up runs again on constraints already placed (as
// making an existing controlled actor differentiable does): it used to leave their caches empty.
TEST_F(DifferentiableArticulated, ControllerConstraintsGetTheirInputLayout) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "set up again after a step" : "set up with the controller");
        Actor* chain = Build(Chains()[0]);
        ASSERT_NE(chain, nullptr);
        Error error;
        PoseControllerParams gains;
        gains.jointTracking.emplace_back(PoseTrackingParams{100, 1, -1});
        gains.linkPosTracking.emplace_back(PoseTrackingParams{50, 1, -1});
        gains.linkRotTracking.emplace_back(PoseTrackingParams{20, 1, -1});
        chain->AddPoseController(gains, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const entt::entity e = Entity(chain);
        scene->Step(0.01);
        if (again) {
            articulated::compound::InitializeDifferentiablePoseController(Registry(), e);
            scene->Step(0.01);
        }
        // the free root's rotation, the spherical joint, the revolute, the prismatic
        const std::vector<std::vector<int>> jointDofs{{3, 4, 5}, {6, 7, 8}, {9}, {10}};
        const Span<const PoseConstraintInfo> constraints = chain->GetPoseControllerConstraints(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_EQ(constraints.size(), 12u);
        for (const PoseConstraintInfo& c : constraints) {
            SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", index " << c.index);
            ErrorAssert lookup;
            const entt::entity ce = GetEntity(Registry(), c.handle, lookup);
            ASSERT_TRUE(Registry().all_of<CGroupMemberInfo>(ce));
            std::vector<int> expected;
            if (c.kind == PoseConstraintKind::Joint) {
                const int offset = Registry().get<CDiffInputOffset>(e).offset;
                for (const int d : jointDofs[size_t(c.index)]) expected.push_back(offset + d);
            } else {
                EXPECT_EQ(Registry().get<CGroupMemberInfo>(ce).group, e);
                for (int t = c.kind == PoseConstraintKind::LinkPos ? 0 : 3; t < 6; ++t)
                    expected.push_back(6 * c.index + t);
            }
            EXPECT_EQ(Registry().get<CConstraintGlobalInputSparsityCache>(ce).globalInputs, expected);
        }
        scene->DestroyActor(chain->GetHandle());
    }
}

// What a controller constraint adds by its current (3) and its stage-start (4) target, at its
// inputs, is the derivative of its compound block's objective by that target, against central
// differences: a link's position target (translation entries) and a revolute joint's value, both
// moved off the pose so that the spring and the damper pull.
TEST_F(DifferentiableArticulated, ControllerTargetGradientsMatchFiniteDifferences) {
    Actor* chain = Build(Chains()[0]);
    ASSERT_NE(chain, nullptr);
    Error error;
    PoseControllerParams gains;
    gains.jointTracking.emplace_back(PoseTrackingParams{80, 3, -1});
    gains.linkPosTracking.emplace_back(PoseTrackingParams{60, 2, -1});
    chain->AddPoseController(gains, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    const Span<const PoseConstraintInfo> constraints = chain->GetPoseControllerConstraints(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto find = [&](PoseConstraintKind kind, int index) {
        for (const PoseConstraintInfo& c : constraints)
            if (c.kind == kind && c.index == index) {
                ErrorAssert lookup;
                return GetEntity(Registry(), c.handle, lookup);
            }
        return entt::entity{entt::null};
    };
    // the constraint's block after an assembly for `target`: its objective and residual
    const auto assemble = [&](entt::entity c, int target) {
        const entt::entity compound = Registry().get<CGroupMemberInfo>(c).group;
        AssemblyParams params;
        params.assemObj = target == 0;
        params.assemRes = true;
        params.gradTarget = target;
        CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(compound);
        compound::AssembleConstraints(params, Registry().get<CGroupMembers>(compound), Registry(), block);
        const auto& r = block.residuals[0].second;
        return std::make_pair(block.objective, std::vector<float>(r.data(), r.data() + r.Rows()));
    };
    // every other constraint of the block at its pose, so the objective is this one's alone
    for (const PoseConstraintInfo& c : constraints) {
        Constraint* object = scene->GetConstraint(c.handle);
        ASSERT_NE(object, nullptr);
        ErrorAssert gainError;
        object->SetStiffness(0, gainError);
        object->SetDamping(0, gainError);
    }
    struct Case {
        const char* name;
        entt::entity constraint;
        float stiffness, damping;
        // the target entries to move: pointers into the current and the stage-start target
        std::vector<std::pair<float*, float*>> entries;
    };
    const entt::entity link = find(PoseConstraintKind::LinkPos, 2), joint = find(PoseConstraintKind::Joint, 2);
    ASSERT_NE(link, entt::null);
    ASSERT_NE(joint, entt::null);
    auto& linkNow = Registry().get<CConstraintTarget<TransformRT, TimeStep::Current>>(link).value;
    auto& linkOld = Registry().get<CConstraintTarget<TransformRT, TimeStep::StageStart>>(link).value;
    auto& jointNow = Registry().get<CConstraintTarget<float, TimeStep::Current>>(joint).value;
    auto& jointOld = Registry().get<CConstraintTarget<float, TimeStep::StageStart>>(joint).value;
    const float moves[3] = {0.12f, -0.2f, 0.07f};
    for (int k = 0; k < 3; ++k) {
        linkNow.translation[size_t(k)] += moves[k];
        linkOld.translation[size_t(k)] += 0.5f * moves[k];
    }
    jointNow += 0.3f;
    jointOld += 0.1f;
    const std::vector<Case> cases{
        {"link position", link, 60, 2,
         {{&linkNow.translation[0], &linkOld.translation[0]},
          {&linkNow.translation[1], &linkOld.translation[1]},
          {&linkNow.translation[2], &linkOld.translation[2]}}},
        {"revolute joint", joint, 80, 3, {{&jointNow, &jointOld}}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CConstraintInfo& info = Registry().get<CConstraintInfo>(k.constraint);
        info.stiffness = k.stiffness;
        info.damping = k.damping;
        const std::vector<int>& inputs = Registry().get<CConstraintGlobalInputSparsityCache>(k.constraint).globalInputs;
        ASSERT_GE(inputs.size(), k.entries.size());
        for (const int target : {3, 4}) {
            const std::vector<float> byTarget = assemble(k.constraint, target).second;
            for (size_t i = 0; i < k.entries.size(); ++i) {
                float* entry = target == 3 ? k.entries[i].first : k.entries[i].second;
                const float base = *entry, h = 1e-3f;
                *entry = base + h;
                const double up = assemble(k.constraint, 0).first;
                *entry = base - h;
                const double down = assemble(k.constraint, 0).first;
                *entry = base;
                const double fd = (up - down) / (2.0 * double(h));
                ASSERT_LT(size_t(inputs[i]), byTarget.size());
                EXPECT_NEAR(byTarget[size_t(inputs[i])], fd, 2e-3 * std::max(1.0, std::abs(fd)))
                    << "target " << target << ", entry " << i;
                EXPECT_GT(std::abs(fd), 1e-2) << "target " << target << ", entry " << i;
            }
        }
        info.stiffness = 0;
        info.damping = 0;
    }
}

// state = d_joints + Jᵀ d_links: the gradient of a loss on the links' frames carried to the DoFs,
// against central differences of the frames under Lie deltas of the pose.
TEST_F(DifferentiableArticulated, ProjectingTheDerivedStateMatchesFiniteDifferences) {
    for (const ChainCase& k : Chains()) {
        SCOPED_TRACE(k.name);
        Actor* chain = Build(k);
        ASSERT_NE(chain, nullptr);
        const entt::entity e = Entity(chain);
        const size_t n = k.pose.size(), full = 6 * Links(chain).actors.size();
        const std::vector<double> w = Weights(full);
        const std::vector<double> fd = LinkGradient(chain, k.pose, w);
        CDiffContainerDerivedState& derived = Registry().get<CDiffContainerDerivedState>(e);
        for (size_t i = 0; i < n; ++i) derived(int(i)) = 0.5f * float(i) - 1.0f;
        for (size_t i = 0; i < full; ++i) derived(int(n + i)) = float(w[i]);
        CDiffContainerState& state = Registry().get<CDiffContainerState>(e);
        state(0) = 99.0f;  // replaced, not added to
        articulated::compound::ProjectDerivedStateGradient(entt::get_t<TagArticulatedActor>{},
                                                           Registry().get<CArticulatedJacobian>(e), derived, state);
        ASSERT_EQ(state.Rows(), int(n));
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(state(int(i)), (0.5 * double(i) - 1.0) + fd[i], 2e-3) << i;
        // with no link block, the joint block alone
        for (size_t i = 0; i < full; ++i) derived(int(n + i)) = 0.0f;
        articulated::compound::ProjectDerivedStateGradient(entt::get_t<TagArticulatedActor>{},
                                                           Registry().get<CArticulatedJacobian>(e), derived, state);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(state(int(i)), 0.5f * float(i) - 1.0f);
    }
}

// The links' contact gradients reach the actor's through their Jacobian rows, added to what it
// holds; a link without one is skipped.
TEST_F(DifferentiableArticulated, ContactAdjointsOfTheLinksReachTheDoFs) {
    for (const ChainCase& k : Chains()) {
        SCOPED_TRACE(k.name);
        Actor* chain = Build(k);
        ASSERT_NE(chain, nullptr);
        const entt::entity e = Entity(chain);
        const CGroupMembers& members = Links(chain);
        const size_t n = k.pose.size(), links = members.actors.size();
        std::vector<double> w = Weights(6 * links);
        // the second link carries none
        for (size_t j = 6; j < 12; ++j) w[j] = 0.0;
        Registry().remove<CDiffContactGrad<1>>(members.actors[1]);
        for (size_t l = 0; l < links; ++l)
            if (auto* g = Registry().try_get<CDiffContactGrad<1>>(members.actors[l]))
                for (int j = 0; j < 6; ++j) (*g)(j) = float(w[6 * l + size_t(j)]);
        const std::vector<double> fd = LinkGradient(chain, k.pose, w);
        CDiffContactGrad<1>& gradient = Registry().get<CDiffContactGrad<1>>(e);
        for (size_t i = 0; i < n; ++i) gradient(int(i)) = 1.0f;
        articulated::compound::ProjectContactForceAdjoints<1>(
            ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<1>>(Registry()),
            entt::get_t<TagArticulatedActor>{}, members, Registry().get<CArticulatedJacobian>(e), gradient);
        for (size_t i = 0; i < n; ++i) EXPECT_NEAR(gradient(int(i)), 1.0 + fd[i], 2e-3) << i;
        // the other target's gradient is its own
        const CDiffContactGrad<0>& other = Registry().get<CDiffContactGrad<0>>(e);
        for (int i = 0; i < other.Rows(); ++i) EXPECT_EQ(other(i), 0.0f);
    }
}

// A gradient by this step's derived state becomes one by the previous step's: the joint block is
// that of the Lie delta from the previous to the current pose, differentiated by the previous
// pose; each link block is negated, its rotation part turned back by the link's rotation over the
// step (-Rᵀ b), and a link that did not turn is only negated.
TEST_F(DifferentiableArticulated, ShiftingTheDerivedStateToThePreviousStep) {
    for (const ChainCase& k : Chains()) {
        SCOPED_TRACE(k.name);
        Actor* chain = Build(k);
        ASSERT_NE(chain, nullptr);
        const entt::entity e = Entity(chain);
        const CGroupMembers& members = Links(chain);
        const size_t n = k.pose.size(), links = members.actors.size();
        Vec newPose(n);
        for (size_t i = 0; i < n; ++i) newPose[i] = k.pose[i] + 0.15f * std::cos(float(i));
        // the root link does not turn over the step
        if (k.types[0] == ArticulatedJointType::Free)
            for (size_t i = 3; i < 6; ++i) newPose[i] = k.pose[i];

        // the previous step at k.pose, the current one at newPose
        Place(chain, k.pose);
        std::vector<float> oldReduced;
        {
            const auto& p = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
            oldReduced.assign(p.data(), p.data() + p.Rows());
        }
        std::vector<Quaternion> oldRotations;
        for (const entt::entity link : members.actors)
            oldRotations.push_back(Registry().get<CRigidState<TimeStep::Current>>(link).value.rotation);
        Place(chain, newPose);
        auto& previous = Registry().get<CArticulatedReducedPose<TimeStep::Previous>>(e).value;
        std::copy(oldReduced.begin(), oldReduced.end(), previous.data());
        for (size_t l = 0; l < links; ++l)
            Registry().get<CRigidState<TimeStep::Previous>>(members.actors[l]).value.rotation = oldRotations[l];

        // the joint-block oracle: d/dε of g · η, η the change of the delta from old + ε to new,
        // its rotations taken as left increments of the delta's rotation
        Vec g(n), delta0(n);
        for (size_t i = 0; i < n; ++i) g[i] = std::cos(0.9f * float(i) + 0.2f);
        Error deltaError;
        chain->ComputeArticulatedPoseLieDelta(k.pose, newPose, delta0, deltaError);
        const std::vector<size_t> rotations = RotationTriples(k.types);
        const float h = 1e-3f;
        std::vector<double> fd(n);
        for (size_t i = 0; i < n; ++i) {
            double sides[2];
            for (int s = 0; s < 2; ++s) {
                Vec eps(n, 0.0f), old(n), delta(n);
                eps[i] = s == 0 ? h : -h;
                Error error;
                chain->AddArticulatedPoseLieDelta(k.pose, eps, old, error);
                chain->ComputeArticulatedPoseLieDelta(old, newPose, delta, error);
                ASSERT_TRUE(error.IsOK()) << error.message;
                std::vector<double> eta(n);
                for (size_t j = 0; j < n; ++j) eta[j] = double(delta[j]) - double(delta0[j]);
                for (const size_t r : rotations) {
                    const Eigen::Vector3d inc =
                        LeftIncrement(FromRotationVector(&delta0[r]), FromRotationVector(&delta[r]));
                    for (int j = 0; j < 3; ++j) eta[r + size_t(j)] = inc[j];
                }
                sides[s] = 0;
                for (size_t j = 0; j < n; ++j) sides[s] += double(g[j]) * eta[j];
            }
            fd[i] = (sides[0] - sides[1]) / (2.0 * double(h));
        }

        CDiffContainerDerivedState& derived = Registry().get<CDiffContainerDerivedState>(e);
        std::vector<double> b(6 * links);
        for (size_t i = 0; i < n; ++i) derived(int(i)) = g[i];
        for (size_t j = 0; j < b.size(); ++j) derived(int(n + j)) = float(b[j] = std::sin(0.7 * double(j) + 1.0));
        articulated::compound::ShiftDerivedStateGradient(
            ecs::PartialRegistryRead<const CRigidState<TimeStep::Current>, const CRigidState<TimeStep::Previous>>(
                Registry()),
            entt::get_t<TagArticulatedActor>{}, Registry().get<CArticulatedProps>(e),
            Registry().get<CArticulatedBodyShape>(e), Registry().get<CArticulatedJointPoseInfo>(e), members,
            Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e),
            Registry().get<CArticulatedReducedPose<TimeStep::Previous>>(e), derived);
        for (size_t i = 0; i < n; ++i) EXPECT_NEAR(derived(int(i)), fd[i], 2e-3) << i;
        for (size_t l = 0; l < links; ++l) {
            const Quaternion q = Registry().get<CRigidState<TimeStep::Current>>(members.actors[l]).value.rotation;
            const Eigen::Matrix3d R = (ToEigen(q) * ToEigen(oldRotations[l]).conjugate()).toRotationMatrix();
            const Eigen::Vector3d rot = -R.transpose() * Eigen::Vector3d(b[6 * l + 3], b[6 * l + 4], b[6 * l + 5]);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(derived(int(n + 6 * l) + j), -b[6 * l + size_t(j)], 1e-6) << l;
                EXPECT_NEAR(derived(int(n + 6 * l) + 3 + j), rot[j], 1e-5) << l;
            }
            if (l == 0 && k.types[0] != ArticulatedJointType::Revolute) {
                // the root link kept its rotation: only negated
                for (int j = 3; j < 6; ++j) EXPECT_NEAR(derived(int(n) + j), -b[size_t(j)], 1e-5);
            }
        }
    }
}

// The actor's slice of a gradient row, at its DoF offset, gets its rotation triples times Jl(v) of
// the input's slice; the linear, revolute and prismatic entries and everything outside the slice
// stay.
TEST_F(DifferentiableArticulated, TransportingAGradientThroughTheLieJacobian) {
    const ChainCase k = Chains()[0];
    Actor* chain = Build(k);
    ASSERT_NE(chain, nullptr);
    const entt::entity e = Entity(chain);
    const int o = 4, n = int(k.pose.size());
    const CDofOffset offset{o, 0};
    std::vector<float> input(size_t(n + 2 * o), 7.0f), gradient(input.size());
    for (int i = 0; i < n; ++i) input[size_t(o + i)] = k.pose[size_t(i)];
    for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = std::cos(1.3f * float(i));
    const std::vector<float> before = gradient;
    articulated::compound::TransportGradient(
        articulated::ConstPoseView(input.data(), isize(input)), articulated::PoseView(gradient.data(), isize(gradient)),
        entt::get_t<TagArticulatedActor>{}, Registry().get<CArticulatedBodyShape>(e), offset,
        Registry().get<CActorDofInfo>(e));
    std::vector<double> expected(before.begin(), before.end());
    // the free root's rotation at 3..5, the spherical joint's at 6..8
    for (const int r : {3, 6}) {
        const Eigen::Vector3d v(k.pose[size_t(r)], k.pose[size_t(r + 1)], k.pose[size_t(r + 2)]);
        const Eigen::RowVector3d g(before[size_t(o + r)], before[size_t(o + r + 1)], before[size_t(o + r + 2)]);
        const Eigen::RowVector3d t = g * LeftJacobian(v);
        for (int j = 0; j < 3; ++j) expected[size_t(o + r + j)] = t[j];
    }
    for (size_t i = 0; i < gradient.size(); ++i) EXPECT_NEAR(gradient[i], expected[i], 1e-5) << i;
}

}  // namespace tavik_articulated_differentiable_test
}  // namespace tavik
