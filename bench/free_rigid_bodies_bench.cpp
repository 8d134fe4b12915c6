// N free rigid bodies (boxes of 0.2 x 0.3 x 0.4 m, density 1000 kg/m^3) 2 m apart on a grid, under
// gravity, each thrown with its own linear and angular velocity, stepped 100 times at 0.01 s: our
// scene (a context without workers, and one with 8, default solver settings: backward Euler; the
// bodies in one contact layer whose contact with itself is off, as MuJoCo's is below, so bodies
// that pass near each other neither touch nor merge islands) beside MuJoCo 2.2 with the same bodies
// (free joints, our mass and principal inertia, contact disabled, its Euler integrator:
// semi-implicit, which moves a free body's centre exactly as backward Euler does). MuJoCo 2.2 has
// no threads of its own for one model, so both of our configurations are compared with one model
// stepped on one thread; a detail line also shows MuJoCo with the bodies split into 8 models
// stepped on 8 threads of ours. Prints the time per step, our heap allocations per step once warm,
// and how far the two runs end apart: the centres agree to float rounding, while the rotations are
// each held against a fine Runge-Kutta reference, as backward Euler damps a spin about a principal
// axis by (ω h)² of its rate per step where MuJoCo's Euler keeps it. That loss is the method's own:
// the default Newton stop leaves the rotations where a solve converged to float rounding puts them.
// At 1000 bodies the rotation error is also printed for every integration method, with its time per
// step, beside MuJoCo's. Sizes 10, 100, 1000 and 10,000 bodies (the time per body should stay
// flat); at 1000 bodies also the default context (the worker count an application gets without
// choosing, which under `taskset` to one or two cores must not lose to no workers) and the same
// bodies forced into one island (one system of 6000 DOFs). The ratios are ours / MuJoCo one thread of the time per step at 1000 bodies.
#include "best_of_runs.h"
#include "cube_obj.h"
#include "heap_counter.h"
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik/solver_params.h>

#include <mujoco/mujoco.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavik;

constexpr double kDt = 0.01;
constexpr int kSteps = 100;
constexpr int kRepeats = 5;
constexpr float kSpacing = 2.0f;
constexpr float kSize[3] = {0.2f, 0.3f, 0.4f};

// Where a body starts and how it is thrown; fixed seed.
struct Body {
    float x[3];
    float v[3];
    float w[3];
};

std::vector<Body> MakeBodies(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> speed(-1.0f, 1.0f), spin(-3.0f, 3.0f);
    const int side = static_cast<int>(std::ceil(std::cbrt(double(n))));
    std::vector<Body> bodies(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Body& b = bodies[size_t(i)];
        b.x[0] = kSpacing * float(i % side);
        b.x[1] = kSpacing * float(i / side % side);
        b.x[2] = kSpacing * float(i / (side * side));
        for (float& c : b.v) c = speed(rng);
        for (float& c : b.w) c = spin(rng);
    }
    return bodies;
}

// Where each body ends after the first 100 steps: centre and rotation (x, y, z, w).
struct Final {
    std::vector<std::array<double, 3>> x;
    std::vector<std::array<double, 4>> q;
};

struct Result {
    double secondsPerStep = 1e30;  // best of the repeats
    double allocationsPerStep = 0;
    int workers = 0;  // the context's worker threads
    Final final;
};

struct Inertia {
    double mass = 0;
    double diagonal[3] = {};  // about the centre, body axes (the box's axes are principal)
    double gravity[3] = {};
};

// Steps timed per run: fewer for the large scenes, so that each size takes about as long.
int TimedSteps(size_t n) { return n >= 10000 ? 10 : kSteps; }

