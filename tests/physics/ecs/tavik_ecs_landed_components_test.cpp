// Every component an actor of a landed kind (dynamic and static rigid bodies) carries is registered by its module, so
// enumeration and state capture see it.
#include <constraint/tavik_constraint_target.h>
#include <ecs/tavik_ecs_registry.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/contact/prev_rigid_velocity.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavik_ecs_landed_components_test {

using namespace tavik;

std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

class LandedComponents : public test::SceneFixture {};

TEST_F(LandedComponents, EveryComponentOnAnEntityIsRegistered) {
    // Registering a shape needs the implementation type, while the fixture hands out the context
    // through its base.
    auto& impl = static_cast<ContextImpl&>(*context);
    RigidActorParams params;
    params.shape = test::Register(impl, test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    params.name = "dynamic";
    Error error;
    Actor* dynamic = scene->CreateRigidActor(params, error);
    params.name = "static";
    params.isStatic = true;
    params.worldFromLocal.translation = {0, -2, 0};
    // The same params are reused, so both actors share the shape and differ in name, static flag
    // and position. Both calls write to one error, so the null checks below look at each actor
    // separately.
    Actor* fixed = scene->CreateRigidActor(params, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ASSERT_NE(dynamic, nullptr);
    ASSERT_NE(fixed, nullptr);
    scene->Step(0.01);  // components made by the step count too

    const entt::registry& registry = scene->GetRegistry();
    // An entity sits in several storages, hence the set.
    std::set<entt::entity> entities;
    for (auto [id, storage] : registry.storage())
        for (entt::entity e : storage) entities.insert(e);
    // Without a lower bound the test could pass on a nearly empty registry: two actors and at
    // least one further entity must be there.
    ASSERT_GE(entities.size(), 3u);
    std::set<uint32_t> unregistered;  // type indices: the registry keeps no names of its own
    for (auto [id, storage] : registry.storage()) {
        bool used = false;
        for (entt::entity e : entities) used = used || storage.contains(e);
        // A storage counts as used once it holds one of the gathered entities, so storages that
        // are merely created and still empty are not held against their type.
        if (used && ecs::TryGetComponentTypeInfo(registry, uint32_t(id)) == nullptr) unregistered.insert(uint32_t(id));
    }
    // The streamed message is evaluated only when the expectation fails, so begin() is never
    // dereferenced on an empty set. The set is ordered, so the index printed is the lowest one.
    EXPECT_TRUE(unregistered.empty()) << unregistered.size() << " types, the first with index " << *unregistered.begin()
                                      << "; CPrevRigidVelocity has " << entt::type_index<CPrevRigidVelocity>::value();
}

// the targets of the driven constraint kinds, registered before those kinds land to emplace them
template <typename V>
void ExpectTargetsRegistered(const entt::registry& registry, const char* name) {
    for (const uint32_t id : {uint32_t(entt::type_index<CConstraintTarget<V, TimeStep::Current>>::value()),
                              uint32_t(entt::type_index<CConstraintTarget<V, TimeStep::StageStart>>::value())}) {
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, id);
        // A fatal assertion leaves only this helper, so the calling test still goes on to the next
        // value type.
        ASSERT_NE(info, nullptr) << name;
        EXPECT_NE(info->name.find("tavik::CConstraintTarget<"), std::string::npos) << info->name;
        EXPECT_NE(info->reflectionInfo, nullptr) << info->name;
    }
}

// No actor is created here: the records must exist as soon as the fixture's scene does.
TEST_F(LandedComponents, ConstraintTargetsAndPreviousRigidVelocitiesAreRegistered) {
    const entt::registry& registry = scene->GetRegistry();
    ExpectTargetsRegistered<float>(registry, "float");
    ExpectTargetsRegistered<NdArray<float, 3>>(registry, "point");
    ExpectTargetsRegistered<Quaternion>(registry, "rotation");
    ExpectTargetsRegistered<TransformRT>(registry, "frame");
    const ecs::ComponentTypeInfo* previous =
        ecs::TryGetComponentTypeInfo(registry, uint32_t(entt::type_index<CPrevRigidVelocity>::value()));
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->reflectionInfo, CPrevRigidVelocity::GetTypeInfo());
}

}  // namespace tavik_ecs_landed_components_test
