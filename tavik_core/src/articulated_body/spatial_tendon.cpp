#include <tavik_core/articulated_body/transmission.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace tavik {

namespace {

using Vec3 = NdArray<float, 3>;

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The world position of the point `a` (relative to the centre of mass) of a link at `T`, and its
// lever arm r = world - t.
struct WorldPoint {
    Vec3 position;
    Vec3 lever;
};

WorldPoint ToWorld(const TransformRT& T, const Vec3& a) {
    const Vec3 q{T.rotation.x, T.rotation.y, T.rotation.z};
    const float w = T.rotation.w;
    const Vec3 c = Cross(q, a);
    const Vec3 v{2 * c[0], 2 * c[1], 2 * c[2]};
    const Vec3 qv = Cross(q, v);
    WorldPoint p;
    for (size_t k = 0; k < 3; ++k) {
        p.lever[k] = a[k] + w * v[k] + qv[k];
        p.position[k] = T.translation[k] + p.lever[k];
    }
    return p;
}

// out[k] += sum over the six rows of link l of weights[r] J(6 l + r, k), eight columns at a time.
void AddLinkRows(const float* J, int cols, int link, const float* weights, float* out) {
    using F8 = Simd<float, 8>;
    const float* rows = J + size_t(6 * link) * size_t(cols);
    int k = 0;
    for (; k + 8 <= cols; k += 8) {
        F8 acc = F8::LoadUnaligned(out + k);
        for (int r = 0; r < 6; ++r) acc = Fma(F8(weights[r]), F8::LoadUnaligned(rows + size_t(r) * size_t(cols) + k), acc);
        acc.StoreUnaligned(out + k);
    }
    for (; k < cols; ++k) {
        float acc = out[k];
        for (int r = 0; r < 6; ++r) acc = std::fma(weights[r], rows[size_t(r) * size_t(cols) + size_t(k)], acc);
        out[k] = acc;
    }
}

}  // namespace

SpatialTendon::SpatialTendon(Span<const RoutingElement> elements, Span<const ArticulatedJointType> jointTypes,
                             Span<const NdArray<float, 3>> jointAxes, Span<const ArticulatedDofInfo> dofInfos,
                             Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                             Span<const ArticulatedRestTransform> restTransforms,
                             Span<const NdArray<float, 3>> centersOfMass, std::unique_ptr<TransmissionActuator> a)
    : Transmission(std::move(a)), routingElements(elements.begin(), elements.end()) {
    for (RoutingElement& e : routingElements) {
        if (e.type != RoutingElementType::Waypoint) continue;
        for (size_t k = 0; k < 3; ++k) e.localPosition[k] -= centersOfMass[size_t(e.index)][k];
    }
    for (const RoutingElement& e : routingElements)
        if (e.type == RoutingElementType::LinearJoint)
            linearJointOffsets.emplace_back(LinearJointOffsets{poseInfos[size_t(e.index)].offset, dofInfos[size_t(e.index)].offset});

    alignas(16) std::byte buffer[16384];
    FiloAllocator scratch(buffer, sizeof(buffer));
    const int D = articulated::GetReducedDofsSize(dofInfos);
    const int P = articulated::GetReducedPoseSize(poseInfos);
    DynamicArray<float> zeros(size_t(D), &scratch);
    DynamicArray<float> pose(size_t(P), &scratch);
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    articulated::ConvertDofsToPose(jointTypes, dofInfos, poseInfos, articulated::ConstVectorView(zeros.data(), D),
                                   articulated::VectorView(pose.data(), P));
    DynamicArray<TransformRT> joints(jointTypes.size(), &scratch);
    DynamicArray<TransformRT> links(parents.size(), &scratch);
    articulated::ComputeTransformsFromReducedPose(
        jointTypes, jointAxes, poseInfos, parents, restTransforms, TransformRT{},
        articulated::ConstVectorView(pose.data(), P), Span<TransformRT>(joints.data(), joints.size()),
        Span<TransformRT>(links.data(), links.size()));
    restLength = RoutedLength(Span<const TransformRT>(links.data(), links.size()),
                              Span<const float>(pose.data(), pose.size()));
}

