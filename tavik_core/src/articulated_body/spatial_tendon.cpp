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
    for (const RoutingElement& e : routingElements)
        if (e.type == RoutingElementType::Waypoint) weightedLinks.emplace_back(e.index);
    std::sort(weightedLinks.begin(), weightedLinks.end());
    weightedLinks.resize(size_t(std::unique(weightedLinks.begin(), weightedLinks.end()) - weightedLinks.begin()));
    for (const RoutingElement& e : routingElements)
        weightSlots.emplace_back(e.type != RoutingElementType::Waypoint
                                     ? -1
                                     : int32_t(std::lower_bound(weightedLinks.begin(), weightedLinks.end(), e.index) -
                                               weightedLinks.begin()));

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
                                     Span<const float>(pose.data(), pose.size()), nullptr);
}

float SpatialTendon::RoutedLength(Span<const TransformRT> linkTransforms, Span<const float> reducedPose,
                                  float* weights) const {
    float total = 0;
    size_t joint = 0;
    bool previous = false;
    WorldPoint last{};
    float* lastWeights = nullptr;
    for (size_t i = 0; i < routingElements.size(); ++i) {
        const RoutingElement& e = routingElements[i];
        if (e.type == RoutingElementType::LinearJoint) {
            const size_t offset = size_t(linearJointOffsets[joint++].poseOffset);
            if (!reducedPose.empty()) total += e.coefficient * reducedPose[offset];
            previous = false;
            continue;
        }
        if (e.type != RoutingElementType::Waypoint) continue;
        const WorldPoint p = ToWorld(linkTransforms[size_t(e.index)], e.localPosition);
        float* const here = weights != nullptr ? weights + 6 * size_t(weightSlots[i]) : nullptr;
        if (previous) {
            const Vec3 d{p.position[0] - last.position[0], p.position[1] - last.position[1],
                         p.position[2] - last.position[2]};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            total += length;
            if (weights != nullptr) {
                // the smallest normal float keeps coinciding waypoints at u = 0
                const float inverse = 1.0f / (length + FLT_MIN);
                const Vec3 u{d[0] * inverse, d[1] * inverse, d[2] * inverse};
                // u . (v + w x r) = u . v + (r x u) . w at the segment's end, its negative at its start
                const Vec3 ru = Cross(p.lever, u), rmu = Cross(last.lever, u);
                for (size_t k = 0; k < 3; ++k) {
                    here[k] += u[k];
                    here[3 + k] += ru[k];
                    lastWeights[k] -= u[k];
                    lastWeights[3 + k] -= rmu[k];
                }
            }
        }
        last = p;
        lastWeights = here;
        previous = true;
    }
    return total;
}

void SpatialTendon::GradientFromWeights(const JacobianView& jacobian, const float* weights, Span<float> out) const {
    using F8 = Simd<float, 8>;
    const int cols = weightedLinks.size() > 0 ? jacobian.Cols() : 0;
    const float* J = jacobian.data();
    std::fill(out.begin() + cols, out.end(), 0.0f);
    // out[k] = sum over the weighted links l (ascending) and their rows r of w_l[r] J(6 l + r, k),
    // eight columns at a time, each written once; the last group loads only the columns left
    const auto columns = [&](int k, auto load) {
        F8 acc(0.0f);
        for (size_t s = 0; s < weightedLinks.size(); ++s) {
            const float* rows = J + size_t(6 * weightedLinks[s]) * size_t(cols) + size_t(k);
            for (size_t r = 0; r < 6; ++r) acc = Fma(F8(weights[6 * s + r]), load(rows + r * size_t(cols)), acc);
        }
        return acc;
    };
    int k = 0;
    for (; k + 8 <= cols; k += 8)
        columns(k, [](const float* p) { return F8::LoadUnaligned(p); }).StoreUnaligned(out.data() + k);
    if (k < cols) {
        const int n = cols - k;
        columns(k, [n](const float* p) { return F8::LoadPartial(p, n); }).StoreFirst(out.data() + k, n);
    }
    size_t joint = 0;
    for (const RoutingElement& e : routingElements)
        if (e.type == RoutingElementType::LinearJoint)
            out[size_t(linearJointOffsets[joint++].dofOffset)] += e.coefficient;
}

float SpatialTendon::Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const {
    return RoutedLength(linkTransforms, reducedPose, nullptr) - restLength;
}

void SpatialTendon::DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                                         Span<float> out) const {
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> w(6 * weightedLinks.size(), &scratch);
    std::fill(w.begin(), w.end(), 0.0f);
    // the length is not wanted: no pose for its linear-joint terms
    RoutedLength(linkTransforms, Span<const float>(), w.data());
    GradientFromWeights(jacobian, w.data(), out);
}

void SpatialTendon::AddObjResDRes(Span<const TransformRT> linkTransforms,
                                  Span<const TransformRT> linkTransformsStageStart, const JacobianView& jacobian,
                                  Span<const float> reducedPose, Span<const float> reducedPoseStageStart,
                                  float stepSize, const AssemblyParams& params, double& objective,
                                  Span<float> residual, Hessian& dResidual) const {
    if (!(params.assemObj || params.assemRes || params.assemDRes) || actuator == nullptr) return;
    // the pass over the Jacobian's links (the stage start's for target 1) also weighs dx/dq where a
    // gradient may be asked for: targets 0 and 1
    const bool atStart = params.gradTarget == 1;
    const bool weighted = (params.assemRes || params.assemDRes) && params.gradTarget <= 1;
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> w(weighted ? 6 * weightedLinks.size() : 0, &scratch);
    std::fill(w.begin(), w.end(), 0.0f);
    const auto displacement = [&](bool stageStart, bool withWeights) {
        const Span<const TransformRT> T = stageStart ? linkTransformsStageStart : linkTransforms;
        const Span<const float> q = stageStart ? reducedPoseStageStart : reducedPose;
        return RoutedLength(T, q, withWeights ? w.data() : nullptr) - restLength;
    };
    const float x = displacement(false, weighted && !atStart);
    const float x0 = displacement(true, weighted && atStart);
    ActuatorTerms e;
    EvaluateActuator(x, x0, stepSize, params, objective, e);
    // a NaN counts as non-zero: it must show
    const bool addResidual = params.assemRes && !(e.gradient == 0);
    const bool addHessian = params.assemDRes && !(e.hessian == 0);
    if (!addResidual && !addHessian) return;
    const int n = jacobian.Cols();
    DynamicArray<float> g(size_t(n), &scratch);
    GradientFromWeights(jacobian, w.data(), Span<float>(g.data(), g.size()));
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
