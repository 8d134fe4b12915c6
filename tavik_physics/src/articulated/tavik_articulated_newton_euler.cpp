/*
 * Evaluates an articulated body's mass matrix, velocity-product term, gravity force and Jacobian
 * by driving a private one-actor scene instead of the caller's. Construction strips the copied
 * description, builds the scene and sizes the scratch vectors. Each Compute then writes pose and
 * velocities into that scene, has the solver assemble a Hessian for the mass matrix, and gets the
 * other terms from the Jacobian and the links' bias accelerations. Jacobian rows and per-link
 * six-vectors put the linear part first, while Twist puts the angular part first, so the helpers
 * convert between the two. The functions at the end forward creation, destruction and validity
 * checks to the context.
 */
#include <articulated/tavik_articulated_newton_euler.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_description.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_entity_handles.h>
#include <scene/tavik_island.h>
#include <scene/tavik_scene.h>
#include <scene/tavik_scene_actor_copy.h>
#include <scene/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>

#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace articulated_newton_euler {

// The spans view the registry components' own storage and copy nothing, so a Tables must not
// outlive the actor or a resize of those components.
struct Tables {
    ArticulatedShapeInfo info;
    Span<const ArticulatedPoseInfo> poseInfos;
    Span<const int> parents;
};

Tables TablesOf(const entt::registry& registry, entt::entity actor) {
    return {registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo(),
            Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value),
            Span<const int>(registry.get<CArticulatedParents>(actor).value)};
}

NdArray<float, 3> Vec3(const float* p) { return {p[0], p[1], p[2]}; }

