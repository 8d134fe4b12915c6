// Recordings and files an application asks for that cannot be made as asked: a path holding a NUL
// byte (the system would read it only up to that byte, so the call would act on another file) and
// a disk that fills during a recording.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/context.h>
#include <tavik/log_channel.h>
#include <tavik/model_utils.h>
#include <tavik/prefab_export.h>
#include <tavik/prefab_import.h>
#include <tavik/recording_params.h>
#include <tavik/scene.h>

#include <tavik_core/utils/group_rw_h5.h>

#include <support/misuse_table.h>
#include <support/model_samples.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavik::tavik_recording_refusals_test {
namespace {

using namespace std::string_literals;
using test::Misuse;
using test::World;

// "<folder>/<name>\0.bak": what the system would open is "<folder>/<name>"
std::string WithNul(const test::ScratchDir& dir, const std::string& name) { return dir.File(name) + "\0.bak"s; }

// a file at the truncated path, so that a call that read it would find something
void Plant(const test::ScratchDir& dir, const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // call under test runs.
    std::ofstream(dir.File(name)) << text;
}

// Looks at the path without the NUL part, so true means that a refused call has touched the file
// the system would have opened.
bool Exists(const test::ScratchDir& dir, const std::string& name) { return std::filesystem::exists(dir.File(name)); }

// The part shared by the path messages. The offset itself is left out because it depends on the
// length of the scratch folder's path.
constexpr const char* kNul = "holds a NUL byte at offset";

// Each row has a name, a call that must be refused and a piece of the expected message. The call
// puts its result into error and checks its own side effects, since a refusal that still writes a
// file or changes the scene is not enough.
std::vector<Misuse> NulPaths() {
    return {
        {"StartRecording",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             w.scene->StartRecording(WithNul(dir, "rec.h5"), RecordingParams(), error);
             // A refused start must leave the scene as it was: not recording, and with no file at
             // the shortened path.
             EXPECT_FALSE(w.scene->IsRecording());
             EXPECT_FALSE(Exists(dir, "rec.h5"));
         },
         "The path \""},
        {"StartRecording while recording keeps the running recording",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             // The set-up has its own Error, so that error holds nothing but the outcome of the
             // refused call.
             Error started;
             w.scene->StartRecording(dir.File("first.h5"), RecordingParams(), started);
             ASSERT_TRUE(started.IsOK()) << started.message;
             w.scene->StartRecording(WithNul(dir, "second.h5"), RecordingParams(), error);
             // The path has to be refused before the running recording is touched; otherwise a bad
             // second path would end the first recording.
             EXPECT_TRUE(w.scene->IsRecording());
             // Ends the first recording while its folder still exists, as dir is destroyed at the
             // end of this function.
             w.scene->StopRecording();
             EXPECT_FALSE(Exists(dir, "second.h5"));
         },
         kNul},
        {"CaptureStateToFile",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             w.scene->CaptureStateToFile(WithNul(dir, "state.json"), error);
             EXPECT_FALSE(Exists(dir, "state.json"));
         },
         kNul},
        {"LoadShapeFromFile",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             // A complete one-triangle mesh, so a loader that opened the shortened path would have
             // something to load and the call would not fail for another reason.
             Plant(dir, "cube.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
             // A handle value of 0 stands for no shape.
             EXPECT_EQ(w.context->LoadShapeFromFile(WithNul(dir, "cube.obj"), error).value, 0u);
         },
         kNul},
        {"model LoadFromFile",
         [](World&, Error& error) {
             test::ScratchDir dir;
             Error saved;
             // Saves a real model first, so that reading the shortened path would yield a mesh and
             // the check below would catch it.
             model_utils::SaveToFile(test::FullTetModel(), dir.File("model.json"), FileFormat::Json, saved);
             ASSERT_TRUE(saved.IsOK()) << saved.message;
             EXPECT_FALSE(model_utils::LoadFromFile(WithNul(dir, "model.json"), error).mesh.has_value());
         },
         kNul},
        {"model LoadFromFileUnchecked of HDF5",
         [](World&, Error& error) {
             test::ScratchDir dir;
             Error saved;
             model_utils::SaveToFile(test::FullTetModel(), dir.File("model.h5"), FileFormat::Hdf5, saved);
             ASSERT_TRUE(saved.IsOK()) << saved.message;
             // Here the NUL is the very last byte, with nothing behind it. The s suffix matters:
             // as a plain C literal, "\0" would append nothing and the path would be valid.
             EXPECT_FALSE(model_utils::LoadFromFileUnchecked(dir.File("model.h5") + "\0"s, error).mesh.has_value());
         },
         kNul},
        {"model SaveToFile as HDF5",
         [](World&, Error& error) {
             test::ScratchDir dir;
             model_utils::SaveToFile(test::FullTetModel(), WithNul(dir, "model.h5"), FileFormat::Hdf5, error);
             EXPECT_FALSE(Exists(dir, "model.h5"));
         },
         kNul},
        {"model SaveToFile as JSON",
         [](World&, Error& error) {
             test::ScratchDir dir;
             model_utils::SaveToFile(test::FullTetModel(), WithNul(dir, "model.json"), FileFormat::Json, error);
             EXPECT_FALSE(Exists(dir, "model.json"));
         },
         kNul},
        {"scene description ShallowLoadFromFile",
         [](World&, Error& error) {
             test::ScratchDir dir;
             Plant(dir, "scene.json", "{}");
             prefab::ShallowLoadFromFile(WithNul(dir, "scene.json"), error);
         },
         kNul},
        {"scene description LoadFromFile with a NUL in the base path",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             Plant(dir, "scene.json", "{}");
             // The file path is valid and the file exists, so only the base path can cause the
             // refusal, and the message has to name that argument.
             prefab::LoadFromFile(dir.File("scene.json"), dir.Path().string() + "\0/other"s, w.context, error);
         },
         "The basePath \""},
        {"scene description SaveToJsonFile",
         [](World&, Error& error) {
             test::ScratchDir dir;
             prefab::SaveToJsonFile(prefab::ScenePrefab(), WithNul(dir, "scene.json"), error);
             EXPECT_FALSE(Exists(dir, "scene.json"));
         },
         kNul},
        {"scene description AddToScene",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             Plant(dir, "scene.json", "{}");
             // The reverse of the case above: the base path is valid and the NUL sits in the file
             // path.
             prefab::AddToScene(WithNul(dir, "scene.json"), dir.Path().string(), w.scene, prefab::PrefabParams(),
                                error);
         },
         kNul},
        {"ExportScene into a folder with a NUL",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             prefab::ExportScene(w.scene, "app", WithNul(dir, "out"), error);
             EXPECT_FALSE(Exists(dir, "out"));
         },
         "The directory \""},
        {"ExportActor under a name with a NUL",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             // The NUL is in the export name, not the folder, so the rule for names answers and
             // the message is a different one.
             prefab::ExportActor(w.box, "box\0.json"s, dir.Path().string(), error);
             // Checks the whole folder and not one file, so output under the shortened name "box"
             // would be found too.
             EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
         },
         "Export name must be a single folder name"},
        {"LoadArticulatedActorParams",
         [](World& w, Error& error) {
             test::ScratchDir dir;
             Plant(dir, "arm.json", "{}");
             LoadArticulatedActorParams(w.context, WithNul(dir, "arm.json"), {}, error);
         },
         kNul},
    };
}