// Our scene on `workers` worker threads (0: everything on the calling thread); with `oneIsland`
// every body is forced into one island, solved as one system.
Result RunOurs(const std::vector<Body>& bodies, int workers, Inertia& inertia, bool oneIsland = false,
               IntegrationMethod method = IntegrationMethod::BackwardEuler) {
    Result result;
    Context* context = CreateContext(workers);
    result.workers = context->GetNumThreads();
    Scene* scene = context->CreateScene("free rigid bodies");
    scene->SetForceSingleIsland(oneIsland);
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.integrationMethod = method;
    scene->SetSolverParams(solver, error);
    scene->EnableLayerContactSymmetric("free bodies", "free bodies", false, error);
    const std::string path = WriteCubeObj("tavik_free_rigid_bench_cube.obj");
    const ShapeHandle box = context->LoadShapeFromFile(path, {kSize[0], kSize[1], kSize[2]}, TransformRT{}, error);
    std::filesystem::remove(path);
    std::vector<Actor*> actors;
    for (const Body& b : bodies) {
        RigidActorParams params;
        params.layer = "free bodies";
        params.shape = box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {b.x[0], b.x[1], b.x[2]};
        params.linearVelocity = NdArray<float, 3>{b.v[0], b.v[1], b.v[2]};
        params.angularVelocity = NdArray<float, 3>{b.w[0], b.w[1], b.w[2]};
        actors.push_back(scene->CreateRigidActor(params, error));
    }
    if (!error.IsOK()) {
        std::printf("could not create the bodies: %s\n", error.message);
        DestroyContext(context);
        return result;
    }
    const NdArray<float, 6> I = actors[0]->GetMomentOfInertia(error);  // (xx, xy, xz, yy, yz, zz)
    const NdArray<float, 3> g = scene->GetGravity();
    inertia = {actors[0]->GetMass(error), {I[0], I[3], I[5]}, {g[0], g[1], g[2]}};

    // the first 100 steps warm up and give the end state
    for (int s = 0; s < kSteps; ++s) scene->Step(kDt);
    for (const Actor* actor : actors) {
        const TransformRT x = actor->GetCenterOfMassTransform(error);
        result.final.x.push_back({x.translation[0], x.translation[1], x.translation[2]});
        result.final.q.push_back({x.rotation.x, x.rotation.y, x.rotation.z, x.rotation.w});
    }
    const int steps = TimedSteps(bodies.size());
    result.allocationsPerStep = double(heap_counter::AllocationsDuring([&] {
                                    for (int s = 0; s < steps; ++s) scene->Step(kDt);
                                })) /
                                steps;
    result.secondsPerStep = BestSecondsPerCall(kRepeats, steps, [&] { scene->Step(kDt); });
    DestroyContext(context);
    return result;
}

// The MuJoCo model of bodies [begin, end): free joints, our mass and inertia, contact off.
mjModel* LoadMujocoModel(const std::vector<Body>& bodies, size_t begin, size_t end, const Inertia& inertia) {
    std::ostringstream xml;
    xml << "<mujoco>\n<compiler inertiafromgeom=\"false\"/>\n"
        << "<option timestep=\"" << kDt << "\" gravity=\"" << inertia.gravity[0] << ' ' << inertia.gravity[1] << ' '
        << inertia.gravity[2] << "\" integrator=\"Euler\"><flag contact=\"disable\"/></option>\n<worldbody>\n";
    for (size_t i = begin; i < end; ++i) {
        const Body& b = bodies[i];
        xml << "<body pos=\"" << b.x[0] << ' ' << b.x[1] << ' ' << b.x[2] << "\"><freejoint/>"
            << "<inertial pos=\"0 0 0\" mass=\"" << inertia.mass << "\" diaginertia=\"" << inertia.diagonal[0] << ' '
            << inertia.diagonal[1] << ' ' << inertia.diagonal[2] << "\"/>"
            << "<geom type=\"box\" size=\"" << kSize[0] / 2 << ' ' << kSize[1] / 2 << ' ' << kSize[2] / 2
            << "\"/></body>\n";
    }
    xml << "</worldbody>\n</mujoco>\n";
    // by process: two runs at once must not read or remove each other's model
    const std::string path = TempPath("tavik_free_rigid_bench.xml");
    std::ofstream(path) << xml.str();
    char message[1000] = "";
    mjModel* model = mj_loadXML(path.c_str(), nullptr, message, sizeof(message));
    std::filesystem::remove(path);
    if (model == nullptr) std::printf("MuJoCo refused the model: %s\n", message);
    return model;
}

// Rest pose and the bodies' velocities; the angular part of a free joint is in body axes, which
// start aligned with the world's.
void ResetMujoco(const mjModel* model, mjData* data, const std::vector<Body>& bodies, size_t begin) {
    mj_resetData(model, data);
    for (int j = 0; j < model->nbody - 1; ++j) {
        const Body& b = bodies[begin + size_t(j)];
        for (int k = 0; k < 3; ++k) {
            data->qvel[6 * j + k] = b.v[k];
            data->qvel[6 * j + 3 + k] = b.w[k];
        }
    }
}