NdArray<float, 3> CrossProduct(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

NdArray<float, 3> Plus(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
NdArray<float, 3> Minus(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
NdArray<float, 3> Times(const NdArray<float, 3>& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// The rate of change of a twist carried by a frame moving with twist m: ad_m x.
Twist Carried(const Twist& m, const Twist& x) {
    // For example, a sliding axis (1,0,0) carried by a frame turning about z at 2 gives w = 0 and
    // v = (0,0,2) x (1,0,0) = (0,2,0).
    return {CrossProduct(m.w, x.w), Plus(CrossProduct(m.w, x.v), CrossProduct(m.v, x.w))};
}

// Column k of link i's rows of J as a twist at the origin: x_i is the link's centre of mass.
Twist ColumnTwist(const articulated::JacobianMatrix& J, int i, int k, const NdArray<float, 3>& x) {
    const NdArray<float, 3> w{J(6 * i + 3, k), J(6 * i + 4, k), J(6 * i + 5, k)};
    const NdArray<float, 3> v{J(6 * i, k), J(6 * i + 1, k), J(6 * i + 2, k)};
    // Moves the reference point from the centre of mass to the origin, so that columns of
    // different links can be added. For a hinge about z through the origin and x = (1,0,0), the
    // row velocity (0,1,0) minus w x x = (0,1,0) leaves v = 0, as it must for an axis through the
    // origin.
    return {w, Minus(v, CrossProduct(w, x))};
}

// Every link's acceleration at zero joint acceleration, d/dt (J v), 6 per link (the centre of
// mass's linear acceleration, then the angular one). A joint's columns are twists fixed in its
// parent link, which carries them: d/dt col = ad_{V_parent} col; the rotational columns of a Free
// joint turn about its moving centre, so their frame moves with the parent and the joint's own
// translation. Parents come before their children.
void LinkBiasAccelerations(const ArticulatedShapeInfo& info, Span<const int> parents,
                           const articulated::JacobianMatrix& J, Span<const float> v,
                           const std::vector<float>& velocities, Span<const TransformRT> links,
                           std::vector<Twist>& spatial, std::vector<float>& out) {
    const size_t L = parents.size();
    // Does the same shift as ColumnTwist, but for a link's whole velocity: V holds the linear part
    // in 0..2 and the angular part in 3..5.
    const auto twistOf = [&](size_t l) {
        const float* V = velocities.data() + 6 * l;
        const NdArray<float, 3> w{V[3], V[4], V[5]};
        return Twist{w, Minus(Vec3(V), CrossProduct(w, links[l].translation))};
    };
    for (size_t i = 0; i < L; ++i) {
        const int p = parents[i];
        Twist frame = p >= 0 ? twistOf(size_t(p)) : Twist{};
        // Starts from what the parent has accumulated, so spatial[p] must already be written in
        // this call; a child listed before its parent would pick up values of an earlier
        // evaluation. A root has p < 0 and starts from rest.
        Twist A = p >= 0 ? spatial[size_t(p)] : Twist{};
        const ArticulatedDofInfo& d = info.dofInfos[i];
        const NdArray<float, 3>& x = links[i].translation;
        // A joint's columns are contiguous from d.offset, linear ones first; k is a column of the
        // whole body, so it indexes v directly.
        for (int k = d.offset; k < d.offset + d.numLinear; ++k) {
            const Twist column = ColumnTwist(J, int(i), k, x);
            const Twist rate = Carried(frame, column);
            A.w = Plus(A.w, Times(rate.w, v[size_t(k)]));
            A.v = Plus(A.v, Times(rate.v, v[size_t(k)]));
        }
        // This must sit between the two loops: the linear columns are carried by the parent alone,
        // the rotational ones also by the joint's translation. Take a root body centred at
        // (1,0,0), moving at (0,3,0) and spinning about z at 2. The added velocity makes A.v =
        // (6,0,0), which cancels w x V = (-6,0,0) below, so a freely drifting body gets no
        // acceleration.
        if (info.jointTypes[i] == ArticulatedJointType::Free)
            for (int k = d.offset; k < d.offset + d.numLinear; ++k)
                frame.v = Plus(frame.v, Times(ColumnTwist(J, int(i), k, x).v, v[size_t(k)]));
        for (int k = d.offset + d.numLinear; k < d.offset + d.GetSize(); ++k) {
            const Twist column = ColumnTwist(J, int(i), k, x);
            const Twist rate = Carried(frame, column);
            A.w = Plus(A.w, Times(rate.w, v[size_t(k)]));
            A.v = Plus(A.v, Times(rate.v, v[size_t(k)]));
        }
        spatial[i] = A;
        // the centre of mass as a moving point: a = dv_O/dt + alpha x x + w x v
        const float* V = velocities.data() + 6 * i;
        const NdArray<float, 3> w{V[3], V[4], V[5]};
        // The last term supplies the centripetal part: a hinge about z at the origin turning at 2,
        // with the centre at (1,0,0), has A = 0 and V = (0,2,0), so a = (-4,0,0). For a link
        // sliding at 3 along x on a parent turning at 2, seen as it passes the origin, A.v and w x
        // V give (0,6,0) each, together the Coriolis 2 w x v = (0,12,0).
        const NdArray<float, 3> a = Plus(Plus(A.v, CrossProduct(A.w, x)), CrossProduct(w, Vec3(V)));
        float* o = out.data() + 6 * i;
        for (int k = 0; k < 3; ++k) {
            o[k] = a[size_t(k)];
            o[3 + k] = A.w[size_t(k)];
        }
    }
}

// The world inertia tensor of a link at rotation q applied to w: R I R^T w.
NdArray<float, 3> ApplyInertia(const CRigidBodyInertia& body, const Quaternion& q, const NdArray<float, 3>& w) {
    // The tensor is constant in the link's frame, so the vector is rotated there and the product
    // back, without forming R I R^T.
    const NdArray<float, 3> local = Rotate(Conjugate(q), w);
    NdArray<float, 3> out;
    for (int i = 0; i < 3; ++i)
        out[i] = (body.inertia[i][0] * local[0] + body.inertia[i][1] * local[1]) + body.inertia[i][2] * local[2];
    return Rotate(q, out);
}

}  // namespace articulated_newton_euler

// Any early return leaves _actor and _scene null. The destructor copes with that, but Compute
// dereferences both, so an object whose construction reported an error must not be evaluated.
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
    // The source's velocities are not needed, since Compute sets its own on every call.
    description.jointVelocities.reset();
    Actor* copy = CreateSingletonSceneActor(description, {}, source, *actor->GetContext(), error);
    if (!error.IsOK()) return;
    _actor = copy;
    _scene = static_cast<SceneImpl*>(copy->GetScene());
    SolverParams solver = _scene->GetSolverParams();
    // Backward Euler has a single stage spanning the whole step, so the inertia in the Hessian is
    // scaled by the dt passed to Compute and one factor dt² undoes it.
    solver.integrationMethod = IntegrationMethod::BackwardEuler;
    {
        ErrorAssert settings;
        _scene->SetSolverParams(solver, settings);
        experimental::EnableNewtonEulerInertia(copy, true, settings);
    }
    const entt::registry& registry = _scene->GetRegistry();
    ErrorAssert lookup;
    const entt::entity body = GetEntity(registry, copy->GetHandle(), lookup);
    const ArticulatedProperties& props = registry.get<CArticulatedProps>(body).value;
    const size_t L = size_t(props.numLinks);
    // Sized by the reduced pose rather than the DoF count, because Compute converts its DoF
    // positions into this layout. Compute never resizes these vectors and relies on the copy
    // keeping its links.
    _pose.resize(size_t(props.reducedPoseDim));
    _linkVelocities.resize(6 * L);
    _bias.resize(6 * L);
    _spatial.resize(L);
}

// Destroying the scene takes the copied actor with it, so _actor needs no release of its own.
NewtonEulerTermsImpl::~NewtonEulerTermsImpl() {
    if (_scene != nullptr) _scene->GetContext()->DestroyScene(_scene);
}

// Overwrites the private scene's state and the scratch vectors, so calls on one object must not
// overlap. Outputs are first written after the last error return, so a reported error leaves them
// untouched. The results fit M a + coriolis = externalForce + joint forces, with the velocity term
// on the inertia side.
void NewtonEulerTermsImpl::Compute(float dt, Span<const float> q, Span<const float> v, Span<float> massMatrix,
                                   Span<float> coriolis, Span<float> jacobian, Span<float> externalForce,
                                   Error& error) {
    using namespace articulated_newton_euler;
    if (!error.IsOK()) return;
    entt::registry& registry = _scene->GetRegistry();
    ErrorAssert lookup;
    const entt::entity body = GetEntity(registry, _actor->GetHandle(), lookup);
    const auto& links = registry.get<CGroupMembers>(body).actors;
    const size_t L = links.size();
    const size_t n = size_t(_actor->GetNumDofs());
    if (q.size() != n) error.SetFirstError("Incorrect size of joint position vector", __FILE__, __LINE__);
    if (v.size() != n) error.SetFirstError("Incorrect size of joint velocity vector", __FILE__, __LINE__);
    // The Jacobian is the one optional output: an empty span skips it, while the others must match
    // n exactly.
    if (!jacobian.empty() && jacobian.size() != 6 * L * n)
        error.SetFirstError("Incorrect size of the Jacobian matrix", __FILE__, __LINE__);
    if (coriolis.size() != n)
        error.SetFirstError("Incorrect size of the Centrifugal and Coriolis term", __FILE__, __LINE__);
    if (externalForce.size() != n) error.SetFirstError("Incorrect size of the external force term", __FILE__, __LINE__);
    if (massMatrix.size() != n * n) error.SetFirstError("Incorrect size of the mass matrix", __FILE__, __LINE__);
    // Zero is refused as well as negative, infinite and NaN steps, since the inertia term divides
    // by dt².
    if (!(std::isfinite(dt) && dt > 0))
        error.SetFirstError("The time step must be positive and finite", __FILE__, __LINE__);
    if (!std::all_of(q.begin(), q.end(), [](float x) { return std::isfinite(x); }))
        error.SetFirstError("Articulated pose values must be finite.", __FILE__, __LINE__);
    if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
        error.SetFirstError("Articulated joint velocities must be finite.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    const Tables tables = TablesOf(registry, body);
    articulated::ConvertDofsToPose(tables.info.jointTypes, tables.info.dofInfos, tables.poseInfos,
                                   articulated::ConstVectorView(q.data(), isize(q)),
                                   articulated::VectorView(_pose.data(), isize(_pose)));
    articulated::compound::SetArticulatedBodyPose(registry, body, Span<const float>(_pose), error);
    articulated::compound::SetArticulatedJointVelocities(registry, body, v, error);
    if (!error.IsOK()) return;

    // J is a reference to the component, not a copy, and is read again in the loops below; the
    // assembly in between must leave it at the pose just set.
    const articulated::JacobianMatrix& J = registry.get<CArticulatedJacobian>(body).value;
    if (!jacobian.empty()) std::copy_n(J.data(), 6 * L * n, jacobian.data());

    // A body without DoFs has an empty mass matrix and nothing to assemble. The loops below still
    // run over its links, but with no columns.
    if (n > 0) {
        CSceneTime& time = *registry.ctx().find<CSceneTime>();
        time._deltaSeconds = dt;
        // Equal current and previous steps mean no change of step size for code that compares
        // them, as UpdateVSymPipeline does, even when dt differs from the last call's.
        time._deltaSecondsPrev = dt;
        time._totalSeconds = 0;
        PreStepEcs(registry);
        const entt::entity island = registry.get<CIslandMemberInfo>(body).island;
        // The Hessian is sized n x n and copied entry by entry, which holds only if the island
        // contains exactly this body's DoFs.
        TAVIK_ASSERT(size_t(registry.get<CIslandDofInfo>(island).dofsSize) == n, "One island of the body's DoFs");
        Matrix<float, -1, 1> noResidual;
        Matrix<float, -1, -1> hessian;
        hessian.Resize(int(n), int(n));
        solver::AssembleIsland(registry, island, registry.get<CIslandDescendants>(island), noResidual, hessian);
        const float h2 = dt * dt;
        // For example, with dt = 0.01 a sliding mass of 2 appears in the Hessian as 2 / 0.0001 =
        // 20000, and h2 brings it back to 2.
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < n; ++c) massMatrix[r * n + c] = h2 * hessian(int(r), int(c));
    }

    // the links' velocities J v, then their accelerations at zero joint acceleration
    for (size_t r = 0; r < 6 * L; ++r) {
        float sum = 0;
        for (size_t c = 0; c < n; ++c) sum += J(int(r), int(c)) * v[c];
        _linkVelocities[r] = sum;
    }
    const auto& linkTransforms = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(body).value;
    LinkBiasAccelerations(tables.info, tables.parents, J, v, _linkVelocities,
                          Span<const TransformRT>(linkTransforms.data(), linkTransforms.size()), _spatial, _bias);
    const std::vector<float>& bias = _bias;

    // c = sum over links of J_l^T (m a, I alpha + w x I w); f = sum of J_l^T (m g, 0)
    const NdArray<float, 3> g = _scene->GetGravity();
    // Both outputs are summed link by link below, so whatever the caller's buffers held must be
    // cleared first.
    std::fill(coriolis.begin(), coriolis.end(), 0.0f);
    std::fill(externalForce.begin(), externalForce.end(), 0.0f);
    for (size_t l = 0; l < L; ++l) {
        const entt::entity link = links[l];
        const CRigidBodyInertia& inertia = registry.get<CRigidBodyInertia>(link);
        const Quaternion& rotation = registry.get<CRigidState<TimeStep::Current>>(link).value.rotation;
        const size_t row = 6 * l;
        const NdArray<float, 3> w = Vec3(_linkVelocities.data() + row + 3);
        const NdArray<float, 3> Iw = ApplyInertia(inertia, rotation, w);
        const NdArray<float, 3> gyroscopic = CrossProduct(w, Iw);
        const NdArray<float, 3> Ialpha = ApplyInertia(inertia, rotation, Vec3(bias.data() + row + 3));
        float F[6];
        for (int i = 0; i < 3; ++i) {
            // Force and moment are taken at the centre of mass, the point the Jacobian's rows
            // refer to, so no lever-arm term appears. With mass 3 and a = (-4,0,0) the force is
            // (-12,0,0).
            F[i] = inertia.mass * bias[row + size_t(i)];
            F[3 + i] = Ialpha[i] + gyroscopic[i];
        }
        const bool gravity = registry.all_of<TagUseGravity>(link);
        for (size_t c = 0; c < n; ++c) {
            float sum = 0, weight = 0;
            for (int i = 0; i < 6; ++i) sum += J(int(row) + i, int(c)) * F[i];
            // Gravity acts at the centre of mass and has no moment there, so just the three linear
            // rows count. A link without the tag still contributes its inertia to coriolis.
            if (gravity)
                for (int i = 0; i < 3; ++i) weight += J(int(row) + i, int(c)) * (inertia.mass * g[i]);
            coriolis[c] += sum;
            externalForce[c] += weight;
        }
    }
}

namespace experimental {

// The context makes the object, and DestroyNewtonEulerTerms with the same context releases it. An
// error already set on entry returns null without creating anything.
NewtonEulerTerms* CreateNewtonEulerTerms(Actor* actor, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    return impl != nullptr ? impl->CreateNewtonEulerTerms(actor, error) : nullptr;
}

// Does nothing if the error is already set on entry, so pass a fresh one when releasing after a
// failure.
void DestroyNewtonEulerTerms(NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    if (impl != nullptr) impl->DestroyNewtonEulerTerms(terms);
}

// False can also mean a null context or an earlier error; check the error to tell these from terms
// the context doesn't recognise.
bool IsValidNewtonEulerTerms(const NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return false;
    const ContextImpl* impl = dynamic_cast<const ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    return impl != nullptr && impl->IsValidNewtonEulerTerms(terms);
}

}  // namespace experimental

}  // namespace tavik
