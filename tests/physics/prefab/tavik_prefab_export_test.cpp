/*
 * Builds a scene from a JSON description, exports it, and compares the written records, the asset
 * files and a scene imported from them with the source. One temporary folder holds both the input
 * models and the exports. An export goes into a subfolder of its own name, so "copy" gives
 * copy/copy.tavik_scene with its models in copy/generated_assets. The tests on the fixture start
 * from the same source scene, and some add actors, settings or constraints before exporting. Asset
 * naming is also tested alone, without a scene.
 */
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/prefab_export.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>

#include <support/context_fixtures.h>
#include <prefab/tavik_prefab_export.h>
#include <scene/tavik_scene.h>
#include <support/log_capture.h>
#include <support/prefab_files.h>
#include <typlex/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tavik_prefab_export_test {

using namespace tavik;
using namespace tavik::prefab;
using tavik::test::ErrorText;
using tavik::test::PrefabFolder;

// Opened in binary mode so that comparisons see the bytes as stored, without newline translation.
// A file that cannot be opened gives an empty string, not a failure, so a caller comparing two
// reads should first check that there is some text.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expects an export to have been made: the directory iterator throws if generated_assets does not
// exist.
std::vector<std::string> AssetFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/generated_assets"))
        names.emplace_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A scene of every exported kind from a description: rigid (dynamic and static), soft and an
