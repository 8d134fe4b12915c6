// Two bricks on a 40 degree incline. With friction 0.5 against it (Coulomb's coefficient, the
// geometric mean of both sides' 0.5) the lower one slides down at a = g (sin θ - μ cos θ); with
// friction 1.0 (its own 2.0 against the incline's 0.5) the upper one holds, since tan θ < μ. Held,
// it creeps: the regularized friction reaches μ N only at its fall-off speed v_f, and below that
// gives μ N (2 q - q^2) at q = v / v_f, which meets the pull down the incline at
// q = 1 - sqrt(1 - tan θ / μ).
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include "common.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace tavik;

int main(int argc, char** argv) {
    example::Checks checks;
    example::SolveTally tally;
    Context* context = CreateContext(2);
    Scene* scene = context->CreateScene("incline");
    Error error;
    example::SetNewtonBudget(scene, 10,
                             "the bricks land on the incline on a corner first, and those landings take up to 10 "
                             "Newton iterations to settle their contact",
                             error);

    // the incline: the half-space n . x <= 0 whose surface falls to the right at θ
    const double theta = 40 * M_PI / 180, g = 9.8;
    const double slidingMu = 0.5, stickingMu = 1.0;  // std::sqrt(0.5 * 0.5), std::sqrt(2.0 * 0.5)
    const double n[2] = {std::sin(theta), std::cos(theta)};       // its normal
    const double down[2] = {std::cos(theta), -std::sin(theta)};  // downhill along it
    RigidActorParams incline;
    incline.name = "incline";
    incline.isStatic = true;
    incline.shape = context->CreatePlaneShape({float(n[0]), float(n[1]), 0}, 0, error);
    scene->CreateRigidActor(incline, error);

    // 30 x 10 x 20 cm bricks turned to lie on the incline, 1 mm above it, at distances s along it
    const float sx = 0.3f, sy = 0.1f, sz = 0.2f;
    RigidActorParams brick;
    brick.shape = example::CreateBoxShape(context, sx, sy, sz, error);
    brick.density = 600.0f;
    brick.worldFromLocal.rotation = example::RotationZ(-theta);
    const auto place = [&](double s) {
        const double h = sy / 2 + 0.001;
        brick.worldFromLocal.translation = {float(s * down[0] + h * n[0]), float(s * down[1] + h * n[1]), 0};
    };
    brick.name = "sliding";
    place(-0.5);
    Actor* sliding = scene->CreateRigidActor(brick, error);
    brick.name = "sticking";
    brick.contact.coulombFrictionCoefficient = 2.0f;
    place(-0.9);
    Actor* sticking = scene->CreateRigidActor(brick, error);
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();
    const Actor* bricks[2] = {sliding, sticking};
    const char* colours[2] = {"#1f77b4", "#d62728"};

    // distance travelled along the incline and speed down it
    const auto along = [&](const Actor* a) {
        const TransformRT pose = a->GetRootTransform();
        return pose.translation[0] * down[0] + pose.translation[1] * down[1];
    };
    const auto speed = [&](const Actor* a) {
        Error e;
        const NdArray<float, 3> v = a->GetLinearVelocity(e);
        return v[0] * down[0] + v[1] * down[1];
    };

    const int steps = 80, every = 20;
    svg::Picture picture("Bricks on a 40 degree incline: friction 0.5 slides, 1.0 holds", -1.0, 1.0, -0.8, 0.9,
                         "distance down the incline [m]", steps * 0.01);
    picture.Scenery({{-1.0, 1.0 * std::tan(theta)}, {1.0, -1.0 * std::tan(theta)}});
    std::vector<svg::Point> travelled[2];
    const double start[2] = {along(sliding), along(sticking)};
    double v1 = 0;  // sliding speed after the first 0.3 s, once contact has built up
    for (int step = 0; step <= steps; ++step) {
        if (step > 0) {
            scene->Step(0.01);
            tally.Add(scene);
        }
        if (step == 30) v1 = speed(sliding);
        const bool drawn = step % every == 0;
        if (drawn) picture.BeginFrame(step * 0.01, step / every, steps / every + 1);
        for (int i = 0; i < 2; ++i) {
            travelled[i].push_back({step * 0.01, along(bricks[i]) - start[i]});
            if (drawn) picture.Outline(example::BoxOutline(bricks[i]->GetRootTransform(), sx, sy, sz), colours[i]);
        }
        if (drawn) picture.EndFrame();
    }
    picture.Curve("sliding, friction 0.5", colours[0], travelled[0]);
    picture.Curve("sticking, friction 1.0", colours[1], travelled[1]);

    const double a = (speed(sliding) - v1) / ((steps - 30) * 0.01);
    const double expected = g * (std::sin(theta) - slidingMu * std::cos(theta));
    checks.Near("sliding: acceleration down the incline", a, expected, 0.02 * expected, "m/s^2");
    const double turned = (example::AngleZ(sliding->GetRootTransform().rotation) + theta) * 180 / M_PI;
    checks.Near("sliding: turn off the incline (no tumbling)", turned, 0, 1, "deg");
    const float falloff = sticking->GetContactParams(error).frictionFalloffVel;
    const double q = 1 - std::sqrt(1 - std::tan(theta) / stickingMu);
    checks.Near("sticking: creep speed down the incline", speed(sticking), falloff * q, 0.05 * falloff * q, "m/s");
    checks.Error(error);

    const std::string path = example::PicturePath(argc, argv, "incline.svg");
    checks.True(("picture written to " + path).c_str(), picture.Write(path));
    DestroyContext(context);
    tally.Print();
    return checks.ExitCode();
}