TEST(TavikRecordingRefusals, EveryPathWithANulByteIsRefused) { test::ExpectEachRefused(NulPaths()); }

TEST(TavikRecordingRefusals, TheMessageShowsWhereTheNulIs) {
    World world;
    Error error;
    // The s suffix keeps the bytes after the NUL. "out/rec" takes offsets 0 to 6, which puts the
    // NUL at offset 7.
    world.scene->StartRecording("out/rec\0.h5"s, RecordingParams(), error);
    // The message shows the NUL as a backslash and a zero. A raw one would end the C string right
    // after "rec" and hide the rest of the text.
    EXPECT_STREQ(error.message, "The path \"out/rec\\0.h5\" holds a NUL byte at offset 7; a path must not contain NUL "
                                "bytes.");
}

// What a recording into a file limited to `limit` bytes leaves: whether it stopped by itself, the
// number of steps taken then, and the warnings and errors it logged.
struct FullDiskRun {
    // The defaults describe a failed run, so a return before any step is taken cannot pass the
    // caller's check.
    bool stopped = false;
    int steps = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

FullDiskRun RecordIntoALimitedFile(const std::string& path, rlim_t limit) {
    FullDiskRun run;
    // By default SIGXFSZ kills the process when a write passes the limit. Once it is ignored, the
    // write fails with an error that the recording can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit together. It holds for every file the process writes, and
    // an unprivileged process cannot raise the hard limit again, so this must run only in a child
    // process.
    const rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) return run;
    World world;
    // Created before the recording starts, so that messages from the start are collected as well.
    test::AppLog log;
    Error error;
    world.scene->StartRecording(path, RecordingParams(), error);
    if (!error.IsOK()) return run;
    // Steps until the recording ends by itself. The bound of 20000 keeps the test from running
    // forever if that never happens; steps includes the one in which the recording stopped.
    for (; run.steps < 20000 && world.scene->IsRecording(); ++run.steps) world.scene->Step(0.001);
    // Has to be read before StopRecording, after which a recording that never stopped by itself
    // would look the same.
    run.stopped = !world.scene->IsRecording();
    // Stopping a recording that has already ended, and one more step after it, must log nothing
    // new; the caller accepts exactly one error.
    world.scene->StopRecording();
    world.scene->Step(0.001);
    run.warnings = log.Texts(LogChannel::Warning);
    run.errors = log.Texts(LogChannel::Error);
    return run;
}

