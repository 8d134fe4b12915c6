#pragma once
// Scenes of rigid cubes for the constraint tests: a fresh context and scene per test, cubes made
// through the scene as an application makes them, and the entity behind each actor.
#include <scene/tavik_context.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

namespace tavik::test {

class ConstraintScene : public SceneFixture {
protected:
    explicit ConstraintScene(int numWorkerThreads = 0) : SceneFixture(numWorkerThreads) {}

    entt::registry& Registry() { return scene->GetRegistry(); }
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }

    // A cube of side 2·half (1 kg at the default side 0.1 and density) centred at `at`.
    Actor* Cube(const NdArray<float, 3>& at, bool isStatic = false, float half = 0.05f,
                const Quaternion& rotation = {}, float density = 1000.0f) {
        if (!_cubeShape.value || half != _cubeHalf) {
            _cubeShape = Register(Context(), MeshShape(*BoxSurface({half, half, half})));
            _cubeHalf = half;
        }
        RigidActorParams params;
        params.shape = _cubeShape;
        params.worldFromLocal = {rotation, at};
        params.isStatic = isStatic;
        params.density = density;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }

    entt::entity EntityOf(const Actor* actor) {
        Error error;
        const entt::entity e = GetEntity(Registry(), actor->GetHandle(), error);
        EXPECT_TRUE(error.IsOK());
        return e;
    }

private:
    ShapeHandle _cubeShape{};
    float _cubeHalf = 0;
};

}  // namespace tavik::test
