// Deformable bodies: a soft cube of rubber-like material dropped on the ground, which lands, rings
// and rests squashed by its own weight, and an elastic rod held at one end that swings down from
// horizontal and comes to hang below its support.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>

#include "common.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace tavik;

namespace {

// A cube of side `size` around the origin cut into n^3 cells of 6 tetrahedra each; node (i, j, k)
// is number i + (n + 1) (j + (n + 1) k).
ShapeHandle CreateSoftCubeShape(Context* context, float size, int n, Error& error) {
    std::vector<float> nodes;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (const int c : {i, j, k}) nodes.push_back(size * (float(c) / n - 0.5f));
    const auto node = [n](int i, int j, int k) { return i + (n + 1) * (j + (n + 1) * k); };
    // the six tetrahedra around a cell's diagonal from corner 0 to corner 7, each positively oriented
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto corner = [&](int c) { return node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    return context->CreateTetMeshShape(nodes, tets, error);
}

// World position of a node of the last node query of a soft actor (its positions are local).
svg::Point WorldNode(const TransformRT& pose, Span<const float> local, int node) {
    const NdArray<float, 3> p = example::Rotate(pose.rotation, {local[3 * node], local[3 * node + 1], local[3 * node + 2]});
    return {p[0] + pose.translation[0], p[1] + pose.translation[1]};
}

}  // namespace

int main(int argc, char** argv) {
    example::Checks checks;
    example::SolveTally tally;
    Context* context = CreateContext(2);
    Scene* scene = context->CreateScene("deformables");
    Error error;
    example::SetNewtonBudget(scene, 10,
                             "the soft cube's landing squashes it by a good part of its height, which takes up to "
                             "10 Newton iterations",
                             error);

    RigidActorParams ground;
    ground.name = "ground";
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);

    // a 30 cm cube of a soft rubber: Young's modulus 20 kPa, Poisson's ratio 0.3, 1000 kg/m^3
    const float size = 0.3f, dropHeight = 0.25f;
    const int n = 2;  // cells a side: 48 tetrahedra
    const double E = 2e4, density = 1000, g = 9.8;
    SoftActorParams soft;
    soft.name = "soft cube";
    soft.shape = CreateSoftCubeShape(context, size, n, error);
    soft.worldFromLocal.translation = {-0.5f, size / 2 + dropHeight, 0};
    soft.material.neoHookean.youngsModulus = float(E);
    soft.material.neoHookean.poissonRatio = 0.3f;
    soft.material.density = float(density);
    soft.material.stiffnessDampingCoefficient = 0.01f;
    Actor* cube = scene->CreateSoftActor(soft, error);
    cube->RegisterQuery(QueryType::NodePositions, error);

    // a 1 m rod of 20 elements along x from a support at (0, 1.2), held there by its first node
    const int elements = 20;
    const float length = 1.0f, top = 1.2f;
    std::vector<NdArray<float, 3>> line;
    for (int i = 0; i <= elements; ++i) line.push_back({length * float(i) / elements, 0, 0});
    experimental::RodActorParams rod;
    rod.name = "rod";
    rod.shape = experimental::CreatePolylineShape(context, line, {}, false, error);
    rod.worldFromLocal.translation = {0, top, 0};
    rod.material.massDampingCoefficient = 5.0f;  // 1/s: air drag, so that it settles
    Actor* hanging = experimental::CreateRodActor(scene, rod, error);
    const int32_t pinned[3] = {0, 1, 2};
    const float support[3] = {0, top, 0};
    hanging->AddBoundaryConditionDofsWorld(pinned, support, error);
    checks.Error(error);
    if (!error.IsOK()) return checks.ExitCode();