Result RunMujoco(const std::vector<Body>& bodies, const Inertia& inertia) {
    Result result;
    mjModel* model = LoadMujocoModel(bodies, 0, bodies.size(), inertia);
    if (model == nullptr) return result;
    mjData* data = mj_makeData(model);
    ResetMujoco(model, data, bodies, 0);
    for (int s = 0; s < kSteps; ++s) mj_step(model, data);
    // the free joints' positions: xpos and xquat still hold the kinematics from before the last step
    for (int j = 0; j < model->njnt; ++j) {
        const mjtNum* x = data->qpos + 7 * j;
        const mjtNum* q = x + 3;  // (w, x, y, z)
        result.final.x.push_back({x[0], x[1], x[2]});
        result.final.q.push_back({q[1], q[2], q[3], q[0]});
    }
    result.secondsPerStep = BestSecondsPerCall(kRepeats, TimedSteps(bodies.size()), [&] { mj_step(model, data); });
    mj_deleteData(data);
    mj_deleteModel(model);
    return result;
}

// MuJoCo with the bodies split into `threads` models, each stepped on a thread of its own.
double MujocoSplitSecondsPerStep(const std::vector<Body>& bodies, const Inertia& inertia, int threads) {
    std::vector<mjModel*> models;
    std::vector<mjData*> datas;
    for (int t = 0; t < threads; ++t) {
        const size_t begin = bodies.size() * size_t(t) / size_t(threads);
        const size_t end = bodies.size() * size_t(t + 1) / size_t(threads);
        models.push_back(LoadMujocoModel(bodies, begin, end, inertia));
        if (models.back() == nullptr) return 0;
        datas.push_back(mj_makeData(models.back()));
        ResetMujoco(models.back(), datas.back(), bodies, begin);
    }
    const int steps = TimedSteps(bodies.size());
    // one call a run, so that the threads' start and join are timed with their steps
    const auto run = [&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int s = 0; s < steps; ++s) mj_step(models[size_t(t)], datas[size_t(t)]);
            });
        for (std::thread& thread : pool) thread.join();
    };
    const double best = BestSecondsPerCall(kRepeats, 1, run) / steps;
    for (int t = 0; t < threads; ++t) {
        mj_deleteData(datas[size_t(t)]);
        mj_deleteModel(models[size_t(t)]);
    }
    return best;
}

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // (x, y, z, w)

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// q ⊗ (ω, 0) / 2: the rate of a rotation turning at ω in body axes
Quat QuatRate(const Quat& q, const Vec3& w) {
    return {0.5 * (q[3] * w[0] + q[1] * w[2] - q[2] * w[1]), 0.5 * (q[3] * w[1] + q[2] * w[0] - q[0] * w[2]),
            0.5 * (q[3] * w[2] + q[0] * w[1] - q[1] * w[0]), -0.5 * (q[0] * w[0] + q[1] * w[1] + q[2] * w[2])};
}

// I ω' = (I ω) × ω in body axes
Vec3 SpinRate(const Inertia& inertia, const Vec3& w) {
    const Vec3 L{inertia.diagonal[0] * w[0], inertia.diagonal[1] * w[1], inertia.diagonal[2] * w[2]};
    const Vec3 t = Cross(L, w);
    return {t[0] / inertia.diagonal[0], t[1] / inertia.diagonal[1], t[2] / inertia.diagonal[2]};
}

