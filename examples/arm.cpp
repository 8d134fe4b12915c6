// A two-link arm in a vertical plane, shoulder and elbow revolute joints about z, held by its pose
// controller: first driven to a target pose, then to the pose the inverse-kinematics solver finds
// for putting the hand at a target point. The controller is a joint spring of stiffness k, so
// gravity leaves the arm short of its target by the sag where k (target - q) meets gravity's torque.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include "common.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

using namespace tavik;

namespace {

constexpr float kLength = 0.5f, kWidth = 0.08f;  // m: each link is a box of this length and width
constexpr double kStiffness = 2e4, kG = 9.8;      // N m/rad of the joint springs; m/s^2

// Upper arm and forearm along x at pose zero, each link's frame at its box's centre.
ArticulatedActorParams ArmParams(ShapeHandle link) {
    ArticulatedActorParams arm;
    arm.name = "arm";
    for (int i = 0; i < 2; ++i) {
        ArticulatedLinkParams l;
        l.name = i == 0 ? "upper arm" : "forearm";
        l.parentLink = i - 1;
        l.shape = link;
        l.density = 1000.0f;
        l.colliderType = ColliderType::None;  // the links touch at the elbow; nothing else is near
        l.parentJointFromLink.translation = {kLength / 2, 0, 0};
        ArticulatedJointParams j;
        j.name = i == 0 ? "shoulder" : "elbow";
        j.type = ArticulatedJointType::Revolute;
        j.axis = {0, 0, 1};
        if (i == 1) j.parentLinkFromJoint.translation = {kLength / 2, 0, 0};  // the upper arm's far end
        arm.links.emplace_back(l);
        arm.joints.emplace_back(j);
    }
    return arm;
}

// Where the springs of stiffness k towards `target` hold the arm against gravity: q = target + Q(q) / k
// with Q the generalized gravity force of two links of mass m, centres half-way along them.
void GravitySag(const double target[2], double m, double q[2]) {
    q[0] = target[0];
    q[1] = target[1];
    for (int it = 0; it < 50; ++it) {
        const double c1 = std::cos(q[0]), c12 = std::cos(q[0] + q[1]);
        const double shoulder = -m * kG * (0.5 * kLength * c1 + kLength * c1 + 0.5 * kLength * c12);
        const double elbow = -m * kG * 0.5 * kLength * c12;
        q[0] = target[0] + shoulder / kStiffness;
        q[1] = target[1] + elbow / kStiffness;
    }
}

}  // namespace

