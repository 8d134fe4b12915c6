/*
 * Exercises prefab path resolution and the loading, nesting, shape creation and saving of JSON
 * scene descriptions, on small files written through a PrefabFolder. The shallow functions parse
 * one description, while LoadFromFile and LoadFromJsonString also follow its "prefabs" entries
 * and, when given a context, turn shape paths into shapes. Tests that only look at nesting or
 * parsing pass a null context. Results are judged by error text, by the returned scene and by the
 * context's shape count. An Error that is already set makes a load return an empty scene, so tests
 * reset it or use a new one before the next expected success.
 */
#include <tavik/context.h>
#include <tavik/prefab_import.h>

#include <support/context_fixtures.h>
#include <support/prefab_files.h>

#include <gtest/gtest.h>
#include <typlex/json.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavik_prefab_load_test {

using namespace tavik;
using namespace tavik::prefab;
using tavik::test::ErrorText;
using tavik::test::PrefabFolder;

// A colon followed by a slash or backslash makes a path absolute however many characters come
// before it, as ":/" and "ab:/c" show. A lone backslash stays relative, while a leading double
// backslash does not.
TEST(PrefabPaths, AbsoluteTrailingSlashAndJoins) {
    const struct {
        const char* path;
        bool absolute;
    } absolute[] = {{"/a/b", true}, {"~/a", true},  {"C:/x", true}, {"C:\\x", true}, {":/", true},
                    {"ab:/c", true}, {"\\\\server\\x", true}, {"", false}, {"a", false}, {"\\", false},
                    {"a/b", false}, {"./a", false}};
    for (const auto& row : absolute) EXPECT_EQ(path::IsAbsolutePath(row.path), row.absolute) << row.path;

    // An empty path must stay empty: adding a slash would turn "the current folder" into the root.
    // A trailing backslash already counts as a separator.
    EXPECT_EQ(path::EnsureTrailingSlash(""), "");
    EXPECT_EQ(path::EnsureTrailingSlash("dir"), "dir/");
    EXPECT_EQ(path::EnsureTrailingSlash("dir/"), "dir/");
    EXPECT_EQ(path::EnsureTrailingSlash("dir\\"), "dir\\");

    EXPECT_EQ(path::GetFullPath("mesh.obj", ""), "mesh.obj");
    EXPECT_EQ(path::GetFullPath("mesh.obj", "assets"), "assets/mesh.obj");
    EXPECT_EQ(path::GetFullPath("/abs/mesh.obj", "assets"), "/abs/mesh.obj");

    // A leading "./" means the folder of the describing file and bypasses the base:
    // "dir/scene.json" gives "dir/m.obj", and a description with no folder part gives plain
    // "m.obj".
    EXPECT_EQ(std::string(GetPrefabFullPath("./m.obj", "base", "dir/scene.json")), "dir/m.obj");
    EXPECT_EQ(std::string(GetPrefabFullPath("./m.obj", "base", "scene.json")), "m.obj");
    // Without a describing file there is no folder to be relative to, so the path is joined to the
    // base with its "./" kept. A bare "." lacks the slash and is joined to the base too.
    EXPECT_EQ(std::string(GetPrefabFullPath("./m.obj", "base", "")), "base/./m.obj");
    EXPECT_EQ(std::string(GetPrefabFullPath(".", "base", "dir/scene.json")), "base/.");
    EXPECT_EQ(std::string(GetPrefabFullPath("m.obj", "base", "dir/scene.json")), "base/m.obj");
}