float SpatialTendon::RoutedLength(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const {
    float total = 0;
    size_t joint = 0;
    bool previous = false;
    Vec3 last{};
    for (const RoutingElement& e : routingElements) {
        if (e.type == RoutingElementType::LinearJoint) {
            total += e.coefficient * reducedPose[size_t(linearJointOffsets[joint++].poseOffset)];
            previous = false;
        } else if (e.type == RoutingElementType::Waypoint) {
            const Vec3 p = ToWorld(linkTransforms[size_t(e.index)], e.localPosition).position;
            if (previous) {
                const float dx = p[0] - last[0], dy = p[1] - last[1], dz = p[2] - last[2];
                total += std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            last = p;
            previous = true;
        }
    }
    return total;
}

float SpatialTendon::Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const {
    return RoutedLength(linkTransforms, reducedPose) - restLength;
}

void SpatialTendon::DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                                         Span<float> out) const {
    std::fill(out.begin(), out.end(), 0.0f);
    const int cols = jacobian.Cols();
    const float* J = jacobian.data();
    size_t joint = 0;
    bool previous = false;
    int lastLink = 0;
    WorldPoint last{};
    for (const RoutingElement& e : routingElements) {
        if (e.type == RoutingElementType::LinearJoint) {
            out[size_t(linearJointOffsets[joint++].dofOffset)] += e.coefficient;
            previous = false;
            continue;
        }
        if (e.type != RoutingElementType::Waypoint) continue;
        const WorldPoint p = ToWorld(linkTransforms[size_t(e.index)], e.localPosition);
        if (previous) {
            const Vec3 d{p.position[0] - last.position[0], p.position[1] - last.position[1],
                         p.position[2] - last.position[2]};
            // the smallest normal float keeps coinciding waypoints at u = 0
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + FLT_MIN;
            const Vec3 u{d[0] / length, d[1] / length, d[2] / length};
            // u . (v + w x r) = u . v + (r x u) . w
            const Vec3 ru = Cross(p.lever, u), rmu = Cross(last.lever, u);
            const float here[6] = {u[0], u[1], u[2], ru[0], ru[1], ru[2]};
            const float there[6] = {-u[0], -u[1], -u[2], -rmu[0], -rmu[1], -rmu[2]};
            AddLinkRows(J, cols, e.index, here, out.data());
            AddLinkRows(J, cols, lastLink, there, out.data());
        }
        last = p;
        lastLink = e.index;
        previous = true;
    }
}

void SpatialTendon::AddObjResDRes(Span<const TransformRT> linkTransforms,
                                  Span<const TransformRT> linkTransformsStageStart, const JacobianView& jacobian,
                                  Span<const float> reducedPose, Span<const float> reducedPoseStageStart,
                                  float stepSize, const AssemblyParams& params, double& objective,
                                  Span<float> residual, Hessian& dResidual) const {
    if (!(params.assemObj || params.assemRes || params.assemDRes) || actuator == nullptr) return;
    const float x = Displacement(linkTransforms, reducedPose);
    const float x0 = Displacement(linkTransformsStageStart, reducedPoseStageStart);
    ActuatorTerms e;
    EvaluateActuator(x, x0, stepSize, params, objective, e);
    // a NaN counts as non-zero: it must show
    const bool addResidual = params.assemRes && !(e.gradient == 0);
    const bool addHessian = params.assemDRes && !(e.hessian == 0);
    if (!addResidual && !addHessian) return;
    const int n = jacobian.Cols();
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> g(size_t(n), &scratch);
    // target 1 differentiates by the stage start, whose links the Jacobian then belongs to
    DisplacementJacobian(params.gradTarget == 1 ? linkTransformsStageStart : linkTransforms, jacobian,
                         Span<float>(g.data(), g.size()));
    if (addResidual)
        for (int k = 0; k < n; ++k) residual[size_t(k)] += e.gradient * g[size_t(k)];
    if (!addHessian) return;
    using namespace details;
    using Column = Accessor<const float, 1, -1>;
    using Row = Accessor<const float, -1, 1>;
    // both forms run on compiled driver instances, not on the generic fallback
    static_assert(kHasAlongMInstance<float, DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>>, Column, Row, -1,
                                     -1, 1, float> &&
                  kHasAlongMInstance<float, DestinationAccessor<DestOp::Add, Accessor<float, -1, 1>>, Column, Row, -1,
                                     -1, 1, float>);
    const int p = dResidual.Rows(), q = dResidual.Cols();
    const Column column(g.data(), 1);
    const Row row(g.data(), 1);
    if (p < 4 && p < q) {
        // the short side along the lanes is wasted: run on the transpose
        DestinationAccessor<DestOp::Add, Accessor<float, -1, 1>> dest(Accessor<float, -1, 1>(dResidual.data(), p));
        DirectProductSimdAlongM<float>(dest, column, row, IntOrEmpty<-1>(q), IntOrEmpty<-1>(p), IntOrEmpty<1>(),
                                       Multiplier<float>{e.hessian});
    } else {
        DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>> dest(Accessor<float, 1, -1>(dResidual.data(), p));
        DirectProductSimdAlongM<float>(dest, column, row, IntOrEmpty<-1>(p), IntOrEmpty<-1>(q), IntOrEmpty<1>(),
                                       Multiplier<float>{e.hessian});
    }
}

}  // namespace tavik