int main(int argc, char** argv) {
    example::Checks checks;
    example::SolveTally tally;
    Context* context = CreateContext(2);
    Scene* scene = context->CreateScene("arm");
    Error error;
    example::SetNewtonBudget(scene, 10,
                             "the pose controller's target jumps to the inverse-kinematics pose, and the stiff "
                             "joint springs take up to 10 Newton iterations to follow that jump",
                             error);
    const ShapeHandle link = example::CreateBoxShape(context, kLength, kWidth, kWidth, error);
    Actor* arm = scene->CreateArticulatedActor(ArmParams(link), error);
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();

    // the controller starts with the current pose as its target; the damping settles it within 0.2 s
    PoseControllerParams gains;
    gains.jointTracking.emplace_back(PoseTrackingParams{float(kStiffness), 300.0f, -1.0f});
    arm->AddPoseController(gains, error);
    const double mass = 1000.0 * kLength * kWidth * kWidth;  // kg, each link

    // phase 1: a target pose in joint angles
    const double poseTarget[2] = {0.6, 0.9};
    const float pose1[2] = {float(poseTarget[0]), float(poseTarget[1])};
    arm->SetArticulatedTargetPose(pose1, error);

    // phase 2: a target point for the hand, the forearm's far end, posed by the IK solver in a
    // scene of its own that holds a copy of the arm
    const NdArray<float, 3> point = {0.2f, -0.75f, 0};
    Scene* ikScene = context->CreateScene("arm ik");
    Actor* ikArm = ikScene->CreateArticulatedActor(ArmParams(link), error);
    experimental::IKSolver* ik = experimental::CreateIKSolver(ikScene, context, error);
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();
    const ActorHandle ikHand = ikArm->GetNestedLinkActors(error)[1];
    ik->CreatePositionTarget(ikHand, {kLength / 2, 0, 0}, point, 1e4f, error);
    checks.True("inverse kinematics reaches the point", ik->SolveIK(error));
    float pose2[2] = {};
    ikArm->GetArticulatedPose(pose2, error);
    std::printf("inverse kinematics: shoulder %.4f rad, elbow %.4f rad\n", pose2[0], pose2[1]);

    // the picture: the start, the first tenth of a second after each new target, the end
    const int steps = 120, switchAt = 60;
    const int drawn[] = {0, 2, 4, 8, 60, 62, 64, 68, 120};
    int frame = 0;
    svg::Picture picture("A two-link arm driven by its pose controller, then to a point by IK", -0.7, 1.1, -1.0, 0.9,
                         "joint angle [rad]", steps * 0.01);
    picture.Scenery({{point[0] - 0.04, point[1]}, {point[0] + 0.04, point[1]}});
    picture.Scenery({{point[0], point[1] - 0.04}, {point[0], point[1] + 0.04}});
    std::vector<svg::Point> angles[2];
    float q[2] = {};
    TransformRT links[2];
    double atSwitch[2] = {};
    for (int step = 0; step <= steps; ++step) {
        if (step == switchAt) {
            atSwitch[0] = q[0];
            atSwitch[1] = q[1];
            arm->SetArticulatedTargetPose(pose2, error);
        }
        if (step > 0) {
            scene->Step(0.01);
            tally.Add(scene);
        }
        arm->GetArticulatedPose(q, error);
        arm->GetLinkTransforms(links, error);
        for (int j = 0; j < 2; ++j) angles[j].push_back({step * 0.01, q[j]});
        const int frames = int(std::size(drawn));
        if (frame == frames || step != drawn[frame]) continue;
        picture.BeginFrame(step * 0.01, frame++, frames);
        const char* colour = step < switchAt ? "#1f77b4" : "#d62728";  // red: towards the point
        for (const TransformRT& l : links) picture.Outline(example::BoxOutline(l, kLength, kWidth, kWidth), colour);
        picture.EndFrame();
    }
    picture.Curve("shoulder", "#1f77b4", angles[0]);
    picture.Curve("elbow", "#ff7f0e", angles[1]);
    checks.Error(error);

    // the final error of each phase against gravity's sag on springs of stiffness k, in mrad. The
    // smallest sag, the elbow's at the target pose, is 0.028 mrad: the tolerance is a fifth of it,
    // so an arm that reached its targets exactly (or sagged the wrong way) fails every check; the
    // steps leave the arm within 0.0006 mrad of the sag
    const double ikTarget[2] = {pose2[0], pose2[1]};
    constexpr double kTolerance = 0.005, kMrad = 1e3;
    double sag[2];
    GravitySag(poseTarget, mass, sag);
    checks.Near("target pose: shoulder error", kMrad * (atSwitch[0] - poseTarget[0]), kMrad * (sag[0] - poseTarget[0]),
                kTolerance, "mrad");
    checks.Near("target pose: elbow error", kMrad * (atSwitch[1] - poseTarget[1]), kMrad * (sag[1] - poseTarget[1]),
                kTolerance, "mrad");
    GravitySag(ikTarget, mass, sag);
    checks.Near("target point: shoulder error", kMrad * (q[0] - ikTarget[0]), kMrad * (sag[0] - ikTarget[0]),
                kTolerance, "mrad");
    checks.Near("target point: elbow error", kMrad * (q[1] - ikTarget[1]), kMrad * (sag[1] - ikTarget[1]), kTolerance,
                "mrad");
    // the hand: the forearm's far end
    const NdArray<float, 3> tip = example::Rotate(links[1].rotation, {kLength / 2, 0, 0});
    const double dx = tip[0] + links[1].translation[0] - point[0], dy = tip[1] + links[1].translation[1] - point[1];
    checks.Near("target point: hand's distance from it", std::sqrt(dx * dx + dy * dy), 0, 0.01, "m");

    experimental::DestroyIKSolver(ik, context, error);
    const std::string path = example::PicturePath(argc, argv, "arm.svg");
    checks.True(("picture written to " + path).c_str(), picture.Write(path));
    DestroyContext(context);
    tally.Print();
    return checks.ExitCode();
}
