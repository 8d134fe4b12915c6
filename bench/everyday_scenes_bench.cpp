// The everyday scenes beside their answers from physics: a line a scene with its checks and how
// its steps ended, then one ratio line of its worst error over its tolerance (goal <= 1). The
// long rows (a minute of each column, the 5000-box pile) run here alone.
//   everyday_scenes_bench [name...]   only the scenes whose names contain one of the words (=name:
//                                     the scene of that name alone)
#include "ratio_line.h"

#include "../tests/everyday/scenes/everyday_scenes.h"

#include <tavik/log_channel.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace tavik::everyday;
    // the scenes' warnings are counted, not printed: the statuses tell the same
    int warnings = 0;
    tavik::SetLogCallback([&](tavik::LogChannel channel, const char*, const char*, int) {
        warnings += channel >= tavik::LogChannel::Warning;
    });
    for (const SceneRow& row : EverydayScenes()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || (argv[i][0] == '=' ? std::strcmp(row.name, argv[i] + 1) == 0
                                                  : std::strstr(row.name, argv[i]) != nullptr);
        if (!wanted) continue;
        warnings = 0;
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = row.run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s (%s, %.1f s, %d warnings): %s\n", row.name, row.answer, seconds, warnings,
                    outcome.Describe().c_str());
        PrintRatio(std::string("scene_") + row.name, outcome.Ratio(), 1.0);
        std::fflush(stdout);
    }
    return 0;
}
