#pragma once
// The inverse-kinematics solver: a scene of rigid and articulated actors turned into a quasi-static
// problem whose targets are soft pivot constraints, solved by one infinite scene step.
#include <tavik/actor.h>
#include <tavik/handle.h>

#include <cstdint>
#include <unordered_map>

namespace tavik {

class SceneImpl;

class IKSolverImpl final : public experimental::IKSolver {
public:
    // Takes the scene over only when every check passed: a refused solver holds no scene and the
    // scene keeps its settings.
    IKSolverImpl(Scene* scene, Error& error);
    // Destroys the targets, then the scene.
    ~IKSolverImpl() override;

    void SetSolverParams(experimental::IKSolverParams const& params) override;
    experimental::IKSolverParams GetSolverParams() const override;
    Constraint* CreatePositionTarget(ActorHandle actor, NdArray<float, 3> localPosition,
                                     NdArray<float, 3> targetPosition, float weight, Error& error) override;
    void ClearPositionTarget(ActorHandle actor, Error& error) override;
    Constraint* CreateRotationTarget(ActorHandle actor, NdArray<float, 3> localRotation,
                                     NdArray<float, 3> targetRotation, float weight, Error& error) override;
    void ClearRotationTarget(ActorHandle actor, Error& error) override;
    bool SolveIK(Error& error) override;

    // The scene taken over; null for a refused solver.
    const Scene* GetScene() const;

private:
    SceneImpl* _scene = nullptr;
    // keyed by the actor handle's value: at most one target of each kind per actor
    std::unordered_map<uint64_t, Constraint*> _positionTargets;
    std::unordered_map<uint64_t, Constraint*> _rotationTargets;
    float _positionTolerance = 0.01f;
    float _rotationTolerance = 0.01f;
};

}  // namespace tavik