// The torque-free rotation after `seconds`, from rest orientation and body spin `w`: classical
// Runge-Kutta at 1 ms, whose error is far below either integrator's at 10 ms.
Quat ReferenceRotation(const Inertia& inertia, Vec3 w, double seconds) {
    constexpr double h = 1e-3;
    Quat q{0, 0, 0, 1};
    const auto axpy = [](const auto& x, double a, const auto& y) {
        auto r = x;
        for (size_t i = 0; i < r.size(); ++i) r[i] += a * y[i];
        return r;
    };
    for (int s = 0; s < static_cast<int>(std::lround(seconds / h)); ++s) {
        const Quat k1q = QuatRate(q, w);
        const Vec3 k1w = SpinRate(inertia, w);
        const Quat k2q = QuatRate(axpy(q, h / 2, k1q), axpy(w, h / 2, k1w));
        const Vec3 k2w = SpinRate(inertia, axpy(w, h / 2, k1w));
        const Quat k3q = QuatRate(axpy(q, h / 2, k2q), axpy(w, h / 2, k2w));
        const Vec3 k3w = SpinRate(inertia, axpy(w, h / 2, k2w));
        const Quat k4q = QuatRate(axpy(q, h, k3q), axpy(w, h, k3w));
        const Vec3 k4w = SpinRate(inertia, axpy(w, h, k3w));
        for (int i = 0; i < 4; ++i) q[size_t(i)] += h / 6 * (k1q[size_t(i)] + 2 * k2q[size_t(i)] + 2 * k3q[size_t(i)] + k4q[size_t(i)]);
        for (int i = 0; i < 3; ++i) w[size_t(i)] += h / 6 * (k1w[size_t(i)] + 2 * k2w[size_t(i)] + 2 * k3w[size_t(i)] + k4w[size_t(i)]);
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& c : q) c /= norm;
    }
    return q;
}

double Angle(const Quat& a, const Quat& b) {
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    return 2 * std::acos(std::min(1.0, std::abs(dot)));
}

// Each body's rotation after the first steps, torque-free from its thrown spin.
std::vector<Quat> ReferenceRotations(const std::vector<Body>& bodies, const Inertia& inertia) {
    std::vector<Quat> rotations;
    for (const Body& b : bodies) rotations.push_back(ReferenceRotation(inertia, {b.w[0], b.w[1], b.w[2]}, kSteps * kDt));
    return rotations;
}

// The angles of a run's rotations from the reference, smallest first.
std::vector<double> SortedRotationErrors(const std::vector<Quat>& reference, const Final& run) {
    std::vector<double> angles;
    for (size_t i = 0; i < reference.size() && i < run.q.size(); ++i) angles.push_back(Angle(run.q[i], reference[i]));
    std::sort(angles.begin(), angles.end());
    return angles;
}

// The largest distance between the two runs' centres, and the largest and median angle of each
// run's rotation from the reference.
void PrintAgreement(const std::vector<Body>& bodies, const std::vector<Quat>& reference, const Final& ours,
                    const Final& mujoco) {
    double dx = 0;
    for (size_t i = 0; i < bodies.size() && i < ours.x.size() && i < mujoco.x.size(); ++i) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (ours.x[i][size_t(k)] - mujoco.x[i][size_t(k)]) * (ours.x[i][size_t(k)] - mujoco.x[i][size_t(k)]);
        dx = std::max(dx, std::sqrt(d2));
    }
    const std::vector<double> oursAngle = SortedRotationErrors(reference, ours);
    const std::vector<double> mujocoAngle = SortedRotationErrors(reference, mujoco);
    if (oursAngle.empty() || mujocoAngle.empty()) return;
    // float centres some 20 m out, 100 steps of Newton-solved increments
    constexpr double kCentreTolerance = 1e-2;
    std::printf("  after %d steps: centres at most %.2e m apart (%s within %g m); rotation off a fine Runge-Kutta "
                "reference by %.4f rad (median %.4f) here, %.4f rad (median %.4f) in MuJoCo\n",
                kSteps, dx, dx <= kCentreTolerance ? "agree" : "DISAGREE", kCentreTolerance, oursAngle.back(),
                oursAngle[oursAngle.size() / 2], mujocoAngle.back(), mujocoAngle[mujocoAngle.size() / 2]);
}

// The rotation error of every integration method on the same bodies, calling thread only, beside
// MuJoCo's.
void PrintRotationErrorByMethod(const std::vector<Body>& bodies, const std::vector<Quat>& reference,
                                const Result& mujoco) {
    constexpr const char* kNames[kIntegrationMethodCount] = {"BackwardEuler", "BDF2",   "BDF3",
                                                             "DIRK22",        "DIRK23", "DIRK33",
                                                             "SymplecticDIRK12", "SymplecticDIRK22"};
    std::printf("  rotation off the reference after %d steps by integration method (calling thread only):\n", kSteps);
    for (int m = 0; m < kIntegrationMethodCount; ++m) {
        Inertia unused;
        const Result run = RunOurs(bodies, 0, unused, false, IntegrationMethod(m));
        const std::vector<double> angles = SortedRotationErrors(reference, run.final);
        if (angles.empty()) continue;
        std::printf("    %-17s %.4f rad (median %.4f), %9.1f us/step\n", kNames[m], angles.back(),
                    angles[angles.size() / 2], run.secondsPerStep * 1e6);
    }
    const std::vector<double> angles = SortedRotationErrors(reference, mujoco.final);
    if (!angles.empty())
        std::printf("    %-17s %.4f rad (median %.4f), %9.1f us/step\n", "MuJoCo Euler", angles.back(),
                    angles[angles.size() / 2], mujoco.secondsPerStep * 1e6);
}

