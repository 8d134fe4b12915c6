// The backward forms of the actor getters and setters over the differentiable accumulators
// (declared in <tavik/actor.h>).
#include <articulated/tavik_articulated_components.h>
#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_sample_weights.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik/actor.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace tavik::diffsim {

namespace actor_backward {

// The actor's registry and entity after the common opening; null with the error.
template <typename A>
auto* Open(A* actor, entt::entity& entity, Error& error) {
    using Registry = std::conditional_t<std::is_const_v<A>, const entt::registry, entt::registry>;
    using SceneType = std::conditional_t<std::is_const_v<A>, const SceneImpl, SceneImpl>;
    // An error that is already set ends the call before the actor is touched, so the caller's
    // earlier failure is kept.
    if (!error.IsOK()) return static_cast<Registry*>(nullptr);
    // dynamic_cast of a null pointer gives null, so a null actor, an actor without a scene and a
    // scene of another class all end in the same message below.
    auto* scene = actor != nullptr ? dynamic_cast<SceneType*>(actor->GetScene()) : nullptr;
    if (scene == nullptr) {
        error.SetFirstError("Invalid actor", __FILE__, __LINE__);
        return static_cast<Registry*>(nullptr);
    }
    // For a const actor this is a const registry, so the Set...Backward functions, which take one,
    // can read accumulators but cannot create them.
    Registry& registry = scene->GetRegistry();
    // The template keyword is needed because Registry depends on A; without it the compiler would
    // read the angle bracket as less-than.
    if (!registry.ctx().template contains<TagDifferentiableScene>()) {
        error.SetFirstError("The scene is not differentiable", __FILE__, __LINE__);
        return static_cast<Registry*>(nullptr);
    }
    // GetEntity can set the error, so entity has a meaning only when the returned pointer is not
    // null.
    entity = GetEntity(registry, actor->GetHandle(), error);
    return error.IsOK() ? &registry : nullptr;
}

// The accumulator of `size` values, zeros when the backward solve has not sized it yet.
template <typename Accumulator>
GradientVector& SizedAccumulator(entt::registry& registry, entt::entity e, int size) {
    // The component is created on first use. The reference points into registry storage, which can
    // move when another entity gets the same component, so callers use it at once and do not keep
    // it.
    GradientVector& value = registry.get_or_emplace<Accumulator>(e).value;
    // A size mismatch discards what was there. An accumulator with 0 rows asked for 6 becomes six
    // zeros; the next request for 6 keeps the values, so contributions from several calls add up.
    if (value.Rows() != size) {
        value.Resize(size);
        // The zeros are written explicitly because callers add to the values and never assign the
        // first one.
        std::fill_n(value.data(), size, 0.0f);
    }
    return value;
}

// A read of an accumulator: its first `size` values, zeros past its end or without it.
template <typename Accumulator>
float Read(const entt::registry& registry, entt::entity e, int i) {
    // try_get leaves the registry as it is, so a read before any backward solve yields zeros
    // without creating the component.
    const Accumulator* a = registry.try_get<Accumulator>(e);
    // Only the upper end is tested. A negative i must be ruled out by the caller, as the loops
    // from zero and the DoF range check do.
    return a != nullptr && i < a->value.Rows() ? a->value(i) : 0.0f;
}

// Right-handed cross product: {1, 0, 0} with {0, 1, 0} gives {0, 0, 1}. The order of the arguments
// sets the sign of the result.
NdArray<float, 3> Cross3(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The Lie-form articulated `gradient` in rotation-vector form at the controller's target pose
// (useTargetPose) or at the current pose.
void TransportArticulatedPoseGradient(Actor const* actor, bool useTargetPose, Span<float> gradient, Error& error) {
    if (!error.IsOK()) return;
    // 1024 bytes are room for at most 256 floats, one per DoF. The array is declared after its
    // allocator and the buffer, so it is destroyed before them.
    alignas(16) std::byte buffer[1024];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> pose(&scratch);
    pose.resize(size_t(actor->GetNumDofs()));
    {
        // The read reports to a local ErrorAssert, so the caller's error is not altered by it.
        ErrorAssert read;
        // The conversion depends on the pose it is taken at. Gradients of the target setters use
        // the target pose, and those of the pose and velocity setters use the current one; mixing
        // them would give wrong rotation parts.
        if (useTargetPose)
            actor->GetArticulatedTargetPose(Span<float>(pose.data(), pose.size()), read);
        else
            actor->GetArticulatedPose(Span<float>(pose.data(), pose.size()), read);
    }
    ErrorAssert inner;
    // The gradient is converted in place, so this must run once, after all Lie-form contributions
    // have been summed.
    ConvertArticulatedGradientLieToRotationVector(actor, Span<const float>(pose.data(), pose.size()), gradient, inner);
}

// A link passes this test too if it is a Rigid actor with inertia. The static tag is excluded
// because such an actor would otherwise be given a state gradient.
bool IsDynamicRigid(const Actor* actor, const entt::registry& registry, entt::entity e) {
    return actor->GetType() == ActorType::Rigid && registry.all_of<CRigidBodyInertia>(e) &&
           !registry.all_of<TagStaticActor>(e);
}

// Turns a 7-value gradient by a transform into a 6-value Lie gradient and adds it to
// CDiffStateGrad, either of the actor itself or, for a link, of the articulated owner. In
// gradOutput the translation comes first and the quaternion after it; in G, entries 0 to 2 are
// translation and 3 to 5 rotation.
void AccumulateTransformGradient(Actor* actor, bool root, Span<const float> gradOutput, Error& error) {
    entt::entity e;
    entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    // All three checks run before the single test of the error, so nothing is accumulated when one
    // of them fails.
    if (!IsDynamicRigid(actor, *registry, e))
        error.SetFirstError("Only rigid actors (including links) are supported.", __FILE__, __LINE__);
    if (gradOutput.size() != 7) error.SetFirstError("gradOutput size must be 7.", __FILE__, __LINE__);
    if (!AllFinite(gradOutput)) error.SetFirstError("gradOutput must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    ErrorAssert inner;
    // The quaternion part must be converted at the rotation of the same frame whose gradient was
    // passed in, hence the choice by root.
    const TransformRT T = root ? actor->GetRootTransform() : actor->GetCenterOfMassTransform(inner);
    float G[6];
    ConvertRigidGradientQuaternionToLie(T, gradOutput, Span<float>(G, 6), inner);
    if (root) {
        // the root frame sits at -R c from the centre of mass: turning the centre-of-mass frame
        // moves it too
        const Simd<float, 4>& c = registry->get<CRigidBodyInertia>(e).centerOfMass;
        // The centre of mass is stored in the actor's own frame, so it is rotated into world axes
        // before it meets the world-space gradient.
        const NdArray<float, 3> r = Rotate(T.rotation, {c[0], c[1], c[2]});
        // With the root at x - r, a small turn w moves it by -(w × r), and g · -(w × r) equals w ·
        // (g × r). For g = {1, 0, 0} and r = {0, 1, 0} this adds 1 to the rotation gradient about
        // z.
        const NdArray<float, 3> extra = Cross3({gradOutput[0], gradOutput[1], gradOutput[2]}, r);
        for (int i = 0; i < 3; ++i) G[3 + i] += extra[size_t(i)];
    }
    if (registry->all_of<TagArticulatedLinkActor, CArticulatedEntity, CDofOffset>(e)) {
        // the link's six rows of its owner's Jacobian
        const entt::entity owner = registry->get<CArticulatedEntity>(e).value;
        // The Jacobian maps the owner's DoF changes to link motion, so its transpose takes the
        // link gradient G back to the DoFs.
        const articulated::JacobianMatrix& J = registry->get<CArticulatedJacobian>(owner).value;
        // dofsOffset is the link's first row; with an offset of 12 the rows read are 12 to 17.
        const int row = registry->get<CDofOffset>(e).dofsOffset;
        // The accumulator belongs to the owner and has one entry per Jacobian column, not six for
        // the link.
        GradientVector& g = SizedAccumulator<CDiffStateGrad>(*registry, owner, J.Cols());
        for (int c = 0; c < J.Cols(); ++c) {
            float sum = 0;
            for (int k = 0; k < 6; ++k) sum += J(row + k, c) * G[k];
            // Added rather than assigned, because several links and several calls contribute to
            // the same DoFs.
            g(c) += sum;
        }
        // A link must not fall through to the code below, which would add the same gradient again
        // on the link's own entity.
        return;
    }
    GradientVector& g = SizedAccumulator<CDiffStateGrad>(*registry, e, 6);
    for (int i = 0; i < 6; ++i) g(i) += G[i];
}

// Adds to the adjoint of each contact i of `r` w_i m_i, m_i = (stored frame rows of i) · g: the
// gradient of g · (Σ_i R_i w_i f_i) by f_i. The adjoints are sized with zeros on first use after a
// detection.
void AddForceAdjoints(ContactDetectionResult& r, const SampleWeights& weights, const NdArray<float, 3>& g) {
    // Nothing is done without contacts, or when the stored frames are neither one shared by all
    // contacts nor one per contact, since no frame could then be matched to contact i.
    const size_t n = r.sampleIndices.size();
    if (n == 0 || (r.colliderRotations.size() != 1 && r.colliderRotations.size() != n)) return;
    if (r.forceAdjoints.size() != n) {
        // resize with a fill value sets only the elements it adds. Clearing first makes all of
        // them zero instead of keeping some from another contact count.
        r.forceAdjoints.clear();
        r.forceAdjoints.resize(n, NdArray<float, 3>{0, 0, 0});
    }
    for (size_t i = 0; i < n; ++i) {
        // One stored frame serves every contact through index 0; otherwise contact i has its own.
        const NdArray<Simd<float, 4>, 3>& rows = r.colliderRotations[r.colliderRotations.size() == 1 ? 0 : i];
        // Weights are indexed by sample, not by contact: if sampleIndices[0] is 7, the first
        // contact uses weights[7].
        const float w = weights[size_t(r.sampleIndices[i])];
        for (size_t k = 0; k < 3; ++k) {
            const Simd<float, 4>& row = rows[k];
            // Row k times g over three lanes; the fourth lane is left out. With row {0, 0, 1}, g =
            // {0, 0, 2} and w = 0.5, the adjoint's component k grows by 1.
            r.forceAdjoints[i][k] += w * ((row[0] * g[0] + row[1] * g[1]) + row[2] * g[2]);
        }
    }
}

// Spreads the gradient of the net contact force over the per-contact adjoints of the records that
// made up that force. The actor's own records take g as it is, and records where it is the
// collider take -g. With withOther, only contacts with that partner are touched.
void AccumulateContactForceGradient(Actor* actor, Actor const* other, bool withOther, Span<const float> gradOutput,
                                    Error& error) {
    entt::entity e;
    entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    if (withOther && other == nullptr) error.SetFirstError("Invalid actor", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // Unlike the transform form, this check does not exclude the static tag; inertia is enough.
    if (actor->GetType() != ActorType::Rigid || !registry->all_of<CRigidBodyInertia>(e))
        error.SetFirstError("Only rigid actors (including links) are supported.", __FILE__, __LINE__);
    if (gradOutput.size() != 3) error.SetFirstError("gradOutput size must be 3.", __FILE__, __LINE__);
    if (!AllFinite(gradOutput)) error.SetFirstError("gradOutput must be finite.", __FILE__, __LINE__);
    // The gradient is accepted only for an actor that carries the contact force query component.
    if (!registry->all_of<CQueryActorContactForces>(e)) error.SetFirstError("No contact query.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The partner's handle is resolved in this actor's registry. Without a partner the value stays
    // null and is never compared, because matches returns true first.
    const entt::entity partner = withOther ? GetEntity(*registry, other->GetHandle(), error) : entt::null;
    if (!error.IsOK()) return;
    const auto matches = [&](entt::entity x) { return !withOther || x == partner; };
    // Not const, as the sign is flipped below for the collider role.
    NdArray<float, 3> g{gradOutput[0], gradOutput[1], gradOutput[2]};
    // the actor colliding: its own records, its own sample weights
    if (const auto* samples = registry->try_get<CContactSamples<TimeStep::Current>>(e)) {
        // Async records use the actor's sample weights directly, while Sync records ask
        // PairSampleWeights for the weights of that pair.
        const Span<const float> own(samples->samples.weights.data(), samples->samples.weights.size());
        if (auto* records = registry->try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e))
            for (ActiveCollision& record : *records)
                if (matches(record.colliderEntity)) AddForceAdjoints(record.result, own, g);
        if (auto* records = registry->try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e))
            for (ActiveCollision& record : *records)
                if (matches(record.colliderEntity)) {
                    const entt::entity c = record.colliderEntity;
                    AddForceAdjoints(record.result, PairSampleWeights(*registry, e, c, samples->samples), g);
                }
    }
    // the actor as the collider: the partner's records and weights, the force reversed
    const auto* colliderJacs = registry->try_get<CCollJacs<CollRole::Collider>>(e);
    // With no collider Jacobians there are no reversed contributions to add.
    if (colliderJacs == nullptr) return;
    // The force on the collider is the opposite of the force on the colliding actor. The flip has
    // to come after the loops over the actor's own records, which need the original sign.
    for (size_t k = 0; k < 3; ++k) g[k] = -g[k];
    for (const JacData& jac : *colliderJacs) {
        // Skips entries that are not Sync, have no result, concern another partner, or whose other
        // entity is tagged for far SDF evaluation. The null test comes before the address is
        // compared below.
        if (jac.contactType != int32_t(ContactType::Sync) || jac.result == nullptr || !matches(jac.otherEntity) ||
            registry->all_of<CRequiresFarSdfEvaluation>(jac.otherEntity))
            continue;
        // The records and samples belong to the other entity, because that one was the colliding
        // side.
        auto* records = registry->try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(jac.otherEntity);
        const auto* samples = registry->try_get<CContactSamples<TimeStep::Current>>(jac.otherEntity);
        if (records == nullptr || samples == nullptr) continue;
        // The record is found by the address of its result, so jac.result must still point into
        // this container; records that were moved or rebuilt would find no match and add nothing.
        for (ActiveCollision& record : *records)
            if (&record.result == jac.result)
                AddForceAdjoints(record.result, PairSampleWeights(*registry, jac.otherEntity, e, samples->samples), g);
    }
}

// Articulated, with outGrad of one value per DoF: the registry, or null with the error.
const entt::registry* OpenArticulated(Actor const* actor, entt::entity& e, size_t size, const char* sizeMessage,
                                      Error& error) {
    // The size message comes from the caller so that the error names the caller's own argument.
    const entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return nullptr;
    if (actor->GetType() != ActorType::Articulated)
        error.SetFirstError("Only articulated actors are supported.", __FILE__, __LINE__);
    else if (size != size_t(actor->GetNumDofs()))
        error.SetFirstError(sizeMessage, __FILE__, __LINE__);
    // A null result tells the caller to stop; e is valid only with a non-null one.
    return error.IsOK() ? registry : nullptr;
}

// With a pose controller, and outGrad of one value per DoF: the registry, or null with the error.
const entt::registry* OpenController(Actor const* actor, entt::entity& e, size_t size, const char* sizeMessage,
                                     Error& error) {
    // The test is for CControllerConstraints instead of the actor type, so an articulated actor
    // without a controller is refused too.
    const entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return nullptr;
    if (!registry->all_of<CControllerConstraints>(e))
        error.SetFirstError("No pose controller.", __FILE__, __LINE__);
    else if (size != size_t(actor->GetNumDofs()))
        error.SetFirstError(sizeMessage, __FILE__, __LINE__);
    return error.IsOK() ? registry : nullptr;
}

// Inertia is not tested here; SetCenterOfMassTransformBackward adds that condition itself.
bool IsStandaloneRigid(Actor const* actor, const entt::registry& registry, entt::entity e) {
    return actor->GetType() == ActorType::Rigid && !registry.all_of<TagArticulatedLinkActor>(e);
}

// The size of the step last prepared for back-propagation; before any, the scene's current one.
float StepSize(const entt::registry& registry) {
    // A prepared pair with a step of 0 is ignored and the scene time is used. If that is missing
    // as well the result is 0, which makes every gradient scaled by it zero.
    const CStatePair* pair = registry.ctx().find<CStatePair>();
    if (pair != nullptr && pair->stepSize > 0) return pair->stepSize;
    const CSceneTime* time = registry.ctx().find<CSceneTime>();
    return time != nullptr ? float(time->_deltaSeconds) : 0.0f;
}

}  // namespace actor_backward

void GetCenterOfMassTransformBackward(Actor* actor, Span<const float> gradOutput, Error& error) {
    // The entry is a named local so that it lives until the function returns; a temporary would
    // end before the accumulation below.
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::GetCenterOfMassTransformBackward", error);
    if (!entry) return;
    actor_backward::AccumulateTransformGradient(actor, false, gradOutput, error);
}

void GetRootTransformBackward(Actor* actor, Span<const float> gradOutput, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::GetRootTransformBackward", error);
    if (!entry) return;
    actor_backward::AccumulateTransformGradient(actor, true, gradOutput, error);
}

void GetContactForceWorldBackward(Actor* actor, Span<const float> gradOutput, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::GetContactForceWorldBackward", error);
    if (!entry) return;
    // The null partner is accepted here because withOther is false, which makes every contact of
    // the actor count.
    actor_backward::AccumulateContactForceGradient(actor, nullptr, false, gradOutput, error);
}

void GetContactForceFromActorWorldBackward(Actor* actor, Actor const* other, Span<const float> gradOutput,
                                           Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::GetContactForceFromActorWorldBackward", error);
    if (!entry) return;
    // With withOther true, a null other is reported as an invalid actor instead of meaning all
    // partners.
    actor_backward::AccumulateContactForceGradient(actor, other, true, gradOutput, error);
}

// The reverse of a pose read: the gradient arrives in rotation-vector form, is converted to Lie
// form and is added to the state gradient, whereas the Set...Backward functions read accumulators
// and convert the other way.
void GetArticulatedPoseBackward(Actor* actor, Span<const float> gradOutput, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::GetArticulatedPoseBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    if (actor->GetType() != ActorType::Articulated)
        error.SetFirstError("Only articulated actors are supported.", __FILE__, __LINE__);
    else if (gradOutput.size() != size_t(actor->GetNumDofs()))
        error.SetFirstError("gradOutput size must equal GetNumDofs().", __FILE__, __LINE__);
    // Checked before accumulation, as a single NaN added to the state gradient would stay in every
    // later sum.
    if (!AllFinite(gradOutput)) error.SetFirstError("gradOutput must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // Shared by two arrays of one float per DoF, so there is room for at most 256 DoFs in each.
    alignas(16) std::byte buffer[2048];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> g(&scratch);
    g.resize(gradOutput.size());
    // The conversion works in place and gradOutput is const, so it runs on a copy.
    std::copy(gradOutput.begin(), gradOutput.end(), g.begin());
    DynamicArray<float> pose(&scratch);
    pose.resize(gradOutput.size());
    ErrorAssert inner;
    // The pose is read now, so the conversion matches the forward read only if the actor is still
    // at the pose that read returned.
    actor->GetArticulatedPose(Span<float>(pose.data(), pose.size()), inner);
    ConvertArticulatedGradientRotationVectorToLie(actor, Span<const float>(pose.data(), pose.size()),
                                                  Span<float>(g.data(), g.size()), inner);
    GradientVector& state = SizedAccumulator<CDiffStateGrad>(*registry, e, int(g.size()));
    for (int i = 0; i < int(g.size()); ++i) state(i) += g[size_t(i)];
}

void SetCenterOfMassTransformBackward(Actor const* actor, Span<float> outGradTransform, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetCenterOfMassTransformBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    // Links are refused because their state gradient is kept on the articulated owner, not on
    // their own entity.
    if (!IsStandaloneRigid(actor, *registry, e) || !registry->all_of<CRigidBodyInertia>(e))
        error.SetFirstError("Only standalone rigid actors are supported.", __FILE__, __LINE__);
    if (outGradTransform.size() != 7) error.SetFirstError("outGradTransform size must be 7.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // Six Lie values, zeros where nothing was accumulated, which the conversion below expands to
    // the seven of outGradTransform.
    float state[6];
    for (int i = 0; i < 6; ++i) state[i] = Read<CDiffStateGrad>(*registry, e, i);
    ErrorAssert inner;
    ConvertRigidGradientLieToQuaternion(actor->GetCenterOfMassTransform(inner), Span<const float>(state, 6),
                                        outGradTransform, inner);
}

void SetVelocityBackward(Actor const* actor, Span<float> outGradLinearVel, Span<float> outGradAngularVel,
                         Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetVelocityBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    if (!IsStandaloneRigid(actor, *registry, e))
        error.SetFirstError("Only standalone rigid actors are supported.", __FILE__, __LINE__);
    if (outGradLinearVel.size() != 3) error.SetFirstError("outGradLinearVel size must be 3.", __FILE__, __LINE__);
    if (outGradAngularVel.size() != 3) error.SetFirstError("outGradAngularVel size must be 3.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The accumulator holds the gradient by the step's displacement, so the gradient by velocity
    // is that times the step: 5 with a step of 0.01 gives 0.05.
    const float dt = StepSize(*registry);
    for (int i = 0; i < 3; ++i) {
        // Entries 0 to 2 are linear and 3 to 5 angular. The outputs are overwritten, not added to.
        outGradLinearVel[size_t(i)] = dt * Read<CDiffDerivedStepGrad>(*registry, e, i);
        outGradAngularVel[size_t(i)] = dt * Read<CDiffDerivedStepGrad>(*registry, e, 3 + i);
    }
}

void SetExternalForcesOnDofsBackward(Actor const* actor, Span<const int32_t> dofs, Span<float> outGrad, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetExternalForcesOnDofsBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry = Open(actor, e, error);
    if (registry == nullptr) return;
    // A link has no force gradient of its own to read here; its DoFs are addressed through the
    // articulated actor.
    if (actor->GetType() != ActorType::Articulated && !IsStandaloneRigid(actor, *registry, e))
        error.SetFirstError("Only articulated and standalone rigid actors are supported.", __FILE__, __LINE__);
    if (dofs.size() != outGrad.size()) error.SetFirstError("Sizes do not match.", __FILE__, __LINE__);
    // insert reports false for a value already present, so {2, 5, 2} fails at the third entry. An
    // empty list passes and writes nothing.
    std::unordered_set<int32_t> seen;
    for (const int32_t d : dofs)
        if (!seen.insert(d).second) {
            error.SetFirstError("External force DoF indices must be unique.", __FILE__, __LINE__);
            break;
        }
    // every index is checked before anything is written
    const int32_t n = actor->GetNumDofs();
    if (std::any_of(dofs.begin(), dofs.end(), [n](int32_t d) { return d < 0 || d >= n; }))
        error.SetFirstError("DOF index out of range.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // The output follows the caller's order: with dofs {4, 1}, outGrad[0] holds the value of DoF 4
    // and outGrad[1] that of DoF 1.
    for (size_t i = 0; i < dofs.size(); ++i) outGrad[i] = Read<CDiffForceGrad>(*registry, e, dofs[i]);
}

// A pose set from joints can act on the step both as the state and as the controller's target, so
// this sums the state gradient with the target gradients that CTargetOwners assigns to this
// setter.
void SetArticulatedPoseFromJointsBackward(Actor const* actor, Span<float> outGradPose, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetArticulatedPoseFromJointsBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry =
        OpenArticulated(actor, e, outGradPose.size(), "outGradPose size must equal GetNumDofs()", error);
    if (registry == nullptr) return;
    const int n = isize(outGradPose);
    for (int i = 0; i < n; ++i) outGradPose[size_t(i)] = Read<CDiffStateGrad>(*registry, e, i);
    const CTargetOwners* owners = registry->try_get<CTargetOwners>(e);
    const CDiffTargetPoseGrad* target = registry->try_get<CDiffTargetPoseGrad>(e);
    if (owners != nullptr && target != nullptr) {
        const bool newOwned = owners->newPoseOwner == TargetOwner::PoseFromJoints;
        // The old target counts only when it was recorded at the same step as the new one. With
        // oldPoseStep 3 and newPoseStep 4, just newPose contributes, even if both owners are
        // PoseFromJoints.
        const bool oldOwned =
            owners->oldPoseStep == owners->newPoseStep && owners->oldPoseOwner == TargetOwner::PoseFromJoints;
        for (int i = 0; i < n; ++i) {
            // The row tests cover target gradients that have not been sized yet; those add
            // nothing.
            if (newOwned && i < target->newPose.Rows())
                outGradPose[size_t(i)] += target->newPose(i);
            if (oldOwned && i < target->oldPose.Rows())
                outGradPose[size_t(i)] += target->oldPose(i);
        }
    }
    // Comes last because all the sums above are in Lie form and the conversion is done in place.
    TransportArticulatedPoseGradient(actor, false, outGradPose, error);
}

void SetArticulatedJointVelocitiesBackward(Actor const* actor, Span<float> outGradVelocities, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetArticulatedJointVelocitiesBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry =
        OpenArticulated(actor, e, outGradVelocities.size(), "outGradVelocities size must equal GetNumDofs()", error);
    if (registry == nullptr) return;
    const int n = isize(outGradVelocities);
    const float dt = StepSize(*registry);
    const articulated::JacobianMatrix& J = registry->get<CArticulatedJacobian>(e).value;
    const CDiffDerivedStepGrad* derived = registry->try_get<CDiffDerivedStepGrad>(e);
    const int size = derived != nullptr ? derived->value.Rows() : 0;
    // With 18 derived rows, a 12-row Jacobian and 6 DoFs, links is 6: rows 0 to 5 are the joints
    // and 6 to 17 the links. Without the accumulator size is 0, so links is not positive.
    const int links = size - J.Rows();  // the link block is the last rows-of-J entries
    for (int i = 0; i < n; ++i) {
        // The joint's direct share; the link share is added through the transposed Jacobian.
        float sum = Read<CDiffDerivedStepGrad>(*registry, e, i);
        // Requiring links >= n keeps the link block clear of the joint block, and also keeps
        // derived from being read when it is null.
        if (links >= n && J.Cols() == n)
            for (int k = 0; k < J.Rows(); ++k) sum += J(k, i) * derived->value(links + k);
        outGradVelocities[size_t(i)] = dt * sum;
    }
    const CTargetOwners* owners = registry->try_get<CTargetOwners>(e);
    const CDiffTargetPoseGrad* target = registry->try_get<CDiffTargetPoseGrad>(e);
    // A velocity also shifts the old target when this setter owns it. The minus sign fits an old
    // target lying dt times the velocity behind the new one, so a larger velocity moves it back.
    if (owners != nullptr && target != nullptr && owners->velOwner == TargetOwner::JointVelocities)
        for (int i = 0; i < n && i < target->oldPose.Rows(); ++i)
            outGradVelocities[size_t(i)] -= dt * target->oldPose(i);
    TransportArticulatedPoseGradient(actor, false, outGradVelocities, error);
}

void SetArticulatedTargetPoseBackward(Actor const* actor, Span<float> outGradTargetPose, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetArticulatedTargetPoseBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry =
        OpenController(actor, e, outGradTargetPose.size(), "outGradTargetPose size must equal GetNumDofs()", error);
    if (registry == nullptr) return;
    const CTargetOwners* owners = registry->try_get<CTargetOwners>(e);
    const CDiffTargetPoseGrad* target = registry->try_get<CDiffTargetPoseGrad>(e);
    // Zeros are written before the early return, so the caller gets a defined result when another
    // setter owns the target or no target gradient exists.
    std::fill(outGradTargetPose.begin(), outGradTargetPose.end(), 0.0f);
    if (owners == nullptr || target == nullptr || owners->newPoseOwner != TargetOwner::TargetPose) return;
    // As for the pose from joints, the old target counts only if it was set by this same setter in
    // the same step as the new one.
    const bool oldOwned = owners->oldPoseStep == owners->newPoseStep && owners->oldPoseOwner == TargetOwner::TargetPose;
    for (int i = 0; i < isize(outGradTargetPose); ++i) {
        float sum = i < target->newPose.Rows() ? target->newPose(i) : 0.0f;
        if (oldOwned && i < target->oldPose.Rows()) sum += target->oldPose(i);
        outGradTargetPose[size_t(i)] = sum;
    }
    // Converted at the target pose, since that is the argument whose gradient is returned; the
    // actor's current pose may differ.
    TransportArticulatedPoseGradient(actor, true, outGradTargetPose, error);
}

void SetArticulatedTargetVelocityBackward(Actor const* actor, Span<float> outGradTargetVelocity, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "diffsim::SetArticulatedTargetVelocityBackward", error);
    if (!entry) return;
    using namespace actor_backward;
    entt::entity e;
    const entt::registry* registry = OpenController(actor, e, outGradTargetVelocity.size(),
                                                    "outGradTargetVelocity size must equal GetNumDofs()", error);
    if (registry == nullptr) return;
    const CTargetOwners* owners = registry->try_get<CTargetOwners>(e);
    const CDiffTargetPoseGrad* target = registry->try_get<CDiffTargetPoseGrad>(e);
    std::fill(outGradTargetVelocity.begin(), outGradTargetVelocity.end(), 0.0f);
    // Only the last owner of the target velocity receives a gradient, so this function and
    // SetArticulatedJointVelocitiesBackward never both count the same old target.
    if (owners == nullptr || target == nullptr || owners->velOwner != TargetOwner::TargetVelocity) return;
    const float dt = StepSize(*registry);
    // Entries past the rows of oldPose keep the zeros written above. With a step of 0.01 and an
    // old target gradient of 2, the result before conversion is -0.02.
    for (int i = 0; i < isize(outGradTargetVelocity) && i < target->oldPose.Rows(); ++i)
        outGradTargetVelocity[size_t(i)] = -dt * target->oldPose(i);
    TransportArticulatedPoseGradient(actor, true, outGradTargetVelocity, error);
}

}  // namespace tavik::diffsim