    // the cube's front face outline, bottom edge first, and the rod's nodes (4 DoFs a node: its
    // displacement from where the shape put it, then the twist of the element after it)
    std::vector<int> outline;
    for (int i = 0; i < n; ++i) outline.push_back(i + (n + 1) * (n + 1) * n);
    for (int j = 0; j < n; ++j) outline.push_back(n + (n + 1) * (j + (n + 1) * n));
    for (int i = n; i > 0; --i) outline.push_back(i + (n + 1) * (n + (n + 1) * n));
    for (int j = n; j > 0; --j) outline.push_back((n + 1) * (j + (n + 1) * n));
    std::vector<float> rodDofs(size_t(hanging->GetNumDofs()));
    const auto rodNode = [&](int i) {
        return svg::Point{line[size_t(i)][0] + rodDofs[4 * size_t(i)], top + rodDofs[4 * size_t(i) + 1]};
    };

    const double dt = 0.02;  // s: steps of 20 ms, twice the others', as the soft cube costs most
    const int steps = 100, every = 20;
    svg::Picture picture("A soft cube dropped on the ground and a rod swinging from a support", -0.9, 1.1, -0.1, 1.3,
                         "height [m]", steps * dt);
    picture.Scenery({{-0.9, 0}, {1.1, 0}});
    picture.Scenery({{-0.06, top + 0.03}, {0, top}, {0.06, top + 0.03}});
    std::vector<svg::Point> centroidHeights, tipHeights;
    double centroid = 0;
    for (int step = 0; step <= steps; ++step) {
        if (step > 0) {
            scene->Step(dt);
            tally.Add(scene);
        }
        hanging->GetDofPositions({}, rodDofs, error);
        tipHeights.push_back({step * dt, rodNode(elements).y});
        // the node query has results from the first step on; before it the cube is at rest shape
        const Span<const float> local = step == 0 ? cube->GetMesh().coordinates : cube->GetNodePositions(error);
        const TransformRT pose = cube->GetRootTransform();
        centroid = 0;
        for (size_t i = 0; i < local.size() / 3; ++i) centroid += WorldNode(pose, local, int(i)).y;
        centroid /= double(local.size() / 3);
        centroidHeights.push_back({step * dt, centroid});
        if (step % every != 0) continue;
        picture.BeginFrame(step * dt, step / every, steps / every + 1);
        std::vector<svg::Point> face;
        for (const int i : outline) face.push_back(WorldNode(pose, local, i));
        picture.Outline(face, "#2ca02c");
        std::vector<svg::Point> centreLine;
        for (int i = 0; i <= elements; ++i) centreLine.push_back(rodNode(i));
        picture.Line(centreLine, "#8c564b");
        picture.EndFrame();
    }
    picture.Curve("soft cube's centroid", "#2ca02c", centroidHeights);
    picture.Curve("rod's free end", "#8c564b", tipHeights);
    checks.Error(error);

    // resting on the ground, a column under its own weight shortens its centroid's height by
    // rho g h^2 / (3 E) (linear elasticity, sides free); the coarse mesh is somewhat stiffer
    const double sag = density * g * size * size / (3 * E);
    std::printf("soft cube: centroid %.4f m, half the side %.4f m, squashed by %.4f m (linear estimate %.4f m)\n",
                centroid, size / 2, size / 2 - centroid, sag);
    checks.Near("soft cube: resting centroid height", centroid, size / 2 - sag, 0.3 * sag, "m");
    // hanging at rest, the rod is stretched by its own weight by rho g L^2 / (2 EA)
    const double stretch = rod.material.linearDensity * g * length * length / (2 * rod.material.axialStiffness);
    const svg::Point tip = rodNode(elements);
    std::printf("rod: held end at (%.4f, %.4f) m\n", rodNode(0).x, rodNode(0).y);
    checks.Near("rod: free end straight below the support", tip.x, 0, 0.02, "m");
    checks.Near("rod: free end's depth below the support", top - tip.y, length + stretch, 0.001, "m");

    const std::string path = example::PicturePath(argc, argv, "deformables.svg");
    checks.True(("picture written to " + path).c_str(), picture.Write(path));
    DestroyContext(context);
    tally.Print();
    return checks.ExitCode();
}
