// A scene description of 1,000 rigid bodies over 10 shape files: read, nested and shape stages
// and instantiation into a fresh scene, beside parsing the same file with picojson alone (reading
// the file included on both sides). The times are processor times of the pinned thread: on a
// shared machine another process that lands on the core takes turns with ours, and a wall time
// doubles for as long as it stays; the preemptions counted while each side is timed are printed.
#include "cube_obj.h"
#include "ratio_line.h"
#include "seconds_per_call.h"
#include "thread_cpu_clock.h"

#include <tavik/context.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kBodies = 1000;
constexpr int kShapes = 10;

// The description: body i on shape i % 10 at its own place and turn, with a name and a layer.
std::string DescriptionText(const std::vector<std::string>& shapes) {
    std::ostringstream json;
    json << R"({"_comment": "1000 bodies", "actors": {"rigid": [)";
    for (int i = 0; i < kBodies; ++i) {
        if (i) json << ",\n";
        json << R"({"name": "body)" << i << R"(", "layer": "bodies", "shape": ")" << shapes[i % kShapes]
             << R"(", "scale": [1, 1, 1], "rotation": [0, 0, 0.6, 0.8], "translation": [)" << (i % 32) * 2 << ", "
             << 1 + (i / 1024) * 2 << ", " << ((i / 32) % 32) * 2 << R"(], "density": 500})";
    }
    json << "]}}";
    return json.str();
}

// The times the kernel has taken the processor from this process so far.
long Preemptions() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nivcsw;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
    std::vector<std::string> shapes;
    for (int s = 0; s < kShapes; ++s) shapes.push_back(WriteCubeObj("tavik_prefab_bench_" + std::to_string(s) + ".obj"));
    const std::string path = TempPath("tavik_prefab_bench.json");
    std::ofstream(path, std::ios::trunc) << DescriptionText(shapes);

    tavik::Context* context = tavik::CreateContext(0);
    bool ok = true;
    const long oursStart = Preemptions();
    const double ours = SecondsPerCall<ThreadCpuClock>(1, [&](int) {
        tavik::Scene* scene = context->CreateScene("prefab");
        tavik::Error error;
        const tavik::prefab::AddToSceneResult result =
            tavik::prefab::AddToScene(path, "", scene, tavik::prefab::PrefabParams(), error);
        ok = ok && error.IsOK() && result.actors.size() == size_t(kBodies);
        context->DestroyScene(scene);
    });
    const long oursPreemptions = Preemptions() - oursStart;
    // the two halves apart: the load stages, and the instantiation of the loaded description
    const double load = SecondsPerCall<ThreadCpuClock>(1, [&](int) {
        tavik::Error error;
        const tavik::prefab::ScenePrefab prefab = tavik::prefab::LoadFromFile(path, "", context, error);
        ok = ok && error.IsOK();
    });
    tavik::Error loadError;
    const tavik::prefab::ScenePrefab loaded = tavik::prefab::LoadFromFile(path, "", context, loadError);
    const double instantiate = SecondsPerCall<ThreadCpuClock>(1, [&](int) {
        tavik::Scene* scene = context->CreateScene("prefab");
        tavik::Error error;
        tavik::prefab::AddToScene(loaded, scene, tavik::prefab::PrefabParams(), error);
        ok = ok && error.IsOK();
        context->DestroyScene(scene);
    });
    const long peerStart = Preemptions();
    const double peer = SecondsPerCall<ThreadCpuClock>(1, [&](int) {
        picojson::value json;
        const std::string text = ReadText(path);
        const std::string error = picojson::parse(json, text);
        ok = ok && error.empty();
    });
    const long peerPreemptions = Preemptions() - peerStart;
    ok = ok && loadError.IsOK();
    tavik::DestroyContext(context);
    std::filesystem::remove(path);
    for (const std::string& shape : shapes) std::filesystem::remove(shape);
    if (!ok) {
        std::printf("the description did not load and instantiate\n");
        return 1;
    }
    std::printf("load and instantiate %d bodies: %.3f ms (load %.3f ms, instantiate %.3f ms); picojson parse of "
                "the file: %.3f ms; preempted %ld times while ours was timed, %ld while the peer was\n",
                kBodies, ours * 1e3, load * 1e3, instantiate * 1e3, peer * 1e3, oursPreemptions, peerPreemptions);
    PrintRatio("prefab_load_1000_vs_json_parse", ours / peer, 3.0);
    return 0;
}
