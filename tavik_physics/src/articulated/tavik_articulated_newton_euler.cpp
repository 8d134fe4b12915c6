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

// A rotation-vector or linear step this large along the velocity keeps the central differences of
// the Jacobian well above float rounding; the extrapolation takes their error to fourth order.
constexpr float kStep = 0.02f;

struct Tables {
    ArticulatedShapeInfo info;
    Span<const ArticulatedPoseInfo> poseInfos;
    Span<const int> parents;
    Span<const ArticulatedRestTransform> rest;
    TransformRT root;
};

Tables TablesOf(const entt::registry& registry, entt::entity actor) {
    return {registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo(),
            Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value),
            Span<const int>(registry.get<CArticulatedParents>(actor).value),
            Span<const ArticulatedRestTransform>(registry.get<CArticulatedRestTransforms>(actor).value),
            registry.get<CRootTransform>(actor).worldFromLocal};
}

// out = J(pose) v for the Jacobian of `pose`, in the scratch given.
void LinkVelocitiesAt(const Tables& t, Span<const float> pose, Span<const float> v, Span<TransformRT> joints,
                      Span<TransformRT> links, std::vector<float>& jacobian, std::vector<float>& out) {
    const int rows = isize(out), n = isize(v);
    articulated::ComputeTransformsFromReducedPose(t.info.jointTypes, t.info.jointAxes, t.poseInfos, t.parents, t.rest,
                                                  t.root, articulated::ConstVectorView(pose.data(), isize(pose)),
                                                  joints, links);
    articulated::Jacobian(t.info.jointTypes, t.parents, t.info.jointAxes, t.info.dofInfos, t.rest, t.root,
                          Span<const TransformRT>(joints.data(), joints.size()),
                          Span<const TransformRT>(links.data(), links.size()),
                          articulated::JacobianView(jacobian.data(), rows, n));
    for (int r = 0; r < rows; ++r) {
        const float* row = jacobian.data() + size_t(r) * size_t(n);
        float sum = 0;
        for (int c = 0; c < n; ++c) sum += row[c] * v[size_t(c)];
        out[size_t(r)] = sum;
    }
}

NdArray<float, 3> Vec3(const float* p) { return {p[0], p[1], p[2]}; }

NdArray<float, 3> CrossProduct(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The world inertia tensor of a link at rotation q applied to w: R I R^T w.
NdArray<float, 3> ApplyInertia(const CRigidBodyInertia& body, const Quaternion& q, const NdArray<float, 3>& w) {
    const NdArray<float, 3> local = Rotate(Conjugate(q), w);
    NdArray<float, 3> out;
    for (int i = 0; i < 3; ++i) out[i] = (body.inertia[i][0] * local[0] + body.inertia[i][1] * local[1]) + body.inertia[i][2] * local[2];
    return Rotate(q, out);
}

}  // namespace articulated_newton_euler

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
    description.jointVelocities.reset();
    Actor* copy = CreateSingletonSceneActor(description, {}, source, *actor->GetContext(), error);
    if (!error.IsOK()) return;
    _actor = copy;
    _scene = static_cast<SceneImpl*>(copy->GetScene());
    SolverParams solver = _scene->GetSolverParams();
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
    const size_t L = size_t(props.numLinks), n = size_t(props.reducedDofDim);
    _pose.resize(size_t(props.reducedPoseDim));
    _shifted.resize(size_t(props.reducedPoseDim));
    _delta.resize(n);
    _jacobian.resize(6 * L * n);
    _linkVelocities.resize(6 * L);
    for (std::vector<float>& b : _bias) b.resize(6 * L);
    _jointTransforms.resize(L);
    _linkTransforms.resize(L);
}

