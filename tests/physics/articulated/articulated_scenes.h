#pragma once
// Articulated actors in a real scene for the creation, step and assembly tests: unit cubes
// (mass 1000 at the default density) hung below revolute joints.
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"

#include <articulated/tavik_articulated_components.h>
#include <world/tavik_entity_handles.h>
#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik::test {

class ArticulatedSceneFixture : public SceneFixture {
protected:
    ShapeHandle Cube() {
        if (_cube.value == 0) _cube = Register(*static_cast<ContextImpl*>(context), MeshShape(*BoxSurface({0.5f, 0.5f, 0.5f})));
        return _cube;
    }

    // A joint of `type` about `axis` on `parent`, its link `offset` from the joint, shaped or not.
    void AddLink(ArticulatedActorParams& params, ArticulatedJointType type, int parent, NdArray<float, 3> offset,
                 bool shaped = true, NdArray<float, 3> axis = {0, 0, 1}) {
        ArticulatedLinkParams link;
        link.parentLink = parent;
        link.parentJointFromLink.translation = offset;
        if (shaped) link.shape = Cube();
        ArticulatedJointParams joint;
        joint.type = type;
        joint.axis = axis;
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }

    Actor* Create(const ArticulatedActorParams& params) {
        Error error;
        Actor* actor = scene->CreateArticulatedActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }

    entt::registry& Registry() { return scene->GetRegistry(); }
    entt::entity Entity(const Actor* actor) {
        ErrorAssert error;
        return GetEntity(Registry(), actor->GetHandle(), error);
    }
    const CGroupMembers& Links(const Actor* actor) { return Registry().get<CGroupMembers>(Entity(actor)); }

    // Converged by the relative test alone.
    void SetNewton(float relTol, int maxIter = 4) {
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.relTol = relTol;
        solver.nonLinearSolver.absTol = 0;
        solver.nonLinearSolver.maxIter = maxIter;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

private:
    ShapeHandle _cube;
};

}  // namespace tavik::test