// The file is limited in a child process, which exits 0 only when the recording stopped by itself
// with one error that says why and nothing else went wrong.
TEST(TavikRecordingRefusals, AFullDiskEndsTheRecordingWithAReasonAndLeavesAReadableFile) {
    test::ScratchDir dir;
    const std::string path = dir.File("full.h5");
    // The block runs in a child process, so the file size limit and the ignored signal never reach
    // this one. The limit is 256 * 1024 = 262144 bytes, the number the message must show. stderr
    // is flushed by hand because _exit does not flush stdio buffers.
    EXPECT_EXIT(
        {
            const FullDiskRun run = RecordIntoALimitedFile(path, 256 * 1024);
            bool sound = run.stopped && run.steps > 1 && run.warnings.empty() && run.errors.size() == 1 &&
                         test::Contains(run.errors[0].c_str(), "Recording into \"") &&
                         test::Contains(run.errors[0].c_str(), "stopped: the file would grow past the process's file "
                                                               "size limit (RLIMIT_FSIZE, 262144 bytes)");
            for (const std::string& line : run.warnings) std::fprintf(stderr, "warning: %s\n", line.c_str());
            for (const std::string& line : run.errors) std::fprintf(stderr, "error: %s\n", line.c_str());
            std::fprintf(stderr, "stopped %d after %d steps\n", int(run.stopped), run.steps);
            std::fflush(stderr);
            _exit(sound ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    // what the recording wrote reads back: its events, each a whole step
    Error error;
    // Opened in the parent, after the child has exited, so the file must be readable just as the
    // stopped recording left it.
    const std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The guard keeps the group entered, so the listing and the EnterGroup calls below work inside
    // "events".
    GroupScopeGuard<GroupReader> events = reader->EnterGroup("events", error);
    const DynamicArray<std::string> names = reader->ListGroups(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_GT(names.size(), 2u);
    int steps = 0;
    for (const std::string& name : names) {
        GroupScopeGuard<GroupReader> event = reader->EnterGroup(name, error);
        // Filled with zeros and longer than the text read into it, so the result is terminated:
        // "Step" takes 4 of the 16 bytes.
        char type[16] = {};
        const uint64_t length = reader->GetStringAttributeLength("eventType", error);
        // Strictly less, to keep at least one zero at the end; a longer text would also overrun
        // the buffer in the read below.
        ASSERT_LT(length, sizeof(type));
        reader->ReadStringAttribute("eventType", Span<char>(type, length), error);
        // Counts before the time is checked, so the first step event is expected at 0.001 and the
        // third at 0.003. This needs the names to come in the order of the steps.
        steps += std::string(type) == "Step";
        if (std::string(type) == "Step") {
            double time = 0;
            reader->ReadAttribute("timeTotal", Span<double>(&time, 1), error);
            EXPECT_NEAR(time, 0.001 * steps, 1e-9);
        }
        // Leaves the event explicitly so that an error on leaving is seen, and before the next
        // pass, which enters its group by a name relative to "events".
        event.Release(error);
        ASSERT_TRUE(error.IsOK()) << name << ": " << error.message;
    }
    EXPECT_GT(steps, 1);
}

// 0 when a save as HDF5 into a file limited to 1 kB fails with the system's reason.
int SaveOntoAFullDisk(const std::string& path) {
    // As above, the signal is ignored so that the write returns an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{1024, 1024};
    // Returns 2 when the limit cannot be set, to tell that apart from a save that gave the wrong
    // result, which returns 1.
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
    Error full;
    model_utils::SaveToFile(test::TetWithVisualTriangle(), path, FileFormat::Hdf5, full);
    std::fprintf(stderr, "%s\n", full.IsOK() ? "saved" : full.message);
    std::fflush(stderr);
    // The conditional applies to the whole && expression: 0 only if the save failed and its
    // message holds the system's text for a file over the limit.
    return !full.IsOK() && test::Contains(full.message, "File too large") ? 0 : 1;
}

// A model saved as HDF5 onto a full disk fails with the reason, and the file saved before stays.
TEST(TavikRecordingRefusals, AModelSavedOntoAFullDiskFailsAndKeepsTheEarlierFile) {
    test::ScratchDir dir;
    const std::string path = dir.File("model.h5");
    Error error;
    // The earlier file is saved here in the parent, where no limit applies.
    model_utils::SaveToFile(test::FullTetModel(), path, FileFormat::Hdf5, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const uintmax_t bytes = std::filesystem::file_size(path);
    // The child tries to save a different model to the same path, so a replaced or half-written
    // file would show in the checks that follow.
    EXPECT_EXIT(_exit(SaveOntoAFullDisk(path)), testing::ExitedWithCode(0), "");
    EXPECT_EQ(std::filesystem::file_size(path), bytes);
    const ModelData back = model_utils::LoadFromFile(path, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    // An equal size does not prove equal content, so the file is also loaded and compared with the
    // model saved first.
    test::ExpectSameModel(back, test::FullTetModel());
}

}  // namespace
}  // namespace tavik::tavik_recording_refusals_test
