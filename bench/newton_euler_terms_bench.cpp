// The Newton-Euler terms of revolute chains of 10 and 100 links (boxes of 0.4 x 0.1 x 0.1 m,
// density 1000 kg/m^3, end to end along x, each on a hinge about z at its near end, every joint
// at 0.1 rad and turning at 0.2 rad/s): one NewtonEulerTerms::Compute (mass matrix, velocity
// product, gravity force and Jacobian) on a context without workers, beside MuJoCo's mj_forward
// followed by mj_fullM (the dense mass matrix) on the same chain, one thread. Prints the time per
// evaluation, best of several runs, our heap allocations over the timed calls, and the largest
// difference between the two mass matrices and the two bias forces (MuJoCo's qfrc_bias is c - f)
// relative to their largest entries. MuJoCo's XML reader takes at most 100 nested elements, so
// its 100-link chain has kMaxMujocoLinks links. Chain sizes given as arguments replace 10 and 100
// (one size alone suits callgrind).
#include "cube_obj.h"
#include "heap_counter.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using Clock = std::chrono::steady_clock;

constexpr float kLength = 0.4f, kWidth = 0.1f;
constexpr float kBend = 0.1f, kRate = 0.2f;
constexpr int kMaxMujocoLinks = 96;
constexpr int kRepeats = 7;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Best seconds per call of `f` over kRepeats runs of `calls` calls.
template <typename F>
double Best(int calls, F&& f) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, Since(start) / calls);
    }
    return best;
}

struct Outcome {
    double seconds = 0;
    long long allocations = 0;    // over the timed calls
    std::vector<double> M, bias;  // bias = c - f
    double mass = 0, inertia[3] = {};
};

Outcome RunOurs(int n) {
    Outcome out;
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("chain");
    Error error;
    const std::string path = WriteCubeObj("tavik_newton_euler_bench_cube.obj");
    const ShapeHandle box = context->LoadShapeFromFile(path, {kLength, kWidth, kWidth}, TransformRT{}, error);
    std::filesystem::remove(path);
    ArticulatedActorParams params;
    for (int i = 0; i < n; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {kLength / 2, 0, 0};
        link.shape = box;
        link.density = 1000.0f;
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i > 0) joint.parentLinkFromJoint.translation = {kLength / 2, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    Actor* chain = scene->CreateArticulatedActor(params, error);
    experimental::NewtonEulerTerms* terms = experimental::CreateNewtonEulerTerms(chain, context, error);
    if (!error.IsOK()) {
        std::printf("could not set up our chain: %s\n", error.message);
        DestroyContext(context);
        return out;
    }
    const std::vector<float> q(size_t(n), kBend), v(size_t(n), kRate);
    const size_t dofs = static_cast<size_t>(n);
    std::vector<float> M(dofs * dofs), c(dofs), J(6 * dofs * dofs), f(dofs);
    const auto compute = [&] { terms->Compute(0.01f, q, v, M, c, J, f, error); };
    compute();
    out.allocations = heap_counter::AllocationsDuring([&] { out.seconds = Best(n <= 10 ? 200 : 10, compute); });
    out.M.assign(M.begin(), M.end());
    for (int i = 0; i < n; ++i) out.bias.push_back(double(c[size_t(i)]) - f[size_t(i)]);
    // the link's mass properties for MuJoCo's model
    RigidActorParams probe;
    probe.shape = box;
    probe.density = 1000.0f;
    Actor* body = scene->CreateRigidActor(probe, error);
    const NdArray<float, 6> I = body->GetMomentOfInertia(error);
    out.mass = body->GetMass(error);
    out.inertia[0] = I[0], out.inertia[1] = I[3], out.inertia[2] = I[5];
    if (!error.IsOK()) std::printf("error: %s\n", error.message);
    DestroyContext(context);
    return out;
}

mjModel* LoadMujocoModel(int n, const Outcome& ours) {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\" angle=\"radian\"/>\n"
        << "<option gravity=\"0 -9.8 0\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (int i = 0; i < n; ++i)
        xml << "<body pos=\"" << (i == 0 ? 0.0f : kLength) << " 0 0\"><joint type=\"hinge\" axis=\"0 0 1\"/>"
            << "<inertial pos=\"" << kLength / 2 << " 0 0\" mass=\"" << ours.mass << "\" diaginertia=\""
            << ours.inertia[0] << ' ' << ours.inertia[1] << ' ' << ours.inertia[2] << "\"/>\n";
    for (int i = 0; i < n; ++i) xml << "</body>";
    xml << "\n</worldbody>\n</mujoco>\n";
    const std::string path = (std::filesystem::temp_directory_path() / "tavik_newton_euler_bench.xml").string();
    { std::ofstream(path) << xml.str(); }
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

Outcome RunMujoco(int n, const Outcome& ours) {
    Outcome out;
    mjModel* model = LoadMujocoModel(n, ours);
    if (model == nullptr) return out;
    mjData* data = mj_makeData(model);
    for (int j = 0; j < model->nv; ++j) {
        data->qpos[j] = kBend;
        data->qvel[j] = kRate;
    }
    std::vector<mjtNum> M(size_t(n * n));
    const auto evaluate = [&] {
        mj_forward(model, data);
        mj_fullM(model, M.data(), data->qM);
    };
    evaluate();
    out.seconds = Best(n <= 10 ? 2000 : 100, evaluate);
    out.M.assign(M.begin(), M.end());
    out.bias.assign(data->qfrc_bias, data->qfrc_bias + n);
    mj_deleteData(data);
    mj_deleteModel(model);
    return out;
}

// max |a - b| over max |b|, entry by entry.
double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 0, diff = 0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        scale = std::max(scale, std::abs(b[k]));
        diff = std::max(diff, std::abs(a[k] - b[k]));
    }
    return scale > 0 ? diff / scale : diff;
}

void Compare(int n) {
    const Outcome ours = RunOurs(n);
    const int m = std::min(n, kMaxMujocoLinks);
    const Outcome mujoco = RunMujoco(m, ours);
    if (ours.M.empty() || mujoco.M.empty()) return;
    std::printf("%d revolute links (MuJoCo %d)\n", n, m);
    std::printf("  ours, Compute, calling thread only:   %10.2f us, %lld heap allocations over the timed calls\n",
                ours.seconds * 1e6, ours.allocations);
    std::printf("  MuJoCo, mj_forward + mj_fullM:        %10.2f us\n", mujoco.seconds * 1e6);
    if (m == n) {
        std::printf("  largest difference, mass matrix %.2e, bias force %.2e (relative to the largest entry)\n",
                    RelativeDifference(ours.M, mujoco.M), RelativeDifference(ours.bias, mujoco.bias));
    }
    PrintRatio("newton_euler_terms_" + std::to_string(n), ours.seconds / mujoco.seconds, 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("MuJoCo %d; time per evaluation: best of %d runs\n", mj_version(), kRepeats);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {10, 100};
    for (const int n : sizes) Compare(n);
    return 0;
}
