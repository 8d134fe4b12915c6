// The scene's getters, a pose read (Actor::GetRootTransform) and Scene::GetActors, timed per call
// from 1 and from 8 threads reading one scene at once (nobody steps). Each call passes the scene's
// gate as a read; the peer of a call from 8 threads is the same call from 1 thread, which meets no
// other reader: the ratio is what the readers' sharing of the gate costs each of them (1 when reads
// scale). The per-call times themselves compare with another build of the library (bench-compare).
// Each figure is the best of runs, as the other benchmarks take the best of theirs.
#include "ratio_line.h"

#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavik;

constexpr int kActors = 16;
constexpr int kCallsPerRun = 200000;
constexpr int kRuns = 7;

// ns per call of `call` on each of `threads` threads at once, best of the runs.
double NsPerCall(int threads, const std::function<void(int)>& call) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<double> ns(size_t(threads), 0);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < kCallsPerRun; ++i) call(i);
                ns[size_t(t)] =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    kCallsPerRun;
            });
        while (ready.load() != threads) std::this_thread::yield();
        go.store(true);
        for (std::thread& thread : pool) thread.join();
        best = std::min(best, *std::max_element(ns.begin(), ns.end()));
    }
    return best;
}

}  // namespace

int main() {
    Context* context = CreateContext(0);
    Scene* scene = context->CreateScene("getters");
    Error error;
    RigidActorParams params;
    // a 0.2 m cube's surface: corners x, y, z and two triangles a face, wound outwards
    std::vector<float> corners;
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) corners.push_back((i >> a) & 1 ? 0.1f : -0.1f);
    const std::vector<int> triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    params.shape = context->CreateTriMeshShape(Span<const float>(corners.data(), corners.size()),
                                               Span<const int>(triangles.data(), triangles.size()), error);
    std::vector<Actor*> actors;
    for (int i = 0; i < kActors; ++i) {
        params.worldFromLocal.translation = {float(i), 1, 0};
        actors.push_back(scene->CreateRigidActor(params, error));
    }
    if (!error.IsOK()) {
        std::printf("scene setup failed: %s\n", error.message);
        return 1;
    }
    std::atomic<float> sink{0};
    const auto pose = [&](int i) {
        const TransformRT t = actors[size_t(i) % actors.size()]->GetRootTransform();
        if (t.translation[1] != 1) sink.store(t.translation[0]);
    };
    const auto list = [&](int) {
        thread_local std::vector<Actor*> out(kActors);
        Error e;
        scene->GetActors(Span<Actor*>(out.data(), out.size()), e);
        if (!e.IsOK() || out[0] == nullptr) sink.store(1);
    };
    const struct {
        const char* name;
        std::function<void(int)> call;
    } getters[] = {{"GetRootTransform", pose}, {"GetActors", list}};
    std::printf("%-18s %12s %12s\n", "getter", "1 thread", "8 threads");
    double ratios[2] = {};
    for (int g = 0; g < 2; ++g) {
        const double one = NsPerCall(1, getters[g].call);
        const double eight = NsPerCall(8, getters[g].call);
        std::printf("%-18s %9.1f ns %9.1f ns\n", getters[g].name, one, eight);
        ratios[g] = eight / one;
    }
    if (sink.load() != 0) std::printf("a getter answered wrong\n");
    DestroyContext(context);
    for (int g = 0; g < 2; ++g) PrintRatio(std::string(getters[g].name) + "_8_threads_vs_1", ratios[g], 1.5);
    return 0;
}
