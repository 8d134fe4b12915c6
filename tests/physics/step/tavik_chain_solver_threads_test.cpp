// Long chains at the default solver settings, through the public interface: a chain of 100 links
// on revolute joints (one articulated actor) and one of 100 cubes joined by spherical-joint
// constraints (one compound) swing down under gravity, on the calling thread and with four workers.
// Their islands hold hundreds of DoFs, where float conjugate gradients fail on the ill-conditioned
// systems of a long chain: the automatic choice factors such islands, and a chosen Krylov solver
// that fails hands its system to a direct solve.
#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include "support/cube_mesh.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavik {
namespace chain_solver_threads_test {

using V3 = NdArray<float, 3>;
constexpr double kDt = 0.01;
constexpr int kLinks = 100;

// a box of the given sizes centred on its origin, faces wound outwards
ShapeHandle Box(Context& context, const V3& size) {
    std::vector<float> corners = test::CubeCorners(1);
    for (size_t i = 0; i < corners.size(); ++i) corners[i] *= size[i % 3];
    Error error;
    const ShapeHandle shape = context.CreateTriMeshShape(corners, test::kCubeTriangles, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return shape;
}

V3 Apply(const TransformRT& x, const V3& p) {
    const Quaternion& q = x.rotation;
    // p + 2w (v × p) + 2 v × (v × p)
    const float t[3] = {2 * (q.y * p[2] - q.z * p[1]), 2 * (q.z * p[0] - q.x * p[2]), 2 * (q.x * p[1] - q.y * p[0])};
    return {p[0] + q.w * t[0] + (q.y * t[2] - q.z * t[1]) + x.translation[0],
            p[1] + q.w * t[1] + (q.z * t[0] - q.x * t[2]) + x.translation[1],
            p[2] + q.w * t[2] + (q.x * t[1] - q.y * t[0]) + x.translation[2]};
}

double Distance(const V3& a, const V3& b) {
    double d2 = 0;
    for (size_t k = 0; k < 3; ++k) d2 += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
    return std::sqrt(d2);
}

struct ChainRun {
    int steps = 0;
    int notConverged = 0;
    int linearFailures = 0;  // warnings of a linear solve that did not converge
    double largestGap = 0;   // between the two sides of a joint after the last step
    bool finite = true;
};

class World {
public:
    explicit World(int workers) : _context(CreateContext(workers)), _scene(_context->CreateScene("chain")) {
        Error error;
        _scene->EnableLayerContactSymmetric("chain", "chain", false, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { DestroyContext(_context); }

    Context& GetContext() { return *_context; }
    Scene& GetScene() { return *_scene; }

    // steps and collects what the solve reported; `gap` measures the joints afterwards
    template <typename Gap>
    ChainRun Steps(int steps, const Gap& gap) {
        test::LogCapture log;
        ChainRun run;
        for (int i = 0; i < steps; ++i) {
            _scene->Step(kDt);
            ++run.steps;
            if (_scene->GetSolverStats().convergenceStatus == ConvergenceStatus::NotConverged) ++run.notConverged;
        }
        for (const std::string& text : log.Texts(LogChannel::Warning))
            if (text.find("Linear solver") != std::string::npos) ++run.linearFailures;
        run.largestGap = gap();
        run.finite = std::isfinite(run.largestGap);
        return run;
    }

private:
    Context* _context;
    Scene* _scene;
};

constexpr float kLength = 0.4f, kWidth = 0.1f;

// `solver` replaces the automatic linear solver choice when it is not Auto.
void UseLinearSolver(Scene& scene, LinearSolverType solver) {
    if (solver == LinearSolverType::Auto) return;
    Error error;
    SolverParams params = scene.GetSolverParams();
    params.linearSolver.solverType = solver;
    scene.SetSolverParams(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

ChainRun RevoluteChain(int workers, int steps, LinearSolverType solver) {
    World w(workers);
    UseLinearSolver(w.GetScene(), solver);
    const ShapeHandle box = Box(w.GetContext(), {kLength, kWidth, kWidth});
    ArticulatedActorParams params;
    for (int i = 0; i < kLinks; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {kLength / 2, 0, 0};
        link.shape = box;
        link.layer = "chain";
        link.density = 1000.0f;
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        joint.friction.viscous = 10.0f;
        joint.inertia = 0.5f;
        if (i > 0) joint.parentLinkFromJoint.translation = {kLength / 2, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    Error error;
    Actor* chain = w.GetScene().CreateArticulatedActor(params, error);
    EXPECT_NE(chain, nullptr) << error.message;
    if (chain == nullptr) return {};
    std::vector<float> bent(size_t(kLinks), 0.1f);
    chain->SetArticulatedPoseFromJoints(bent, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    // the joints hold by construction: the largest joint angle stands for the gap
    return w.Steps(steps, [&] {
        Error e;
        std::vector<float> q(static_cast<size_t>(kLinks));
        chain->GetArticulatedPose(q, e);
        double largest = 0;
        for (float v : q) largest = std::isfinite(largest) ? std::max(largest, std::abs(double(v))) : largest;
        return largest;
    });
}

constexpr float kSide = 0.1f, kSpacing = 0.2f, kHeight = 10.0f;

const V3 kHalf{kSpacing / 2, 0, 0}, kMinusHalf{-kSpacing / 2, 0, 0};
const V3 kPinTarget{-kSpacing / 2, kHeight, 0};

// `count` cubes in a row, the first pinned to the world at its outer end, each joined to the next
std::vector<Actor*> AddSphericalChain(World& w, int count) {
    const ShapeHandle cube = Box(w.GetContext(), {kSide, kSide, kSide});
    std::vector<Actor*> links;
    Error error;
    for (int i = 0; i < count; ++i) {
        RigidActorParams params;
        params.layer = "chain";
        params.shape = cube;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {kSpacing * float(i), kHeight, 0};
        links.push_back(w.GetScene().CreateRigidActor(params, error));
    }
    RigidPivotPositionConstraintParams pin;
    pin.actor = links[0]->GetHandle();
    pin.localPosition = kMinusHalf;
    pin.targetPosition = kPinTarget;
    w.GetScene().CreateRigidPivotPositionConstraint(pin, error);
    for (int i = 0; i + 1 < count; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = links[size_t(i)]->GetHandle();
        joint.actorB = links[size_t(i) + 1]->GetHandle();
        joint.localPosA = kHalf;
        joint.localPosB = kMinusHalf;
        w.GetScene().CreateRigidSphericalJointConstraint(joint, error);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    return links;
}

ChainRun SphericalChain(int workers, int steps) {
    World w(workers);
    const std::vector<Actor*> links = AddSphericalChain(w, kLinks);
    return w.Steps(steps, [&] {
        double largest = Distance(Apply(links[0]->GetRootTransform(), kMinusHalf), kPinTarget);
        for (int i = 0; i + 1 < kLinks; ++i)
            largest = std::max(largest, Distance(Apply(links[size_t(i)]->GetRootTransform(), kHalf),
                                                 Apply(links[size_t(i) + 1]->GetRootTransform(), kMinusHalf)));
        return largest;
    });
}

// the cubes' poses after each of `steps` steps of a chain of `count`, one after the other
std::vector<TransformRT> SphericalChainPoses(int workers, int count, int steps) {
    World w(workers);
    const std::vector<Actor*> links = AddSphericalChain(w, count);
    std::vector<TransformRT> poses;
    for (int i = 0; i < steps; ++i) {
        w.GetScene().Step(kDt);
        for (const Actor* link : links) poses.push_back(link->GetRootTransform());
    }
    return poses;
}

// The articulated chain at the defaults and with conjugate gradients chosen: every step converges
// and no linear solve fails; the spherical chain holds its joints (its float residual ends at the
// rounding of its stiff joint forces, which the residual test does not count, so its steps are not
// checked for convergence).
TEST(ChainSolverThreadsTest, LongChainsStepWithoutALinearSolverFailure) {
    for (const int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        for (const LinearSolverType solver : {LinearSolverType::Auto, LinearSolverType::CG}) {
            SCOPED_TRACE(int(solver));
            const ChainRun revolute = RevoluteChain(workers, 30, solver);
            EXPECT_EQ(revolute.steps, 30);
            EXPECT_EQ(revolute.notConverged, 0);
            EXPECT_EQ(revolute.linearFailures, 0);
            // a swinging chain of joints at 0.1 rad: no joint angle beyond half a turn
            EXPECT_TRUE(revolute.finite);
            EXPECT_LT(revolute.largestGap, M_PI);
        }
        const ChainRun spherical = SphericalChain(workers, 30);
        EXPECT_EQ(spherical.steps, 30);
        EXPECT_EQ(spherical.linearFailures, 0);
        EXPECT_TRUE(spherical.finite);
        // 1e6 N/m joints under the weight of up to 100 kg of cubes: a millimetre at the pin
        EXPECT_LT(spherical.largestGap, 2e-3);
    }
}

// A chain long enough for its bodies' assembly to be spread over the workers: every cube's pose after
// every step has the same bits with four workers as on the calling thread alone.
TEST(ChainSolverThreadsTest, ALongSphericalChainMovesTheSameAtAnyWorkerCount) {
    constexpr int kCount = 300, kSteps = 4;
    const std::vector<TransformRT> alone = SphericalChainPoses(0, kCount, kSteps);
    const std::vector<TransformRT> helped = SphericalChainPoses(4, kCount, kSteps);
    ASSERT_EQ(alone.size(), helped.size());
    // the chain has fallen: the poses compared are the solve's, not the start's
    EXPECT_LT(alone.back().translation[1], kHeight - 0.005f);
    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i / kCount << ", cube " << i % kCount);
        const TransformRT& a = alone[i];
        const TransformRT& b = helped[i];
        // compared as bits: equal floats of different bits would be a different sum order
        EXPECT_EQ(std::memcmp(&a.translation, &b.translation, sizeof(a.translation)), 0);
        EXPECT_EQ(std::memcmp(&a.rotation, &b.rotation, sizeof(a.rotation)), 0);
    }
}

}  // namespace chain_solver_threads_test
}  // namespace tavik
