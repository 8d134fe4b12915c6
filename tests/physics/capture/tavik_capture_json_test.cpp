// The scene-state JSON: its grouping by actor, constraint and other entity, the unique keys, the
// exact text of small documents, the deformable-only bounds, and the refusals.
#include <capture/tavik_capture.h>
#include <constraint/tavik_constraint.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor_params.h>
#include <tavik_core/utils/file_utils.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <typlex/json_value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik {
namespace capture_json_test {

// A registry with every module's components registered and no scene values.
class CaptureJsonTest : public testing::Test {
protected:
    // No context or scene is created here, so the registry's context has no step counter or time,
    // and a document lists only what a test emplaces itself.
    CaptureJsonTest() {
        ecs::InitializeComponentRegistryOnce(registry);
        ecs::InitializeOnce(registry);
        ecs::FinalizeComponentRegistration(registry);
    }
    // CActorInfo alone does not get an entity listed. The root transform is the captured component
    // that brings the actor into the document, so every actor made here has at least that one
    // entry under "components".
    entt::entity Actor(const char* name, ActorType type = ActorType::Rigid) {
        const entt::entity e = registry.create();
        registry.emplace<CActorInfo>(e, CActorInfo{name, type});
        registry.emplace<CRootTransform>(e);
        return e;
    }
    // The convergence status plays the part the root transform plays in Actor(): it is a captured
    // value, so the constraint has something to list.
    entt::entity Constraint(ConstraintType type) {
        const entt::entity e = registry.create();
        registry.emplace<CConstraintInfo>(e).type = type;
        registry.emplace<CConvergenceStatus>(e);
        return e;
    }
    // Checks with EXPECT because a fatal gtest assertion cannot be used in a function that returns
    // a value; after a failure the text is still returned and the caller's comparison fails too.
    std::string Json(bool pretty = false) {
        Error error;
        std::string text = capture::CaptureStateToJson(registry, pretty, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return text;
    }
    // Captures afresh on every call, so the result reflects the registry as it is now and is a
    // copy the caller may index freely. picojson::parse returns its error text, which is empty on
    // success.
    picojson::object Parse() {
        picojson::value json;
        EXPECT_EQ(picojson::parse(json, Json()), "");
        return json.get<picojson::object>();
    }
    // The keys of an object member of the document (of `member` inside it when given).
    std::vector<std::string> Keys(const char* group, const char* member = nullptr, const char* inner = nullptr) {
        // The document must stay a local that outlives `value`, which points into it. A picojson
        // object is a std::map, so the keys come back sorted whatever order the entities were made
        // in.
        picojson::object document = Parse();
        picojson::value* value = &document[group];
        // `inner` must be given whenever `member` is: ("actors", "rigid", "components") walks
        // document["actors"]["rigid"]["components"] and lists the component names there.
        if (member != nullptr) value = &value->get<picojson::object>()[member].get<picojson::object>()[inner];
        std::vector<std::string> keys;
        for (const auto& [key, unused] : value->get<picojson::object>()) keys.push_back(key);
        return keys;
    }
    // The whole identifier, version bits included, which is the number the document writes as
    // "_handle".
    static uint32_t Id(entt::entity e) { return entt::to_integral(e); }

    entt::registry registry;
};

TEST_F(CaptureJsonTest, NothingCapturedIsAnEmptyObject) {
    EXPECT_EQ(Json(false), "{}");
    EXPECT_EQ(Json(true), "{}\n");
    // an entity without captured components is not listed
    registry.emplace<CActorInfo>(registry.create());
    EXPECT_EQ(Json(false), "{}");
}

TEST_F(CaptureJsonTest, SmallDocumentsHaveTheirExactText) {
    // A value in the registry's context goes under "scene", keyed by its type, while the entity
    // below has neither actor nor constraint info and so lands in the "misc" array.
    registry.ctx().emplace<CSceneStepCounter>().value = 3;
    const entt::entity e = registry.create();
    // Only stepStatus is set; stageStatus keeps its default, which the text below shows as "None".
    registry.emplace<CConvergenceStatus>(e).stepStatus = ConvergenceStatus::Converged;
    const std::string handle = std::to_string(Id(e));
    // Pins the compact form: no blanks, members in sorted order ("misc" before "scene",
    // "stageStatus" before "stepStatus"), enum values as their names and the counter as a plain
    // integer.
    EXPECT_EQ(Json(false), "{\"misc\":[{\"_handle\":" + handle +
                               ",\"components\":{\"CConvergenceStatus\":{\"stageStatus\":\"None\",\"stepStatus\":"
                               "\"Converged\"}}}],\"scene\":{\"CSceneStepCounter\":{\"value\":3}}}");
    // The same content with two blanks per level and a closing newline, which the compact form
    // lacks.
    EXPECT_EQ(Json(true), "{\n  \"misc\": [\n    {\n      \"_handle\": " + handle +
                              ",\n      \"components\": {\n        \"CConvergenceStatus\": {\n          \"stageStatus\": "
                              "\"None\",\n          \"stepStatus\": \"Converged\"\n        }\n      }\n    }\n  ],\n"
                              "  \"scene\": {\n    \"CSceneStepCounter\": {\n      \"value\": 3\n    }\n  }\n}\n");
}

TEST_F(CaptureJsonTest, ActorKeysAreNamesMadeUnique) {
    struct Case {
        std::vector<const char*> names;  // in entity order
        std::vector<std::string> keys;   // sorted
        const char* firstKey;            // the first entity's
    };
    // An empty name falls back to the actor type, here "Rigid", which sorts before "box" because
    // capitals come first. In the second case the repeated "a" cannot become "a2", since another
    // actor has that name, so it moves on to "a3".
    const Case cases[] = {
        {{"box", "box", ""}, {"Rigid", "box", "box2"}, "box"},
        {{"a", "a2", "a"}, {"a", "a2", "a3"}, "a"},
        {{"", ""}, {"Rigid", "Rigid2"}, "Rigid"},
    };
    for (const Case& c : cases) {
        std::vector<entt::entity> entities;
        for (const char* name : c.names) entities.push_back(Actor(name));
        EXPECT_EQ(Keys("actors"), c.keys);
        // of the actors with the first one's name, the lowest identifier keeps the plain key
        uint32_t lowest = Id(entities[0]);
        // Creation order is not relied on: entities destroyed at the end of a round may be
        // recycled with a new version, so the lowest identifier has to be searched for. Names are
        // compared as strings, not as pointers.
        for (size_t i = 1; i < entities.size(); ++i)
            if (std::string(c.names[i]) == c.names[0]) lowest = std::min(lowest, Id(entities[i]));
        picojson::object document = Parse();
        picojson::object& actors = document["actors"].get<picojson::object>();
        EXPECT_EQ(actors[c.firstKey].get<picojson::object>()["_handle"].get<int64_t>(), lowest);
        // Without this the next case would also see these actors, and their names would shift its
        // numbering.
        for (const entt::entity e : entities) registry.destroy(e);
    }
}

TEST_F(CaptureJsonTest, EntitiesAreGroupedByWhatTheyAre) {
    // Has actor and constraint info at once. It must appear only as an actor; the count of two
    // constraints below would be three otherwise.
    const entt::entity both = Actor("joint actor", ActorType::Soft);
    registry.emplace<CConstraintInfo>(both).type = ConstraintType::RigidSphericalJoint;
    const entt::entity first = Constraint(ConstraintType::RigidSphericalJoint);
    const entt::entity second = Constraint(ConstraintType::RigidSphericalJoint);
    const entt::entity otherA = registry.create();
    const entt::entity otherB = registry.create();
    // Emplaced in the reverse of creation order, so the storage holds otherB first and the
    // ascending order checked below cannot come from storage order.
    registry.emplace<CRigidState<TimeStep::Current>>(otherB);
    registry.emplace<CRigidState<TimeStep::Current>>(otherA);
    registry.emplace<CRigidState<TimeStep::Previous>>(otherA);  // not captured

    picojson::object document = Parse();
    picojson::object actors = document["actors"].get<picojson::object>();
    ASSERT_EQ(actors.size(), 1u);
    picojson::object actor = actors["joint actor"].get<picojson::object>();
    EXPECT_EQ(actor["_name"].get<std::string>(), "joint actor");
    EXPECT_EQ(actor["_type"].get<std::string>(), "Soft");
    EXPECT_EQ(actor["_handle"].get<int64_t>(), Id(both));
    EXPECT_EQ(actor["components"].get<picojson::object>().count("CRootTransform"), 1u);

    picojson::object constraints = document["constraints"].get<picojson::object>();
    ASSERT_EQ(constraints.size(), 2u);
    // The first constraint keeps the plain key, which also shows that the actor with the same
    // joint type took no part in the numbering.
    EXPECT_EQ(constraints["RigidSphericalJoint"].get<picojson::object>()["_handle"].get<int64_t>(), Id(first));
    EXPECT_EQ(constraints["RigidSphericalJoint2"].get<picojson::object>()["_handle"].get<int64_t>(), Id(second));
    EXPECT_EQ(constraints["RigidSphericalJoint2"].get<picojson::object>()["_type"].get<std::string>(),
              "RigidSphericalJoint");
    // "_name" belongs to actors; a constraint is described by "_type" and "_handle".
    EXPECT_EQ(constraints["RigidSphericalJoint"].get<picojson::object>().count("_name"), 0u);

    // misc in ascending identifier, keyed by short names without blanks
    picojson::array misc = document["misc"].get<picojson::array>();
    ASSERT_EQ(misc.size(), 2u);
    EXPECT_EQ(misc[0].get<picojson::object>()["_handle"].get<int64_t>(), Id(otherA));
    EXPECT_EQ(misc[1].get<picojson::object>()["_handle"].get<int64_t>(), Id(otherB));
    picojson::object components = misc[0].get<picojson::object>()["components"].get<picojson::object>();
    ASSERT_EQ(components.size(), 1u);
    // Namespaces and the enum's own name are dropped from the template argument too:
    // TimeStep::Current becomes just Current.
    EXPECT_EQ(components.begin()->first, "CRigidState<Current>");
    // With no captured context value the group is left out altogether rather than written as an
    // empty object.
    EXPECT_EQ(document.count("scene"), 0u);
}

TEST_F(CaptureJsonTest, BoundsAreListedOnlyWithADeformableActor) {
    const entt::entity e = Actor("rigid");
    registry.emplace<CBoundingVolume<TimeStep::Current>>(e);
    registry.emplace<CBoundingVolume<TimeStep::Previous>>(e);
    // Stays unlisted in both checks: a deformable actor brings in the current and previous bounds,
    // but not those of the stage start.
    registry.emplace<CBoundingVolume<TimeStep::StageStart>>(e);
    EXPECT_EQ(Keys("actors", "rigid", "components"), std::vector<std::string>{"CRootTransform"});
    // The tag sits on an entity of its own, so the rigid actor's bounds appear because of a
    // condition on the whole registry and not because of anything on that actor.
    registry.emplace<TagDeformableActor>(registry.create());
    EXPECT_EQ(Keys("actors", "rigid", "components"),
              (std::vector<std::string>{"CBoundingVolume<Current>", "CBoundingVolume<Previous>", "CRootTransform"}));
}

TEST_F(CaptureJsonTest, RefusalsReturnTheEmptyString) {
    Actor("box");
    // An error that is already set on entry makes the call return at once with its message kept,
    // although the registry holds a valid actor.
    Error set;
    set.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(capture::CaptureStateToJson(registry, true, set), "");
    EXPECT_STREQ(set.message, "earlier");

    // a value JSON cannot hold is reported, not thrown
    const entt::entity e = Actor("diverged");
    registry.get<CRootTransform>(e).worldFromLocal.translation[1] = NAN;
    Error error;
    // One bad value discards the whole document: "box" could be written, yet no partial text comes
    // back. The message names the component and the entity, so the diverged actor can be found.
    EXPECT_EQ(capture::CaptureStateToJson(registry, false, error), "");
    EXPECT_EQ(std::string(error.message),
              "Failed to serialize component data: CRootTransform of entity " + std::to_string(Id(e)) +
                  " (json: !finite)");
}

// The scene's file form: indented JSON, the empty path and reduced-order scenes refused.
TEST(CaptureStateToFile, WritesTheIndentedDocument) {
    Context* context = CreateContext(0);
    auto* scene = static_cast<SceneImpl*>(context->CreateScene("file"));
    // A single step makes the counter 1, the value looked for in the written text below.
    scene->Step(0.01);
    Error error;
    const TempDirCleanup dir = CreateTempDirectory("capture_json", error);
    const std::filesystem::path path = dir.GetPath() / "state.json";
    scene->CaptureStateToFile(path.string(), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Error read;
    const std::string written = ReadFileString(path, read);
    // Removed now so that the check at the end of the test can tell that the refused capture to
    // this same path created no file.
    std::filesystem::remove(path);
    // The scene does not step between the two captures, so the file must match the pretty form of
    // the direct call exactly.
    EXPECT_EQ(written, capture::CaptureStateToJson(scene->GetRegistry(), true, read));
    EXPECT_NE(written.find("\"CSceneStepCounter\": {\n      \"value\": 1\n"), std::string::npos);

    // Each refusal gets an Error of its own, since one that is already set would hide the message
    // under test.
    Error empty;
    scene->CaptureStateToFile("", empty);
    EXPECT_STREQ(empty.message, "Empty file path");
    // Comes last because from here on the scene counts as having a reduced-order actor and refuses
    // captures to a file.
    scene->GetRegistry().emplace<TagRomActor>(scene->GetRegistry().create());
    Error rom;
    scene->CaptureStateToFile(path.string(), rom);
    EXPECT_STREQ(rom.message, "CaptureStateToFile is not supported for scenes with ROM actors.");
    EXPECT_FALSE(std::filesystem::exists(path));
    DestroyContext(context);
}

// Rigid actors of a scene: named ones by name, unnamed ones by kind.
TEST(CaptureStateToJson, KeysRigidActorsOfAScene) {
    test::ContextOwner owner(0);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("keys"));
    RigidActorParams params;
    params.shape = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    Error error;
    // The same names as the first case of ActorKeysAreNamesMadeUnique, now through real actor
    // creation. One Error serves all three calls and is checked once after the step.
    for (const char* name : {"box", "box", ""}) {
        params.name = name;
        scene->CreateRigidActor(params, error);
    }
    scene->Step(0.01);
    ASSERT_TRUE(error.IsOK()) << error.message;
    picojson::value json;
    ASSERT_EQ(picojson::parse(json, capture::CaptureStateToJson(scene->GetRegistry(), false, error)), "");
    std::vector<std::string> keys;
    for (const auto& [key, unused] : json.get<picojson::object>()["actors"].get<picojson::object>())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Rigid", "box", "box2"}));
    // The two context values of a real scene, CSceneStepCounter and CSceneTime.
    EXPECT_EQ(json.get<picojson::object>()["scene"].get<picojson::object>().size(), 2u);
}

}  // namespace capture_json_test
}  // namespace tavik