// articulated arm with a limited prismatic joint, with layer and actor contact switches.
class PrefabExport : public testing::Test {
protected:
    void SetUp() override {
        // Joints pair with links by position: the free joint carries the base and the prismatic
        // one the slider. The limits use only their first component, matching the x axis. The
        // crate's rotation is a unit quaternion (0.36 + 0.64 = 1). The actor switch names crate
        // before arm and leaves nested actors out, so direction and nesting can both be checked
        // after a round trip.
        folder.Write("source.json", R"({"actors": {
          "articulated": [{"name": "arm", "translation": [0, 1, 0],
            "links": [{"name": "base", "shape": "box.obj", "density": 500},
                      {"name": "slider", "parentLink": 0, "shape": "box.obj", "density": 500,
                       "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 0.5, 0]}}],
            "joints": [{"type": "Free"},
                       {"type": "Prismatic", "axis": [1, 0, 0], "minLimit": [-0.1, 0, 0],
                        "maxLimit": [0.2, 0, 0], "limitStiffness": 300, "limitDamping": 2, "inertia": 0.5}]}],
          "rigid": [{"name": "crate", "shape": "box.obj", "layer": "a", "density": 300,
                     "rotation": [0, 0.6, 0, 0.8], "translation": [3, 0, 0]},
                    {"name": "floor", "shape": "box.obj", "isStatic": true, "layer": "b", "translation": [0, -2, 0]}],
          "soft": [{"name": "jelly", "shape": "tet.json", "translation": [0, 3, 0]}]},
          "scene": {"gravity": [0, 0, -3]},
          "contactFilter": {"layerContactSymmetric": [{"layers": ["a", "b"], "enable": false}],
                            "actorContactAsymmetric": [{"actors": ["crate", "arm"], "enable": false,
                                                        "includeNestedActors": false}]}
        })");
        source = owner.context->CreateScene("source");
        Error error;
        AddToScene(folder.Path("source.json"), folder.Dir(), source, PrefabParams(), error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // loaded `source`.
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

    // Looks an actor up by its full name, where a nested one carries its parent's, as in
    // "arm/base". Returns nullptr when nothing matches, and several callers use the result
    // directly, so they must ask for names that exist.
    Actor* Find(Scene* scene, std::string_view name) const {
        Actor* found = nullptr;
        scene->ForEachActor([&](Actor* actor) {
            // The walk does not stop at a match, so of several actors with one name the last
            // visited is returned.
            if (actor->GetName() == name) found = actor;
        });
        return found;
    }

    tavik::test::ContextOwner owner{0};
    PrefabFolder folder;
    // Made by the context in `owner` and not released by the fixture.
    Scene* source = nullptr;
};

TEST_F(PrefabExport, ImportRecreatesTheScene) {
    Error error;
    ExportScene(source, "copy", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string dir = folder.Path("copy");
    ASSERT_TRUE(std::filesystem::exists(dir + "/copy.tavik_scene"));
    // one file per distinct shape: the box of crate, floor and both links is written once, named
    // after the first of them visited (newest first)
    EXPECT_EQ(AssetFiles(dir), (std::vector<std::string>{"floor_rigid.tavik.h5", "jelly_soft.tavik.h5"}));

    Scene* copy = owner.context->CreateScene("copy");
    // The export folder is passed as the base directory because the records name their models
    // relative to it, as ./generated_assets/ and a file name.
    AddToScene(dir + "/copy.tavik_scene", dir, copy, PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(copy->GetNumActors(), source->GetNumActors());
    EXPECT_EQ(copy->GetGravity(), (NdArray<float, 3>{0, 0, -3}));
    for (const char* name : {"arm", "arm/base", "arm/slider", "crate", "floor", "jelly"}) {
        SCOPED_TRACE(name);
        const Actor* a = Find(source, name);
        const Actor* b = Find(copy, name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->GetType(), b->GetType());
        EXPECT_EQ(a->IsStatic(), b->IsStatic());
        EXPECT_EQ(a->GetContactLayer(), b->GetContactLayer());
        // Poses are compared exactly because they are written and read back as given. Mass
        // properties get a tolerance further down, as they are computed again from shape and
        // density.
        EXPECT_EQ(a->GetRootTransform().rotation, b->GetRootTransform().rotation);
        EXPECT_EQ(a->GetRootTransform().translation, b->GetRootTransform().translation);
        // Static actors are compared by type, layer and pose only, and their mass properties are
        // not asked for.
        if (a->IsStatic()) continue;
        Error ea, eb;
        EXPECT_FLOAT_EQ(a->GetMass(ea), b->GetMass(eb));
        const NdArray<float, 3> ca = a->GetCenterOfMass(ea), cb = b->GetCenterOfMass(eb);
        const NdArray<float, 6> ia = a->GetMomentOfInertia(ea), ib = b->GetMomentOfInertia(eb);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ca[k], cb[k], 1e-6f) << k;
        // The tolerance scales with the first inertia component, so it stays relative for large
        // and small bodies: a value of 20 allows a difference of 2e-5.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(ia[k], ib[k], 1e-6f * std::abs(ia[0])) << k;
    }
    // the prismatic limit and its penalty parameters come back
    const Actor* arm = Find(copy, "arm");
    // Sized from the imported arm itself, so a joint that came back as another type would show as
    // a wrong count before entry 6 is read.
    std::vector<NdArray<float, 2>> limits(size_t(arm->GetNumDofs()));
    arm->GetArticulatedJointLimits(Span<NdArray<float, 2>>(limits.data(), limits.size()), error);
    ASSERT_EQ(limits.size(), 7u);  // the free base's six, then the prismatic one
    EXPECT_FLOAT_EQ(limits[6][0], -0.1f);
    EXPECT_FLOAT_EQ(limits[6][1], 0.2f);
    // The record is read without building a scene, to check the penalty stiffness, damping and
    // inertia as they stand in the file.
    const ScenePrefab written = ShallowLoadFromFile(dir + "/copy.tavik_scene", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(written.actors.articulated.size(), 1u);
    const ArticulatedJointPrefab& joint = written.actors.articulated[0].joints[1];
    EXPECT_EQ(joint.limitStiffness, 300.0f);
    EXPECT_EQ(joint.limitDamping, 2.0f);
    EXPECT_EQ(joint.inertia, std::optional<float>(0.5f));
    // A free joint has no limits, and the record must leave them unset rather than write zeros,
    // which would read as a limit.
    EXPECT_FALSE(written.actors.articulated[0].joints[0].minLimit.has_value());
    EXPECT_EQ(written.scene->description, "Exported scene: source");

    // the contact switches: the layer pair both ways, the actor pair one way without the links
    EXPECT_FALSE(copy->IsLayerContactEnabled("a", "b"));
    EXPECT_FALSE(copy->IsLayerContactEnabled("b", "a"));
    // `IsActorContactEnabled` is called on the implementation class, and the cast is valid only
    // while the context's scenes are SceneImpl objects.
    const SceneImpl& impl = *static_cast<const SceneImpl*>(copy);
    const ActorHandle crate = Find(copy, "crate")->GetHandle(), armHandle = arm->GetHandle();
    EXPECT_FALSE(impl.IsActorContactEnabled(crate, armHandle, error));
    EXPECT_TRUE(impl.IsActorContactEnabled(armHandle, crate, error));
    EXPECT_TRUE(impl.IsActorContactEnabled(crate, Find(copy, "arm/base")->GetHandle(), error));
    ASSERT_TRUE(error.IsOK()) << error.message;

    // the captured states match byte for byte before a step
    DynamicArray<uint8_t> first, second;
    // Has to come before the first step: afterwards the two scenes agree only within a tolerance,
    // and a byte comparison could fail on rounding.
    source->CaptureStateToBytes(first, error);
    copy->CaptureStateToBytes(second, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), std::vector<uint8_t>(second.begin(), second.end()));
    // both scenes step to the same state, within the rounding of masses made again from densities
    for (int i = 0; i < 3; ++i) {
        // Both scenes take the same three steps of 0.01, so they are compared at the same
        // simulated time.
        source->Step(0.01);
        copy->Step(0.01);
    }
    for (const char* name : {"arm/slider", "crate", "jelly"}) {
        SCOPED_TRACE(name);
        const TransformRT a = Find(source, name)->GetRootTransform(), b = Find(copy, name)->GetRootTransform();
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation[k], b.translation[k], 1e-5f) << k;
        EXPECT_NEAR(a.rotation.w, b.rotation.w, 1e-5f);
    }
}

// Every value the solver setter takes is written and read back: infinite divergence bounds ("no
// divergence test") as the strings "inf", and the largest finite floats as numbers.
TEST_F(PrefabExport, InfiniteDivergenceBoundsRoundTrip) {
    const float inf = std::numeric_limits<float>::infinity();
    SolverParams set;
    set.nonLinearSolver.absDivTol = inf;
    set.nonLinearSolver.relDivTol = inf;
    set.linearSolver.relDivTol = inf;
    set.nonLinearSolver.maxElapsedTimeSeconds = std::numeric_limits<double>::max();
    // The smallest positive float, which would become zero if it were written with a fixed number
    // of decimals.
    set.nonLinearSolver.relStepTol = std::numeric_limits<float>::denorm_min();
    Error error;
    source->SetSolverParams(set, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExportScene(source, "infinite", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string file = folder.Path("infinite") + "/infinite.tavik_scene";
    const std::string text = ReadText(file);
    // Looks for the exact text, including the space after the colon, so it depends on the layout
    // of the written file as well as on the value.
    EXPECT_NE(text.find(R"("absDivTol": "inf")"), std::string::npos) << text;

    const ScenePrefab written = ShallowLoadFromFile(file, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Both optionals are checked before the next line dereferences them. `read` then refers into
    // `written`, which has to stay alive as long as it is used.
    ASSERT_TRUE(written.scene && written.scene->solver);
    const SolverParams& read = *written.scene->solver;
    EXPECT_EQ(read.nonLinearSolver.absDivTol, inf);
    EXPECT_EQ(read.nonLinearSolver.relDivTol, inf);
    EXPECT_EQ(read.linearSolver.relDivTol, inf);
    EXPECT_EQ(read.nonLinearSolver.maxElapsedTimeSeconds, std::numeric_limits<double>::max());
    EXPECT_EQ(read.nonLinearSolver.relStepTol, std::numeric_limits<float>::denorm_min());
    // saved again, the same text
    EXPECT_EQ(std::string(SaveToJsonString(written, error)), text);

    // Reading the record is not enough: the import also has to hand these values on to the scene,
    // which must accept the infinite bounds.
    Scene* copy = owner.context->CreateScene("copy");
    AddToScene(file, folder.Path("infinite"), copy, PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const SolverParams applied = copy->GetSolverParams();
    EXPECT_EQ(applied.nonLinearSolver.absDivTol, inf);
    EXPECT_EQ(applied.nonLinearSolver.relDivTol, inf);
    EXPECT_EQ(applied.linearSolver.relDivTol, inf);
    // Nothing is compared afterwards. The step only has to run with the infinite bounds in place.
    copy->Step(0.01);

    // the string form is taken by float keys alone, and only as written
    const struct {
        const char* json;
        const char* detail;
    } refused[] = {
        {R"({"scene": {"solver": {"nonLinearSolver": {"absDivTol": "Infinity"}}}})",
         "key \"absDivTol\": the string \"Infinity\" where a number is expected."},
        {R"({"scene": {"solver": {"nonLinearSolver": {"maxIter": "inf"}}}})",
         "key \"maxIter\": the string \"inf\" where an integer in [-2147483648, 2147483647] is expected."},
    };
    for (const auto& row : refused) {
        Error failed;
        ShallowLoadFromJsonString(row.json, failed);
        // Only the end of the message is compared, so words placed ahead of the key do not matter
        // to these rows.
        EXPECT_TRUE(ErrorText(failed).ends_with(row.detail)) << ErrorText(failed);
    }
}

TEST_F(PrefabExport, NamesAreMadeUniqueAndFamiliesMoveWhole) {
    Error error;
    const ShapeHandle box = owner.context->LoadShapeFromFile(folder.Path("box.obj"), error);
    Scene* scene = owner.context->CreateScene("names");
    // actors are visited newest first: the top-level 'arm/base', made after the articulated 'arm',
    // wins its name and moves the arm's family to 'arm1'; 'box1', made first, is visited after the
    // three boxes took 'box', 'box1' and 'box2'
    const auto createRigid = [&](const char* name) {
        // All actors made here use the one `box` handle, which lets the export write a single
        // model file for them.
        RigidActorParams params;
        params.name = DynamicString(name);
        params.shape = box;
        params.density = 100;
        return scene->CreateRigidActor(params, error);
    };
    // The order decides the names. The newest "box" keeps its name and the next two become "box1"
    // and "box2". The actor really called "box1" comes last, finds its name taken, and gets a
    // number after the whole name: "box11".
    for (const char* name : {"box1", "box", "box", "box"}) createRigid(name);
    AddToScene(folder.Path("source.json"), folder.Dir(), scene, PrefabParams(), error);
    // Must follow the import above. Made before the arm, it would be visited after it, and the arm
    // would keep its name.
    createRigid("arm/base");
    // Created last and so visited first, which is why the shared box file is named after this
    // actor.
    const Actor* unnamed = createRigid("");
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExportScene(scene, "names", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ScenePrefab written = ShallowLoadFromFile(folder.Path("names/names.tavik_scene"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<std::string> rigid;
    for (const RigidActorPrefab& record : written.actors.rigid) rigid.emplace_back(record.name);
    // sorted by name; the unnamed one is named by its kind and the low half of its handle
    const std::string unnamedName = "rigid_" + std::to_string(uint32_t(unnamed->GetHandle().value));
    // The order is that of strings, not numbers, so "box11" stands before "box2".
    EXPECT_EQ(rigid, (std::vector<std::string>{"arm/base", "box", "box1", "box11", "box2", "crate", "floor",
                                               unnamedName}));
    ASSERT_EQ(written.actors.articulated.size(), 1u);
    // The number goes on the top-level name, so the links stay under one parent and no link is
    // renamed by itself.
    EXPECT_EQ(written.actors.articulated[0].name, "arm1");
    // the boxes share one shape: one file, written for the first of them visited (the unnamed one)
    for (const RigidActorPrefab& record : written.actors.rigid) {
        if (std::string_view(record.name).starts_with("box") || record.name == "arm/base") {
            EXPECT_EQ(std::string(record.shape), "./generated_assets/" + unnamedName + "_rigid.tavik.h5") << record.name;
        }
    }
}

TEST_F(PrefabExport, RefusalsWriteNothing) {
    Error error;
    // The length is given for the last name because a plain literal would end at its NUL and
    // become "a", which is an allowed name.
    const std::string names[] = {"", ".", "..", "a/b", "a\\b", "../up", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Error refused;
        // The target folder is one this test has not created, so its absence after the loop shows
        // that the name is checked before any directory is made.
        ExportScene(source, name, folder.Path("out"), refused);
        EXPECT_EQ(ErrorText(refused), "Export name must be a single folder name: not empty, not \".\" or \"..\", and "
                                      "without '/', '\\' or NUL characters");
        Error actorRefused;
        ExportActor(Find(source, "crate"), name, folder.Path("out"), actorRefused);
        EXPECT_FALSE(actorRefused.IsOK());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("out")));

    const Actor* link = Find(source, "arm/base");
    struct Case {
        std::function<void(Error&)> call;
        std::string message;
    };
    // Kept in a variable because the span in the last case stores its address. The closures
    // capture by reference, so it has to outlive the loop that calls them.
    const ActorHandle linkHandle = link->GetHandle();
    const Case cases[] = {
        {[&](Error& e) { ExportScene(nullptr, "x", folder.Dir(), e); }, "Scene must not be null."},
        {[&](Error& e) { ExportActor(nullptr, "x", folder.Dir(), e); }, "Actor must not be null"},
        {[&](Error& e) { ExportActor(link, "x", folder.Dir(), e); },
         "Actor is a nested link of an articulated body. Pass the top-level articulated actor handle (the one "
         "returned by Scene::CreateArticulatedActor / Actor::GetArticulatedActor) instead."},
        {[&](Error& e) { ExportSceneExcluding(source, "x", folder.Dir(), Span<const ActorHandle>(&linkHandle, 1), e); },
         "ExportSceneExcluding does not support nested actor handles. Pass the top-level articulated or soft-skinned "
         "actor handle instead."},
    };
    for (const Case& c : cases) {
        Error e;
        c.call(e);
        EXPECT_EQ(ErrorText(e), c.message);
    }
    // Here the name "x" is a valid one, so this shows that the scene, actor and excluded handles
    // are also checked before the export folder is made.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x")));

    // a model file that cannot be written stops the export before any scene file: the one of an
    // earlier export stays as it was
    ExportActor(Find(source, "crate"), "one", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string scenePath = folder.Path("one/one.tavik_scene");
    const std::string before = ReadText(scenePath);
    // Guards the comparison below: `ReadText` gives an empty string for a file it cannot open, and
    // two empty strings would compare equal.
    EXPECT_NE(before.find("\"one\""), std::string::npos);
    // The model file has to go first, since a directory cannot be created where a regular file
    // stands.
    std::filesystem::remove(folder.Path("one/generated_assets/one_rigid.tavik.h5"));
    // A directory now holds the path the next export wants to write to. Its subfolder keeps it
    // from being empty, so a plain remove of that path fails as well.
    std::filesystem::create_directories(folder.Path("one/generated_assets/one_rigid.tavik.h5/blocked"));
    // The same actor and export name are used so that the model path comes out as the blocked one.
    ExportActor(Find(source, "crate"), "one", folder.Dir(), error);
    EXPECT_FALSE(error.IsOK());
    EXPECT_EQ(ReadText(scenePath), before);
    // A failed export must not leave a half-written scene file beside the earlier one either.
    EXPECT_FALSE(std::filesystem::exists(scenePath + ".partial"));
}

TEST_F(PrefabExport, ExcludedActorsAndTheirPairsAreLeftOut) {
    Error error;
    const ActorHandle arm = Find(source, "arm")->GetHandle();
    // Only the top-level handle is given, and the links leave with their arm.
    ExportSceneExcluding(source, "rest", folder.Dir(), Span<const ActorHandle>(&arm, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ScenePrefab written = ShallowLoadFromFile(folder.Path("rest/rest.tavik_scene"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(written.actors.articulated.empty());
    EXPECT_EQ(written.actors.rigid.size(), 2u);
    ASSERT_TRUE(written.contactFilter.has_value());
    // The only actor pair was crate and arm. With the arm left out the whole list is unset rather
    // than empty, while the layer pair stays because it names no actor.
    EXPECT_FALSE(written.contactFilter->actorContactAsymmetric.has_value());
    ASSERT_TRUE(written.contactFilter->layerContactSymmetric.has_value());
    EXPECT_EQ(written.contactFilter->layerContactSymmetric->size(), 1u);

    // one actor under the export name, without scene settings or contact filter
    ExportActor(Find(source, "crate"), "actor", folder.Dir(), error);
    const ScenePrefab single = ShallowLoadFromFile(folder.Path("actor/actor.tavik_scene"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(single.actors.rigid.size(), 1u);
    // The record takes the export name in place of "crate".
    EXPECT_EQ(single.actors.rigid[0].name, "actor");
    EXPECT_FALSE(single.scene.has_value());
    EXPECT_FALSE(single.contactFilter.has_value());
}

// Asset names are lower-cased with '/', '\\' and ' ' made '_', take their suffix as given, and
// are kept unique within one export by a number right after the name: the next one not yet
// handed out, skipping names already taken.
TEST(PrefabExportAssetNames, CleanedAndNumberedWithinOneExport) {
    PrefabFolder folder;
    // One context serves all the rows, so the result of a row depends on those before it, and
    // reordering them changes the expected numbers.
    prefab::detail::ExportContext context;
    context.exportDirectory = folder.Dir();
    // The number follows the suffix, as in crate_a_rigid1, and the suffix keeps its case, as in
    // box_Rigid. The last rows show the skip: "B" takes b and "B1" takes b1, so the next "b"
    // passes over 1 and becomes b2, and the one after it b3.
    const struct {
        const char* base;
        const char* suffix;
        const char* file;
    } cases[] = {
        {"Crate A", "rigid", "crate_a_rigid"},   {"crate_a", "rigid", "crate_a_rigid1"},
        {"CRATE A", "rigid", "crate_a_rigid2"},  {"arm/tip", "soft", "arm_tip_soft"},
        {"arm\\tip", "soft", "arm_tip_soft1"},   {"Robot_Upper", "", "robot_upper"},
        {"Box", "Rigid", "box_Rigid"},           {"B", "", "b"},
        {"B1", "", "b1"},                        {"b", "", "b2"},
        {"b", "", "b3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Error error;
        const auto [relative, full] = prefab::detail::MakeAssetFileName(c.base, c.suffix, context, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(relative, std::string("./generated_assets/") + c.file + ".tavik.h5");
        // Paths compare element by element without being normalised, so the leading "./" of
        // `relative` must also be present in `full`.
        EXPECT_EQ(full, std::filesystem::path(folder.Dir()) / relative);
        // The asset folder must exist by the time the name is returned, so a caller can write to
        // `full` straight away.
        EXPECT_TRUE(std::filesystem::is_directory(full.parent_path()));
    }
    // The count holds the last number used, not how many files were named. Both names here were
    // handed out three times, yet "b" stands at 3 because it skipped 1, while "crate_a_rigid"
    // stands at 2.
    EXPECT_EQ(context.assetNameCounts.at("b"), 3);
    EXPECT_EQ(context.assetNameCounts.at("crate_a_rigid"), 2);
}

// The soft skinned records of a description as compact JSON, the scene-wide parts left out.
std::string SkinnedRecords(const ScenePrefab& prefab) {
    // Serialises the whole actor lists through their type info, so two records can be compared as
    // strings without listing their fields. The other kinds of actor would appear in the text too.
    return Typlex::detail::SaveToJsonString(&prefab.actors, *ActorLists::GetTypeInfo(), false);
}

TEST_F(PrefabExport, SoftSkinnedActorsComeBackAsTheSameActors) {
    // The soft part switches gravity, inertia and stress off while the enclosing actor switches
    // them on, so an export that mixed up the two levels would show in the records. Mass, centre
    // and inertia are given directly for both links instead of a density.
    folder.Write("rider.json", R"({"actors": {"softSkinned": [{
        "skeletonParams": {"name": "robot", "translation": [0, 2, 0],
          "links": [{"name": "base", "shape": "box.obj", "mass": 1, "centerOfMass": [0, 0, 0],
                     "momentOfInertia": [1, 0, 0, 1, 0, 1]},
                    {"name": "arm", "parentLink": 0, "shape": "box.obj", "mass": 2, "centerOfMass": [0, 0, 0],
                     "momentOfInertia": [1, 0, 0, 1, 0, 1],
                     "parentJointFromLink": {"rotation": [0, 0, 0, 1], "translation": [0, 1, 0]}}],
          "joints": [{"type": "Hard"}, {"type": "Revolute", "axis": [0, 0, 1], "minLimit": [0, 0, -0.5],
                      "maxLimit": [0, 0, 0.5]}]},
        "softParams": [{"name": "flesh", "shape": "held_tet.json", "hasGravity": false, "hasInertia": false, "hasStress": false,
                        "material": {"neoHookean": {"youngsModulus": 20000, "poissonRatio": 0.3}, "density": 800}}],
        "softAttachLinks": ["arm"], "enableCollidingLinks": true, "hasGravity": true, "hasInertia": true,
        "hasStress": true}]}})");
    Scene* rider = owner.context->CreateScene("rider");
    Error error;
    AddToScene(folder.Path("rider.json"), folder.Dir(), rider, PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ExportScene(rider, "skinned", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string dir = folder.Path("skinned");
    const ScenePrefab written = ShallowLoadFromFile(dir + "/skinned.tavik_scene", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(written.actors.softSkinned.size(), 1u);
    const SoftSkinnedActorPrefab& record = written.actors.softSkinned[0];
    EXPECT_EQ(record.skeletonParams.name, "robot");
    ASSERT_EQ(record.softParams.size(), 1u);
    EXPECT_EQ(record.softParams[0].name, "flesh");
    ASSERT_EQ(record.softAttachLinks.size(), 1u);
    EXPECT_EQ(record.softAttachLinks[0], "arm");
    EXPECT_TRUE(record.enableCollidingLinks);
    EXPECT_TRUE(record.hasGravity);
    EXPECT_TRUE(record.hasInertia);
    EXPECT_TRUE(record.hasStress);
    // The skeleton and the soft part belong to the skinned record. Listed again as actors of their
    // own, they would be created twice on import.
    EXPECT_TRUE(written.actors.articulated.empty() && written.actors.soft.empty());

    Scene* copy = owner.context->CreateScene("copy");
    AddToScene(dir + "/skinned.tavik_scene", dir, copy, PrefabParams(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(copy->GetNumActors(), rider->GetNumActors());
    for (const char* name : {"robot", "robot/base", "robot/arm", "robot/flesh"}) {
        SCOPED_TRACE(name);
        const Actor* a = Find(rider, name);
        const Actor* b = Find(copy, name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->GetType(), b->GetType());
        EXPECT_EQ(a->GetRootTransform().rotation, b->GetRootTransform().rotation);
        EXPECT_EQ(a->GetRootTransform().translation, b->GetRootTransform().translation);
    }
    Actor* fleshA = Find(rider, "robot/flesh");
    Actor* fleshB = Find(copy, "robot/flesh");
    // Registered before the loop below, which reads the node positions once before either scene
    // has taken a step.
    fleshA->RegisterQueryComputeImmediately(QueryType::NodePositions, error);
    fleshB->RegisterQueryComputeImmediately(QueryType::NodePositions, error);
    const SoftMaterialParams ma = fleshA->GetSoftMaterialParams(error), mb = fleshB->GetSoftMaterialParams(error);
    EXPECT_EQ(mb.neoHookean.youngsModulus, 20000.0f);
    EXPECT_EQ(ma.neoHookean.poissonRatio, mb.neoHookean.poissonRatio);
    EXPECT_EQ(ma.density, mb.density);
    // the copy exports to the same records: skeleton, soft part, attachment and switches
    ExportScene(copy, "again", folder.Dir(), error);
    const ScenePrefab again = ShallowLoadFromFile(folder.Path("again/again.tavik_scene"), error);
    // Also catches a failure of the export above, which shares this Error.
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(SkinnedRecords(again), SkinnedRecords(written));

    // the same poses and skinned nodes before a step and after steps under gravity, within the
    // rounding of the link's centre of mass read back from its mass properties (~2e-8 m)
    for (int step = 0; step <= 3; ++step) {
        // Step 0 compares the scenes as built, and 1 to 3 compare them after that many steps. The
        // loop body ends with a step, so the fourth one is taken but not compared.
        SCOPED_TRACE(step);
        for (const char* name : {"robot/base", "robot/arm"}) {
            const TransformRT a = Find(rider, name)->GetRootTransform(), b = Find(copy, name)->GetRootTransform();
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation[k], b.translation[k], 1e-6f) << name;
            EXPECT_NEAR(a.rotation.z, b.rotation.z, 1e-6f) << name;
        }
        // Fetched again on each pass, after the latest step, rather than held across steps.
        const Span<const float> nodesA = fleshA->GetNodePositions(error), nodesB = fleshB->GetNodePositions(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // Stops the test on unequal sizes, since the loop below indexes both spans by the length
        // of the first.
        ASSERT_EQ(nodesA.size(), nodesB.size());
        for (size_t i = 0; i < nodesA.size(); ++i) EXPECT_NEAR(nodesA[i], nodesB[i], 1e-6f) << i;
        rider->Step(0.01);
        copy->Step(0.01);
    }
}

TEST_F(PrefabExport, WhatTheDescriptionLeavesOutIsCountedOnce) {
    Error error;
    // Adds the one constraint the export has to report. The arm's joint limits make a constraint
    // too, so counting that as well would give 2.
    RigidPivotPositionConstraintParams pivot;
    pivot.actor = Find(source, "crate")->GetHandle();
    source->CreateRigidPivotPositionConstraint(pivot, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Capturing starts after the constraint is made, so the list holds only what the export logs.
    tavik::test::LogCapture log;
    ExportScene(source, "moving", folder.Dir(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the arm's own limit constraint goes with its record and is not counted
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    // Compares the complete list, so a second warning of any kind fails as surely as a wrong
    // count. The expected text includes the final newline.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Scene export leaves out 1 constraints and 0 pose controllers: a scene description holds "
                            "the actors as built, not their constraints, controllers, velocities or joint positions "
                            "(capture the scene state to carry those)\n"});
    // a scene of actors only exports without a word
    tavik::test::LogCapture quiet;
    ExportScene(owner.context->CreateScene("empty"), "empty", folder.Dir(), error);
    EXPECT_TRUE(quiet.Texts(LogChannel::Warning).empty());
}

}  // namespace tavik_prefab_export_test
