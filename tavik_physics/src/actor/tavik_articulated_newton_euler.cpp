/*
 * Builds a private copy of an articulated actor stripped down to its inertia and evaluates motion
 * terms on it for any joint state passed in. Construction reads the tables that stay fixed: link
 * masses, the degrees of freedom that move each link and the joint inertia. Each Compute writes a
 * new pose into the copy, refreshes its links and Jacobian, and passes them with those tables to
 * ComputeMotionTerms. The pose and the scratch buffers are shared between calls, so calls on one
 * object must not overlap. The free functions at the end forward creation, destruction and
 * validity queries to the context.
 */
#include <actor/tavik_articulated_newton_euler.h>

#include <articulated/tavik_articulated_components.h>
#include <actor/tavik_articulated_description.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_actor_copy.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <step/tavik_step_size.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <tavik_core/articulated_body/articulated_body.h>

#include <algorithm>
#include <cmath>

namespace tavik {

// Each early return leaves `_scene` null, which the destructor tests for. Compute dereferences
// `_scene` without a test, so it may only be called on an object whose construction succeeded.
NewtonEulerTermsImpl::NewtonEulerTermsImpl(Actor* actor, Error& error) {
    if (!error.IsOK()) return;
    if (actor == nullptr || actor->GetType() != ActorType::Articulated) {
        error.SetFirstError("Actor is null or not an articulated body", __FILE__, __LINE__);
        return;
    }
    const SceneImpl& source = *static_cast<const SceneImpl*>(actor->GetScene());
    const entt::registry& sourceRegistry = source.GetRegistry();
    const entt::entity e = GetEntity(sourceRegistry, actor->GetHandle(), error);
    ArticulatedActorParams description = articulated::DescribeArticulatedActor(source, e, error);
    if (!error.IsOK()) return;
    // the equations of motion alone: joint inertia stays, what dissipates or bounds goes
    for (ArticulatedJointParams& joint : description.joints) {
        joint.friction = ArticulatedJointFrictionParams{};
        joint.minLimit.reset();
        joint.maxLimit.reset();
    }
    for (ArticulatedLinkParams& link : description.links) link.colliderType = ColliderType::None;
    description.cycles.clear();
    // Velocities reach the terms only as an argument of Compute, so the copy needs none of the
    // source's.
    description.jointVelocities.reset();
    Actor* copy = CreateSingletonSceneActor(description, {}, source, *actor->GetContext(), error);
    if (!error.IsOK()) return;
    // Set only after the error test, and no return follows, so `_actor` and `_scene` are either
    // both set or both null.
    _actor = copy;
    _scene = static_cast<SceneImpl*>(copy->GetScene());
    {
        ErrorAssert settings;
        experimental::EnableNewtonEulerInertia(copy, true, settings);
    }
    const entt::registry& registry = _scene->GetRegistry();
    ErrorAssert lookup;
    const entt::entity body = GetEntity(registry, copy->GetHandle(), lookup);
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(body).value;
    // Sized by the reduced pose, not by the number of degrees of freedom that callers pass;
    // Compute converts from one to the other.
    _pose.resize(size_t(props.reducedPoseDim));
    const auto& members = registry.get<CGroupMembers>(body).actors;
    // The leading 0 lets link i own the entries of `_movingDofs` from `_movingOffsets[i]` up to,
    // but not including, `_movingOffsets[i + 1]`. Links moved by 1, 2 and 2 degrees of freedom
    // give offsets 0, 1, 3, 5, one entry more than there are links.
    _movingOffsets.push_back(0);
    // Mass entries and offsets are appended in the same pass over the group members, so index i
    // means the same link in both.
    for (const entt::entity link : members) {
        const CRigidBodyInertia& inertia = registry.get<CRigidBodyInertia>(link);
        articulated::LinkMassProperties& mass = _links.emplace_back();
        mass.mass = inertia.mass;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mass.inertia[i][j] = inertia.inertia[i][j];
        // Whether a link counts for inertia and for gravity is recorded here once; changing the
        // tags on the copy later would not reach the terms.
        mass.inertial = registry.all_of<TagUseInertia>(link);
        mass.gravity = registry.all_of<TagUseGravity>(link);
        const std::vector<int>& dofs = registry.get<CArticulatedRigidJacobian>(link).dofs;
        _movingDofs.insert(_movingDofs.end(), dofs.begin(), dofs.end());
        _movingOffsets.push_back(isize(_movingDofs));
    }
    _jointInertia = registry.get<CArticulatedInertiaParams>(body).value;
    _scratch.Resize(members.size());
}

NewtonEulerTermsImpl::~NewtonEulerTermsImpl() {
    // Destroying the scene also takes the copied actor with it, so `_actor` needs no release of
    // its own.
    if (_scene != nullptr) _scene->GetContext()->DestroyScene(_scene);
}

// The checks run one after another without returning and are tested together before anything is
// written, so a refused call leaves the outputs and the copy's pose as they were. With L = 3 links
// and n = 2 degrees of freedom, `q`, `v`, `coriolis` and `externalForce` hold 2 values each,
// `massMatrix` 4 and `jacobian` 36.
void NewtonEulerTermsImpl::Compute(float dt, Span<const float> q, Span<const float> v, Span<float> massMatrix,
                                   Span<float> coriolis, Span<float> jacobian, Span<float> externalForce,
                                   Error& error) {
    if (!error.IsOK()) return;
    entt::registry& registry = _scene->GetRegistry();
    ErrorAssert lookup;
    const entt::entity body = GetEntity(registry, _actor->GetHandle(), lookup);
    const CGroupMembers& members = registry.get<CGroupMembers>(body);
    const size_t L = members.actors.size();
    const size_t n = size_t(_actor->GetNumDofs());
    if (q.size() != n) error.SetFirstError("Incorrect size of joint position vector", __FILE__, __LINE__);
    if (v.size() != n) error.SetFirstError("Incorrect size of joint velocity vector", __FILE__, __LINE__);
    // An empty span means that the caller does not want the Jacobian; it is still computed,
    // because the other terms are built from it.
    if (!jacobian.empty() && jacobian.size() != 6 * L * n)
        error.SetFirstError("Incorrect size of the Jacobian matrix", __FILE__, __LINE__);
    if (coriolis.size() != n)
        error.SetFirstError("Incorrect size of the Centrifugal and Coriolis term", __FILE__, __LINE__);
    if (externalForce.size() != n) error.SetFirstError("Incorrect size of the external force term", __FILE__, __LINE__);
    if (massMatrix.size() != n * n) error.SetFirstError("Incorrect size of the mass matrix", __FILE__, __LINE__);
    // Written as a negated conjunction so that NaN, for which every comparison is false, is
    // refused too.
    if (!(std::isfinite(dt) && dt > 0))
        error.SetFirstError("The time step must be positive and finite", __FILE__, __LINE__);
    // the sizes Scene::Step takes, and its printing of a refused one
    if (step::IsStepSizeOutOfRange(dt))
        error.SetFirstError(Format("The time step (%s s) must be within %g s to %g s, as a step of the scene.",
                                   FormatBeside(dt, dt < 1 ? kMinTimeStepSeconds : kMaxTimeStepSeconds).c_str(),
                                   kMinTimeStepSeconds, kMaxTimeStepSeconds),
                            __FILE__, __LINE__);
    if (!std::all_of(q.begin(), q.end(), [](float x) { return std::isfinite(x); }))
        error.SetFirstError("Articulated pose values must be finite.", __FILE__, __LINE__);
    if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
        error.SetFirstError("Articulated joint velocities must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    // the copy at the pose: transforms, link states and the Jacobian
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(body).shape->GetArticulatedShapeInfo();
    // The pose is first built in `_pose` and then copied into the component that the link update
    // reads, so this step, the copy and the update must keep their order.
    articulated::ConvertDofsToPose(info.jointTypes, info.dofInfos,
                                   Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(body).value),
                                   articulated::ConstVectorView(q.data(), isize(q)),
                                   articulated::VectorView(_pose.data(), isize(_pose)));
    auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(body).value;
    std::copy(_pose.begin(), _pose.end(), pose.data());
    articulated::compound::UpdateLinksFromReducedPose(registry, body, members);

    // Read after the link update; taken any earlier, the Jacobian and the transforms would belong
    // to the pose of the previous call.
    const articulated::JacobianMatrix& J = registry.get<CArticulatedJacobian>(body).value;
    if (!jacobian.empty()) std::copy_n(J.data(), 6 * L * n, jacobian.data());
    const auto& links = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(body).value;
    // The model views registry components and this object's tables instead of owning them, so it
    // must not outlive this call, nor may those components be changed before the terms are done.
    const articulated::MotionTermsModel model{info.jointTypes,
                                              info.dofInfos,
                                              Span<const int>(registry.get<CArticulatedParents>(body).value),
                                              Span<const articulated::LinkMassProperties>(_links),
                                              Span<const float>(_jointInertia),
                                              Span<const int>(_movingDofs),
                                              Span<const int>(_movingOffsets)};
    // `v` goes straight into the computation and is not stored in the copy, so no velocity carries
    // over from one call to the next.
    articulated::ComputeMotionTerms(model, Span<const TransformRT>(links.data(), links.size()), J, v,
                                    _scene->Gravity(), _scratch, massMatrix, coriolis, externalForce);
}

namespace experimental {

NewtonEulerTerms* CreateNewtonEulerTerms(Actor* actor, Context* context, Error& error) {
    // The entry stays in scope until the function returns, so it spans the whole construction; an
    // entry that tests false ends the call before the context is looked at.
    const SceneGate::Entry entry = ReadActorScene(actor, "experimental::CreateNewtonEulerTerms", error);
    if (!entry) return nullptr;
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    // The null test repeats the assertion's condition, so a context of another type gives null
    // even where the assertion does not stop the program.
    return impl != nullptr ? impl->CreateNewtonEulerTerms(actor, error) : nullptr;
}

void DestroyNewtonEulerTerms(NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    if (impl != nullptr) impl->DestroyNewtonEulerTerms(terms);
}

// Also returns false when `error` was already set on entry or the context is null, so a caller
// must look at `error` before reading false as a verdict on `terms`.
bool IsValidNewtonEulerTerms(const NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return false;
    const ContextImpl* impl = dynamic_cast<const ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    return impl != nullptr && impl->IsValidNewtonEulerTerms(terms);
}

}  // namespace experimental

}  // namespace tavik