// Each bad text is loaded once from memory and once from a file. The two messages may differ only
// in their opening words, and a refused load must hand back a scene with no actors and no source
// path.
TEST(PrefabShallowLoad, FilesAndStringsRefuseTheSameWithThePlace) {
    PrefabFolder folder;
    const char* rigid = R"(tavik::prefab::RigidActorPrefab)";
    const struct {
        const char* json;
        const char* place;  // record and key, "" for text that is not JSON
        // For a row with an empty place this is the whole problem text, compared as it stands;
        // otherwise the record, the key and a final period are put around it.
        const char* detail;
    } rows[] = {
        {R"({"actors": {"rigid": [{"shape": "box.obj", "mass": "heavy"}]}})", "key \"mass\"",
         "the string \"heavy\" where a number or null is expected"},
        {R"({"actors": {"rigid": [{"shape": "box.obj", "masss": 2}]}})", "key \"masss\"", "unknown key"},
        {R"({"actors": {"rigid": [{"shape": "box.obj", "worldFromLocal": 1}]}})", "key \"worldFromLocal\"",
         "unknown key"},
        {R"({"actors": {"rigid": [{"name": "r"}]}})", "key \"shape\"", "the path of the shape's model file is required"},
        {R"({"actors": {"rigid": [{"shape": "box.obj"}, {"shape": "box.obj", "rotation": [0, "a", 0, 1]}]}})",
         "key \"rotation[1]\"", "the string \"a\" where a number is expected"},
        // a problem reported, not raised, in a later element, after an array read inside it
        {R"({"actors": {"rigid": [{"shape": "box.obj"}, {"shape": "box.obj", "rotation": [0, 0, 0, 1], "masss": 2}]}})",
         "key \"masss\"", "unknown key"},
        {R"({"actors": {"rigid": [{"shape": "box.obj", "scale": [1, 1]}]}})", "key \"scale\"",
         "Array is the wrong size (got:2, expected:3)"},
        {R"({"actors": {"rigid": [{"shape": "box.obj", "colliderType": "Blob"}]}})", "key \"colliderType\"",
         "the name \"Blob\" names no item of tavik::ColliderType, whose names are None, Auto, Sphere, Box, Mesh, Plane, "
         "Sdf and PointCloud"},
        {"{\"actors\": ", "", "malformed JSON: syntax error at line 1 near: "},
    };
    for (const auto& row : rows) {
        std::string problem = row.detail;
        if (*row.place != '\0') {
            // The expected record index comes from the text itself: rows that mention "rotation"
            // have their faulty record second, so they expect actors.rigid[1], and the others
            // expect actors.rigid[0]. A new row with "rotation" in its first record would break
            // this rule.
            const bool second = std::string(row.json).find("rotation") != std::string::npos;
            problem = std::string("record actors.rigid[") + (second ? "1" : "0") + "] (" + rigid + "), " + row.place +
                      ": " + row.detail + ".";
        }
        Error error;
        const ScenePrefab fromString = ShallowLoadFromJsonString(row.json, error);
        EXPECT_EQ(ErrorText(error), "Failed to parse prefab from JSON string: " + problem) << row.json;
        EXPECT_TRUE(fromString.actors.rigid.empty());
        folder.Write("row.json", row.json);
        // The string load above has just set this error, and the file load would read nothing if
        // it were still set.
        error = Error();
        const ScenePrefab fromFile = ShallowLoadFromFile(folder.Path("row.json"), error);
        EXPECT_EQ(ErrorText(error), "Failed to parse prefab file \"" + folder.Path("row.json") + "\": " + problem)
            << row.json;
        EXPECT_TRUE(fromFile.actors.rigid.empty());
        EXPECT_FALSE(fromFile.sourcePath);
    }
    // a nested file is named by its own path
    folder.Write("bad.json", rows[1].json);
    Error error;
    LoadFromJsonString(R"({"prefabs": [{"path": "bad.json"}]})", folder.Dir(), nullptr, error);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the key and detail that follow are left to the rows above.
    EXPECT_EQ(ErrorText(error).rfind("Failed to parse prefab file \"" + folder.Dir() + "/bad.json\": record actors.rigid[0]", 0),
              0u)
        << ErrorText(error);

    folder.Write("good.json", R"({"actors": {"rigid": [{"shape": "box.obj", "mass": 2}]}})");
    error = Error();
    const ScenePrefab read = ShallowLoadFromFile(folder.Path("good.json"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(read.actors.rigid.size(), 1u);
    EXPECT_EQ(std::string(read.actors.rigid[0].shape), "box.obj");
    // The source path is recorded exactly as it was passed in, and only the load that succeeded
    // has one.
    ASSERT_TRUE(read.sourcePath);
    EXPECT_EQ(std::string(*read.sourcePath), folder.Path("good.json"));

    // a folder opens as a file but cannot be read
    for (const std::string& path : {folder.Path("missing.json"), folder.Dir()}) {
        // Reset on each pass, but left set after the last one: the check after the loop relies on
        // that leftover error.
        error = Error();
        const ScenePrefab failed = ShallowLoadFromFile(path, error);
        EXPECT_EQ(ErrorText(error), "Failed to open prefab file for reading. See log (above) for details.") << path;
        EXPECT_FALSE(failed.sourcePath);
    }

    // an error set before: nothing read
    const ScenePrefab untouched = ShallowLoadFromFile(folder.Path("good.json"), error);
    // good.json gave one rigid actor earlier, so an empty list here shows that the error, not the
    // file, stopped the load.
    EXPECT_TRUE(untouched.actors.rigid.empty());
}

// Builds one entry for a "prefabs" array. The scale is written with six decimals, so 2 becomes
// 2.000000, and the path is pasted in unescaped, so it must hold no quotes or backslashes.
std::string Reference(std::string_view path, float scale = 1) {
    return std::string(R"({"path": ")") + std::string(path) + R"(", "scale": )" + std::to_string(scale) + "}";
}

TEST(PrefabNestedLoad, SelfAndIndirectReferencesAreRefused) {
    PrefabFolder folder;
    // Writing this file makes the folder "sub" exist. Systems that resolve each part of a path in
    // turn could not open "sub/../b.json" without it.
    folder.Write("sub/keep.txt", "");
    folder.Write("self.json", R"({"prefabs": [)" + Reference("self.json") + "]}");
    // The loop comes back under another spelling: b.json is reached through "sub/..", and its
    // "./a.json" resolves beside that path, so a.json returns as "sub/../a.json" and must still be
    // refused.
    folder.Write("a.json", R"({"prefabs": [)" + Reference("sub/../b.json") + "]}");
    folder.Write("b.json", R"({"prefabs": [)" + Reference("./a.json") + "]}");
    for (const char* root : {"self.json", "a.json"}) {
        Error error;
        const ScenePrefab loaded = LoadFromFile(folder.Path(root), folder.Dir(), nullptr, error);
        EXPECT_EQ(ErrorText(error), "A prefab references itself, directly or indirectly.") << root;
        EXPECT_TRUE(loaded.prefabs.empty());
    }
    // the same object reached again in memory
    ScenePrefab looped;
    // These entries set no path, so the loop shows only in the pointers: the outer scene holds one
    // inner scene, whose single entry points back to that inner scene.
    looped.prefabs.emplace_back();
    looped.prefabs[0].loadedPrefab = std::make_shared<ScenePrefab>();
    looped.prefabs[0].loadedPrefab->prefabs.emplace_back();
    looped.prefabs[0].loadedPrefab->prefabs[0].loadedPrefab = looped.prefabs[0].loadedPrefab;
    Error error;
    EnsureFullyLoaded(looped, folder.Dir(), nullptr, error);
    EXPECT_EQ(ErrorText(error), "A prefab references itself, directly or indirectly.");
    looped.prefabs[0].loadedPrefab->prefabs.clear();  // break the ownership cycle
}

// Following every path separately would mean 3486784401 visits to the last level, so this test
// only finishes in reasonable time if loaded trees are reused.
TEST(PrefabNestedLoad, RepeatedReferencesReadEachFileOnce) {
    // level i references level i + 1 three times: 3^20 paths through the tree, 21 files
    PrefabFolder folder;
    constexpr int kLevels = 20;
    for (int i = 0; i < kLevels; ++i) {
        const std::string next = "level" + std::to_string(i + 1) + ".json";
        folder.Write("level" + std::to_string(i) + ".json", R"({"prefabs": [)" + Reference(next) + "," +
                                                                Reference("./" + next) + "," + Reference(next, 2) +
                                                                "]}");
    }
    folder.Write("level" + std::to_string(kLevels) + ".json", R"({"actors": {"rigid": [{"shape": "box.obj"}]}})");
    // The owner is declared before the scene, so the scene and its shape handles are destroyed
    // first. The same order is kept in the other tests that use a context.
    tavik::test::ContextOwner owner(0);
    Error error;
    const ScenePrefab loaded = LoadFromFile(folder.Path("level0.json"), folder.Dir(), owner.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // equal files at equal scale share one loaded tree; another scale has its own shapes
    const ScenePrefab* level = &loaded;
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(level->prefabs.size(), 3u);
        EXPECT_EQ(level->prefabs[0].loadedPrefab, level->prefabs[1].loadedPrefab) << i;
        EXPECT_NE(level->prefabs[0].loadedPrefab, level->prefabs[2].loadedPrefab) << i;
        // A plain pointer is enough for the walk, since the loaded root keeps the whole chain
        // alive.
        level = level->prefabs[0].loadedPrefab.get();
    }
    EXPECT_EQ(std::string(*level->sourcePath), folder.Dir() + "/level20.json");
    // one shape per distinct scale product 2^k, k = 0 .. 20
    EXPECT_EQ(owner.context->GetNumShapes(), kLevels + 1);
}

TEST(PrefabNestedLoad, NestingDepthIsBounded) {
    PrefabFolder folder;
    // The files d0 to d32 each reference the next one, and d33 is empty. Starting at d1 leaves d2
    // to d33 below the root, exactly the limit; starting at d0 adds one level too many.
    for (int i = 0; i <= kMaxNestingDepth; ++i)
        folder.Write("d" + std::to_string(i) + ".json",
                     R"({"prefabs": [)" + Reference("d" + std::to_string(i + 1) + ".json") + "]}");
    folder.Write("d" + std::to_string(kMaxNestingDepth + 1) + ".json", "{}");
    Error error;
    LoadFromFile(folder.Path("d1.json"), folder.Dir(), nullptr, error);
    EXPECT_TRUE(error.IsOK()) << error.message;  // 32 levels below the root
    error = Error();
    LoadFromFile(folder.Path("d0.json"), folder.Dir(), nullptr, error);
    // The limit is spelled out in this text, so a change to kMaxNestingDepth must be followed
    // here.
    EXPECT_EQ(ErrorText(error), "Prefab references are nested more than 32 levels deep.");
}

TEST(PrefabShapeLoad, CacheKeysScalesAndFailures) {
    PrefabFolder folder;
    tavik::test::ContextOwner owner(0);
    Context& context = *owner.context;
    // two equal records share a shape; another scale loads the file again
    folder.Write("pair.json", R"({"actors": {"rigid": [{"shape": "box.obj"}, {"shape": "./box.obj"},
        {"shape": "box.obj", "scale": [1, 1, 2]}, {"shape": "box.obj", "scale": [1.0, 1, 1]}]}})");
    Error error;
    ScenePrefab pair = LoadFromFile(folder.Path("pair.json"), folder.Dir(), &context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // In a RigidActorPrefab the name shape means the path text and hides the base class member of
    // the same name, which holds the handle. The cast to RigidActorParams reaches the handle.
    const auto shapeOf = [](const RigidActorPrefab& r) { return static_cast<const RigidActorParams&>(r).shape; };
    EXPECT_NE(shapeOf(pair.actors.rigid[0]).value, 0u);
    // "./box.obj" beside the description and "box.obj" under the base resolve to one full path
    EXPECT_EQ(context.GetNumShapes(), 2);
    EXPECT_NE(shapeOf(pair.actors.rigid[0]).value, shapeOf(pair.actors.rigid[2]).value);
    // Record 3 writes out the default scale as [1.0, 1, 1] and must still match record 0, which
    // gives none. Only the [1, 1, 2] record needs a second shape.
    EXPECT_EQ(shapeOf(pair.actors.rigid[0]).value, shapeOf(pair.actors.rigid[3]).value);
    EnsureFullyLoaded(pair, folder.Dir(), &context, error);
    // Keeps the number rather than a handle, so that this variable does not hold the old shape
    // alive through the reload below.
    const uint64_t first = shapeOf(pair.actors.rigid[0]).value;
    EXPECT_EQ(context.GetNumShapes(), 2);  // nothing missing, nothing new
    EXPECT_EQ(shapeOf(pair.actors.rigid[0]).value, first);
    // everything anew: the replaced shapes go with their last handles
    LoadShapes(pair, folder.Dir(), &context, error);
    EXPECT_NE(shapeOf(pair.actors.rigid[0]).value, first);
    EXPECT_EQ(shapeOf(pair.actors.rigid[0]).value, shapeOf(pair.actors.rigid[1]).value);
    EXPECT_EQ(shapeOf(pair.actors.rigid[0]).value, shapeOf(pair.actors.rigid[3]).value);
    // Two new shapes beside two old ones would give 4, so a count of 2 shows that the old ones
    // were released.
    EXPECT_EQ(context.GetNumShapes(), 2);

    // a nested scale multiplies the shape scale and the shape translation
    folder.Write("inner.json", R"({"actors": {"rigid": [{"shape": "box.obj", "scale": [1, 2, 3],
        "shapeTranslation": [1, 0, 0]}]}})");
    folder.Write("outer.json", R"({"prefabs": [{"path": "inner.json", "scale": 2}]})");
    const ScenePrefab outer = LoadFromFile(folder.Path("outer.json"), folder.Dir(), &context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ShapeHandle scaled = shapeOf(outer.prefabs[0].loadedPrefab->actors.rigid[0]);
    const Aabb box = context.GetShapeAabb(scaled, error);
    // The box in box.obj has half sizes of 0.5. On the y axis 0.5 * 2 * 2 gives 2, and the x
    // translation 1 * 2 puts the centre at 2, so x runs from 1 to 3.
    const NdArray<float, 3> low{1, -2, -3}, high{3, 2, 3};  // half sizes (1, 2, 3) around (2, 0, 0)
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(box.min[axis], low[axis], 1e-6f) << axis;
        EXPECT_NEAR(box.max[axis], high[axis], 1e-6f) << axis;
    }

    const struct {
        const char* json;
        const char* message;
    } failures[] = {
        {R"({"actors": {"soft": [{"shape": "nothing.json"}]}})", "File not found."},
        {R"({"actors": {"rigid": [{"shape": "box.obj"}]}, "prefabs": [{"path": "bad.json"}]})", "File not found."},
        {R"({"actors": {"rigid": [{"shape": "box.obj", "scale": [0, 1, 1]}]}})",
         "Invalid shape scale. Scale must be non-zero on all 3 axes. The scale (0, 1, 1) has a component of magnitude "
         "0: each must be above 1e-06 in magnitude."},
    };
    folder.Write("bad.json", R"({"actors": {"rigid": [{"shape": "gone.obj"}]}})");
    for (const auto& row : failures) {
        Error failed;
        // Counted anew for each row because the scenes loaded above still hold their shapes. A
        // failed load must bring the count back to this value, even when one record could be
        // loaded before another failed.
        const int before = context.GetNumShapes();
        const ScenePrefab result = LoadFromJsonString(row.json, folder.Dir(), &context, failed);
        EXPECT_EQ(ErrorText(failed), row.message) << row.json;
        EXPECT_TRUE(result.actors.rigid.empty() && result.prefabs.empty()) << row.json;
        EXPECT_EQ(context.GetNumShapes(), before) << row.json;
    }
    // a description made in memory without a shape path fails its shape stage
    ScenePrefab made;
    made.actors.rigid.emplace_back();
    Error empty;
    LoadShapes(made, folder.Dir(), &context, empty);
    EXPECT_EQ(ErrorText(empty), "Empty shape file path.");
    // a link without a shape is fine
    error = Error();
    LoadFromJsonString(R"({"actors": {"articulated": [{"links": [{"name": "l"}]}]}})", folder.Dir(), &context, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST(PrefabSave, SavedTextReadsBackIntoEqualRecords) {
    PrefabFolder folder;
    const std::string text = R"({
      "_comment": "two boxes and a nested table",
      "actors": {"rigid": [{"name": "a", "shape": "box.obj", "mass": 2, "rotation": [0, 0, 0.6, 0.8]},
                           {"name": "b", "shape": "box.obj", "isStatic": true, "translation": [0, 1, 0]}]},
      "constraints": {"rigidSphericalJoint": [{"actorA": "a", "actorB": "b", "localPosA": [0, 0.5, 0]}]},
      "controllers": [{"articulatedActor": "arm", "jointTracking": [{"stiffness": 10}]}],
      "prefabs": [{"name": "t", "path": "table.json", "scale": 0.5}],
      "scene": {"gravity": [0, 0, -9.81]},
      "contactFilter": {"actorContactSymmetric": [{"actors": ["a", "b"], "includeNestedActors": false}]}
    })";
    folder.Write("table.json", R"({"actors": {"rigid": [{"name": "top", "shape": "box.obj"}]}})");
    tavik::test::ContextOwner owner(0);
    Error error;
    // A full load, so that the scene holds shape handles and a nested tree when it is saved; the
    // checks below can then show that neither gets into the text.
    const ScenePrefab loaded = LoadFromJsonString(text, folder.Dir(), owner.context, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DynamicString saved = SaveToJsonString(loaded, error);
    folder.Write("saved.json", saved);
    SaveToJsonFile(loaded, folder.Path("out/saved_by_file.json"), error);
    const ScenePrefab again = ShallowLoadFromJsonString(saved, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Compares scenes by the JSON that reflection writes for them, so members hidden from
    // reflection take no part in the comparison.
    const auto compact = [](const ScenePrefab& prefab) {
        return Typlex::detail::SaveToJsonString(&prefab, *ScenePrefab::GetTypeInfo(), false);
    };
    EXPECT_EQ(compact(again), compact(loaded));
    // Saving what was read back must reproduce the text byte for byte, so repeated load and save
    // cycles do not drift.
    EXPECT_EQ(std::string(SaveToJsonString(again, error)), std::string(saved));
    // This scene was read from a file and so carries a source path, yet its saved text must equal
    // that of the scene read from a string.
    EXPECT_EQ(std::string(SaveToJsonString(ShallowLoadFromFile(folder.Path("out/saved_by_file.json"), error), error)),
              std::string(saved));
    // hidden members are not written: the copy holds paths only until its stages run
    EXPECT_EQ(static_cast<const RigidActorParams&>(again.actors.rigid[0]).shape.value, 0u);
    EXPECT_FALSE(again.prefabs[0].loadedPrefab);
    EXPECT_EQ(saved.find("sourcePath"), DynamicString::npos);

    // the empty description: the reflection's rule leaves absent optional members out
    EXPECT_EQ(std::string(SaveToJsonString(ScenePrefab(), error)), "{}\n");
    const ScenePrefab fromNulls = ShallowLoadFromJsonString(R"({"_comment": null, "contactFilter": null})", error);
    EXPECT_TRUE(error.IsOK());
    // An explicit null for an optional member reads the same as leaving the member out.
    EXPECT_FALSE(fromNulls._comment || fromNulls.contactFilter);

    // a value JSON cannot hold is an error, not an exception
    ScenePrefab notFinite;
    notFinite.prefabs.emplace_back();
    // JSON has no notation for NaN, so the writer has to refuse it. The failure must arrive
    // through the error with an empty text, not as a partly written description.
    notFinite.prefabs[0].scale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::string(SaveToJsonString(notFinite, error)).empty());
    EXPECT_EQ(ErrorText(error), "Failed to write prefab as JSON: json: !finite");
}

}  // namespace tavik_prefab_load_test
