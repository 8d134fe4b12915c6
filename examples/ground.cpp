// Rigid boxes on the ground: one dropped flat, one dropped tilted that lands on an edge and tips
// over, and a stack of three. After a second each rests on what is below it: its centre half a
// box above that, less the fraction of a millimetre each penalty contact below it sinks in.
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
    Scene* scene = context->CreateScene("ground");
    Error error;
    // the tilted box's landing on its edge takes 27 iterations, the others fewer
    example::SetNewtonBudget(scene, 40,
                             "the boxes land on edges and corners and on each other, and the penalty contact of a "
                             "landing takes up to 18 Newton iterations to settle (the tilted box's, on its edge)",
                             error);

    // the ground: a static half-space y <= 0
    RigidActorParams ground;
    ground.name = "ground";
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);

    // 20 cm cubes of wood (600 kg/m^3), all made from one shape
    const float size = 0.2f;
    RigidActorParams box;
    box.shape = example::CreateBoxShape(context, size, size, size, error);
    box.density = 600.0f;
    struct Body {
        const char* name;
        float x, y, angle;  // start: m, m, rad about z
        float restHeight;   // where its centre comes to rest
        int contacts;       // contact layers below it, each sinking a little under the weight above
        const char* colour;
    };
    const Body bodies[] = {{"flat", -0.6f, 0.5f, 0.0f, size / 2, 1, "#1f77b4"},
                           {"tilted", -0.15f, 0.5f, 0.5f, size / 2, 1, "#d62728"},
                           {"stack 1", 0.4f, 0.11f, 0.0f, size / 2, 1, "#2ca02c"},
                           {"stack 2", 0.4f, 0.32f, 0.0f, 1.5f * size, 2, "#9467bd"},
                           {"stack 3", 0.4f, 0.53f, 0.0f, 2.5f * size, 3, "#ff7f0e"}};
    std::vector<Actor*> actors;
    for (const Body& b : bodies) {
        box.name = b.name;
        box.worldFromLocal.translation = {b.x, b.y, 0};
        box.worldFromLocal.rotation = example::RotationZ(b.angle);
        actors.push_back(scene->CreateRigidActor(box, error));
    }
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();

    // one second in steps of 10 ms; the picture takes five instants, the plot every step
    const int steps = 100, every = 25;
    svg::Picture picture("Boxes dropped on the ground and stacked", -0.9, 0.9, -0.1, 0.7, "height of the centre [m]",
                         steps * 0.01);
    picture.Scenery({{-0.9, 0}, {0.9, 0}});
    std::vector<std::vector<svg::Point>> heights(actors.size());
    for (int step = 0; step <= steps; ++step) {
        if (step > 0) {
            scene->Step(0.01);
            tally.Add(scene);
        }
        const bool drawn = step % every == 0;
        if (drawn) picture.BeginFrame(step * 0.01, step / every, steps / every + 1);
        for (size_t i = 0; i < actors.size(); ++i) {
            const TransformRT pose = actors[i]->GetRootTransform();
            heights[i].push_back({step * 0.01, pose.translation[1]});
            if (drawn) picture.Outline(example::BoxOutline(pose, size, size, size), bodies[i].colour);
        }
        if (drawn) picture.EndFrame();
    }
    for (size_t i = 0; i < actors.size(); ++i) picture.Curve(bodies[i].name, bodies[i].colour, heights[i]);

    char what[80];
    for (size_t i = 0; i < actors.size(); ++i) {
        const TransformRT pose = actors[i]->GetRootTransform();
        std::snprintf(what, sizeof what, "%s: resting height", bodies[i].name);
        checks.Near(what, pose.translation[1], bodies[i].restHeight, 1e-3 * bodies[i].contacts, "m");
        std::snprintf(what, sizeof what, "%s: speed at rest", bodies[i].name);
        const NdArray<float, 3> v = actors[i]->GetLinearVelocity(error);
        checks.Near(what, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0, 0.01, "m/s");
    }
    // a box at rest lies on a face: its angle is a multiple of 90 degrees
    const double angle = example::AngleZ(actors[1]->GetRootTransform().rotation) * 180 / M_PI;
    checks.Near("tilted: angle off the nearest face", angle - 90 * std::round(angle / 90), 0, 1, "deg");
    checks.Error(error);

    const std::string path = example::PicturePath(argc, argv, "ground.svg");
    checks.True(("picture written to " + path).c_str(), picture.Write(path));
    DestroyContext(context);
    tally.Print();
    return checks.ExitCode();
}