NewtonEulerTermsImpl::~NewtonEulerTermsImpl() {
    if (_scene != nullptr) _scene->GetContext()->DestroyScene(_scene);
}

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
    if (!jacobian.empty() && jacobian.size() != 6 * L * n)
        error.SetFirstError("Incorrect size of the Jacobian matrix", __FILE__, __LINE__);
    if (coriolis.size() != n) error.SetFirstError("Incorrect size of the Centrifugal and Coriolis term", __FILE__, __LINE__);
    if (externalForce.size() != n) error.SetFirstError("Incorrect size of the external force term", __FILE__, __LINE__);
    if (massMatrix.size() != n * n) error.SetFirstError("Incorrect size of the mass matrix", __FILE__, __LINE__);
    if (!(std::isfinite(dt) && dt > 0)) error.SetFirstError("The time step must be positive and finite", __FILE__, __LINE__);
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

    const articulated::JacobianMatrix& J = registry.get<CArticulatedJacobian>(body).value;
    if (!jacobian.empty()) std::copy_n(J.data(), 6 * L * n, jacobian.data());

    if (n > 0) {
        CSceneTime& time = *registry.ctx().find<CSceneTime>();
        time._deltaSeconds = dt;
        time._deltaSecondsPrev = dt;
        time._totalSeconds = 0;
        PreStepEcs(registry);
        const entt::entity island = registry.get<CIslandMemberInfo>(body).island;
        TAVIK_ASSERT(size_t(registry.get<CIslandDofInfo>(island).dofsSize) == n, "One island of the body's DoFs");
        Matrix<float, -1, 1> noResidual;
        Matrix<float, -1, -1> hessian;
        hessian.Resize(int(n), int(n));
        solver::AssembleIsland(registry, island, registry.get<CIslandDescendants>(island), noResidual, hessian);
        const float h2 = dt * dt;
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < n; ++c) massMatrix[r * n + c] = h2 * hessian(int(r), int(c));
    }

    // the links' accelerations at zero joint acceleration, d/dt (J v), by central differences of
    // J v along the motion q(t) = exp(t v) q, two step sizes extrapolated
    float speed = 0;
    for (float x : v) speed = std::max(speed, std::abs(x));
    std::vector<float>& bias = _bias[0];
    std::fill(bias.begin(), bias.end(), 0.0f);
    if (speed > 0) {
        const float s = kStep / speed;
        const Span<TransformRT> jointScratch(_jointTransforms.data(), _jointTransforms.size());
        const Span<TransformRT> linkScratch(_linkTransforms.data(), _linkTransforms.size());
        const auto difference = [&](float step, std::vector<float>& out) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (const float sign : {1.0f, -1.0f}) {
                for (size_t k = 0; k < n; ++k) _delta[k] = sign * step * v[k];
                articulated::AddLieDeltaToReducedPose(tables.info.jointTypes, tables.info.dofInfos, tables.poseInfos,
                                                      articulated::ConstVectorView(_pose.data(), isize(_pose)),
                                                      articulated::ConstVectorView(_delta.data(), isize(_delta)),
                                                      articulated::VectorView(_shifted.data(), isize(_shifted)));
                articulated::NormalizeQuaternions(tables.info.jointTypes, tables.poseInfos,
                                                  articulated::VectorView(_shifted.data(), isize(_shifted)));
                LinkVelocitiesAt(tables, Span<const float>(_shifted), v, jointScratch, linkScratch, _jacobian,
                                 _linkVelocities);
                for (size_t r = 0; r < out.size(); ++r) out[r] += sign * _linkVelocities[r] / (2 * step);
            }
        };
        difference(s, _bias[0]);
        difference(0.5f * s, _bias[1]);
        for (size_t r = 0; r < bias.size(); ++r) bias[r] = (4 * _bias[1][r] - _bias[0][r]) / 3;
    }

    // c = sum over links of J_l^T (m a, I alpha + w x I w); f = sum of J_l^T (m g, 0)
    const NdArray<float, 3> g = _scene->GetGravity();
    std::fill(coriolis.begin(), coriolis.end(), 0.0f);
    std::fill(externalForce.begin(), externalForce.end(), 0.0f);
    for (size_t l = 0; l < L; ++l) {
        const entt::entity link = links[l];
        const CRigidBodyInertia& inertia = registry.get<CRigidBodyInertia>(link);
        const Quaternion& rotation = registry.get<CRigidState<TimeStep::Current>>(link).value.rotation;
        const size_t row = size_t(registry.get<CDofOffset>(link).dofsOffset);
        NdArray<float, 3> w{};
        for (size_t c = 0; c < n; ++c)
            for (int i = 0; i < 3; ++i) w[i] += J(int(row) + 3 + i, int(c)) * v[c];
        const NdArray<float, 3> Iw = ApplyInertia(inertia, rotation, w);
        const NdArray<float, 3> gyroscopic = CrossProduct(w, Iw);
        const NdArray<float, 3> Ialpha = ApplyInertia(inertia, rotation, Vec3(bias.data() + row + 3));
        float F[6];
        for (int i = 0; i < 3; ++i) {
            F[i] = inertia.mass * bias[row + size_t(i)];
            F[3 + i] = Ialpha[i] + gyroscopic[i];
        }
        const bool gravity = registry.all_of<TagUseGravity>(link);
        for (size_t c = 0; c < n; ++c) {
            float sum = 0, weight = 0;
            for (int i = 0; i < 6; ++i) sum += J(int(row) + i, int(c)) * F[i];
            if (gravity)
                for (int i = 0; i < 3; ++i) weight += J(int(row) + i, int(c)) * (inertia.mass * g[i]);
            coriolis[c] += sum;
            externalForce[c] += weight;
        }
    }
}

namespace experimental {

NewtonEulerTerms* CreateNewtonEulerTerms(Actor* actor, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    return impl != nullptr ? impl->CreateNewtonEulerTerms(actor, error) : nullptr;
}

void DestroyNewtonEulerTerms(NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    ContextImpl* impl = dynamic_cast<ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    if (impl != nullptr) impl->DestroyNewtonEulerTerms(terms);
}

bool IsValidNewtonEulerTerms(const NewtonEulerTerms* terms, Context* context, Error& error) {
    if (context == nullptr) error.SetFirstError("Invalid context", __FILE__, __LINE__);
    if (!error.IsOK()) return false;
    const ContextImpl* impl = dynamic_cast<const ContextImpl*>(context);
    TAVIK_ASSERT(impl != nullptr, "Invalid cast");
    return impl != nullptr && impl->IsValidNewtonEulerTerms(terms);
}

}  // namespace experimental

}  // namespace tavik