void Compare(int n) {
    const std::vector<Body> bodies = MakeBodies(n);
    Inertia inertia;
    const Result oursSerial = RunOurs(bodies, 0, inertia);
    Inertia ignored;
    const Result oursParallel = RunOurs(bodies, 8, ignored);
    const Result mujoco = RunMujoco(bodies, inertia);
    const double split = MujocoSplitSecondsPerStep(bodies, inertia, 8);
    const double perBody = 1e6 / n;
    std::printf("%d bodies, mass %.3f kg, inertia (%.4f, %.4f, %.4f) kg m^2\n", n, inertia.mass, inertia.diagonal[0],
                inertia.diagonal[1], inertia.diagonal[2]);
    std::printf("  ours, calling thread only:        %9.1f us/step, %.3f us/body, %.2f heap allocations/step\n",
                oursSerial.secondsPerStep * 1e6, oursSerial.secondsPerStep * perBody, oursSerial.allocationsPerStep);
    std::printf("  ours, 8 workers:                  %9.1f us/step, %.3f us/body, %.2f heap allocations/step\n",
                oursParallel.secondsPerStep * 1e6, oursParallel.secondsPerStep * perBody,
                oursParallel.allocationsPerStep);
    std::printf("  MuJoCo, one model, one thread:    %9.1f us/step, %.3f us/body\n", mujoco.secondsPerStep * 1e6,
                mujoco.secondsPerStep * perBody);
    std::printf("  MuJoCo, 8 models on 8 threads:    %9.1f us/step (our split, not MuJoCo's; no ratio)\n", split * 1e6);
    const std::vector<Quat> reference = ReferenceRotations(bodies, inertia);
    PrintAgreement(bodies, reference, oursSerial.final, mujoco.final);
    if (n == 1000) {
        PrintRotationErrorByMethod(bodies, reference, mujoco);
        PrintRatio("free_rigid_1000_1thread", oursSerial.secondsPerStep / mujoco.secondsPerStep, 1.0);
        PrintRatio("free_rigid_1000_8workers", oursParallel.secondsPerStep / mujoco.secondsPerStep, 0.3);
        // what an application gets without choosing: on a small machine it must not lose to no workers
        Inertia unused;
        const Result oursDefault = RunOurs(bodies, -1, unused);
        std::printf("  ours, default context (workers: %d): %5.1f us/step, %.2f of the calling thread's time\n",
                    oursDefault.workers, oursDefault.secondsPerStep * 1e6,
                    oursDefault.secondsPerStep / oursSerial.secondsPerStep);
        // the same bodies as one island: one system of 6000 DOFs, solved by conjugate gradients
        const Result oneIsland = RunOurs(bodies, 0, unused, true);
        const Result oneIslandParallel = RunOurs(bodies, 8, unused, true);
        std::printf("  ours, one island, calling thread: %9.1f us/step, %.2f heap allocations/step\n",
                    oneIsland.secondsPerStep * 1e6, oneIsland.allocationsPerStep);
        std::printf("  ours, one island, 8 workers:      %9.1f us/step, %.2f heap allocations/step\n",
                    oneIslandParallel.secondsPerStep * 1e6, oneIslandParallel.allocationsPerStep);
        PrintAgreement(bodies, reference, oneIsland.final, mujoco.final);
        PrintRatio("free_rigid_1000_one_island_1thread", oneIsland.secondsPerStep / mujoco.secondsPerStep, 1.0);
    }
}

}  // namespace

int main() {
    std::printf("MuJoCo %d; time step %.3f s; time per step: best of %d runs of %d steps, after %d warm-up steps (ours: "
                "and %d more counting allocations)\n",
                mj_version(), kDt, kRepeats, kSteps, kSteps, kSteps);
    for (const int n : {10, 100, 1000, 10000}) Compare(n);
    return 0;
}
