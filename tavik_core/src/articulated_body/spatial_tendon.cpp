#include <tavik_core/articulated_body/transmission.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/simd_transpose8.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace tavik {

namespace {

using F8 = Simd<float, 8>;
using PointsByAxis = std::array<F8, 3>;

PointsByAxis Cross(const PointsByAxis& a, const PointsByAxis& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Lane i of the result is lane i - 1 of `current`, lane 0 the last lane of `before`.
F8 ShiftIn(F8 current, F8 before) {
    const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    return F8(_mm256_blend_ps(_mm256_permutevar8x32_ps(current.v, up), _mm256_permutevar8x32_ps(before.v, up), 1));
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
        if (e.type == RoutingElementType::Waypoint) weightedLinks.emplace_back(e.index);
    std::sort(weightedLinks.begin(), weightedLinks.end());
    weightedLinks.resize(size_t(std::unique(weightedLinks.begin(), weightedLinks.end()) - weightedLinks.begin()));
    int32_t previous = -1;  // the slot of the waypoint before, while no joint term came since
    for (const RoutingElement& e : routingElements) {
        if (e.type == RoutingElementType::LinearJoint) {
            linearJoints.emplace_back(LinearJointTerm{poseInfos[size_t(e.index)].offset,
                                                      dofInfos[size_t(e.index)].offset, e.coefficient});
            previous = -1;
            continue;
        }
        if (e.type != RoutingElementType::Waypoint) continue;
        const auto slot =
            int32_t(std::lower_bound(weightedLinks.begin(), weightedLinks.end(), e.index) - weightedLinks.begin());
        waypoints.emplace_back(WaypointRecord{e.index, slot, previous, int32_t(linearJoints.size())});
        previous = slot;
    }
    waypointCount = waypoints.size();
    const size_t groups = (waypointCount + 7) / 8;
    waypointPoints.resize(24 * groups, 0.0f);
    size_t j = 0;
    for (const RoutingElement& e : routingElements) {
        if (e.type != RoutingElementType::Waypoint) continue;
        for (size_t k = 0; k < 3; ++k) waypointPoints[24 * (j / 8) + 8 * k + j % 8] = e.localPosition[k];
        ++j;
    }
    while (waypoints.size() < 8 * groups) waypoints.emplace_back(WaypointRecord{waypoints[0].link, 0, -1, 0});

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
    // the linear-joint terms up to the upTo-th, in routing order
    const auto addJoints = [&](size_t upTo) {
        for (; joint < upTo; ++joint)
            if (!reducedPose.empty())
                total += linearJoints[joint].coefficient * reducedPose[size_t(linearJoints[joint].poseOffset)];
    };
    // eight waypoints a group in lanes; each segment ends at a lane and starts at the lane before
    PointsByAxis lastPosition{}, lastLever{};
    for (size_t g = 0; 8 * g < waypointCount; ++g) {
        const WaypointRecord* group = waypoints.data() + 8 * g;
        __m256 T[8];  // each link's rotation x, y, z, w and translation, then as lanes
        for (size_t l = 0; l < 8; ++l)
            T[l] = _mm256_loadu_ps(reinterpret_cast<const float*>(&linkTransforms[size_t(group[l].link)]));
        Transpose8(T);
        const float* points = waypointPoints.data() + 24 * g;
        const PointsByAxis a{F8::LoadUnaligned(points), F8::LoadUnaligned(points + 8), F8::LoadUnaligned(points + 16)};
        // the lever r = R a by the quaternion (q, w): a + w c + q x c with c = 2 q x a; the point t + r
        const PointsByAxis q{F8(T[0]), F8(T[1]), F8(T[2])};
        const F8 w(T[3]);
        const PointsByAxis c0 = Cross(q, a);
        const PointsByAxis c{F8(2.0f) * c0[0], F8(2.0f) * c0[1], F8(2.0f) * c0[2]};
        const PointsByAxis qc = Cross(q, c);
        PointsByAxis lever, position, start, startLever, d;
        for (size_t k = 0; k < 3; ++k) {
            lever[k] = a[k] + w * c[k] + qc[k];
            position[k] = F8(T[4 + k]) + lever[k];
            start[k] = ShiftIn(position[k], lastPosition[k]);
            startLever[k] = ShiftIn(lever[k], lastLever[k]);
            d[k] = position[k] - start[k];
        }
        const F8 length = Sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        alignas(32) float lengths[8];
        length.Store(lengths);
        // per lane its segment's rows: (u, r x u) at its end, (u, r0 x u) at its start
        __m256 ends[8], starts[8];
        if (weights != nullptr) {
            // the smallest normal float keeps coinciding waypoints at u = 0
            const F8 inverse = F8(1.0f) / (length + F8(FLT_MIN));
            const PointsByAxis u{d[0] * inverse, d[1] * inverse, d[2] * inverse};
            // u . (v + w x r) = u . v + (r x u) . w at the segment's end, its negative at its start
            const PointsByAxis ru = Cross(lever, u), rmu = Cross(startLever, u);
            const __m256 zero = _mm256_setzero_ps();
            for (size_t k = 0; k < 3; ++k) {
                ends[k] = starts[k] = u[k].v;
                ends[3 + k] = ru[k].v;
                starts[3 + k] = rmu[k].v;
            }
            ends[6] = ends[7] = starts[6] = starts[7] = zero;
            Transpose8(ends);
            Transpose8(starts);
        }
        const size_t lanes = std::min<size_t>(8, waypointCount - 8 * g);
        for (size_t l = 0; l < lanes; ++l) {
            const WaypointRecord& p = group[l];
            addJoints(size_t(p.jointsBefore));
            if (p.startSlot < 0) continue;
            total += lengths[l];
            if (weights == nullptr) continue;
            float* const end = weights + kWeightStride * size_t(p.slot);
            _mm256_storeu_ps(end, _mm256_add_ps(_mm256_loadu_ps(end), ends[l]));
            float* const begin = weights + kWeightStride * size_t(p.startSlot);
            _mm256_storeu_ps(begin, _mm256_sub_ps(_mm256_loadu_ps(begin), starts[l]));
        }
        lastPosition = position;
        lastLever = lever;
    }
    addJoints(linearJoints.size());
    return total;
}

void SpatialTendon::GradientFromWeights(const JacobianView& jacobian, const float* weights, Span<float> out) const {
    const int cols = weightedLinks.size() > 0 ? jacobian.Cols() : 0;
    const float* J = jacobian.data();
    std::fill(out.begin() + cols, out.end(), 0.0f);
    // out[k] = sum over the weighted links l (ascending) and their rows r of w_l[r] J(6 l + r, k),
    // eight columns at a time, each written once; the last group loads only the columns left
    const auto columns = [&](int k, auto load) {
        F8 acc(0.0f);
        for (size_t s = 0; s < weightedLinks.size(); ++s) {
            const float* rows = J + size_t(6 * weightedLinks[s]) * size_t(cols) + size_t(k);
            for (size_t r = 0; r < 6; ++r)
                acc = Fma(F8(weights[kWeightStride * s + r]), load(rows + r * size_t(cols)), acc);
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
    for (const LinearJointTerm& t : linearJoints) out[size_t(t.dofOffset)] += t.coefficient;
}

float SpatialTendon::Displacement(Span<const TransformRT> linkTransforms, Span<const float> reducedPose) const {
    return RoutedLength(linkTransforms, reducedPose, nullptr) - restLength;
}

void SpatialTendon::DisplacementJacobian(Span<const TransformRT> linkTransforms, const JacobianView& jacobian,
                                         Span<float> out) const {
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> w(kWeightStride * weightedLinks.size(), &scratch);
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
    // the weights, then the gradient: one block
    const size_t weightCount = weighted ? kWeightStride * weightedLinks.size() : 0;
    const int n = jacobian.Cols();
    alignas(16) std::byte buffer[4096];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<float> floats(weightCount + size_t(n), &scratch);
    float* const w = floats.data();
    std::fill_n(w, weightCount, 0.0f);
    const auto displacement = [&](bool stageStart, bool withWeights) {
        const Span<const TransformRT> T = stageStart ? linkTransformsStageStart : linkTransforms;
        const Span<const float> q = stageStart ? reducedPoseStageStart : reducedPose;
        return RoutedLength(T, q, withWeights ? w : nullptr) - restLength;
    };
    const float x = displacement(false, weighted && !atStart);
    const float x0 = displacement(true, weighted && atStart);
    ActuatorTerms e;
    EvaluateActuator(x, x0, stepSize, params, objective, e);
    // a NaN counts as non-zero: it must show
    const bool addResidual = params.assemRes && !(e.gradient == 0);
    const bool addHessian = params.assemDRes && !(e.hessian == 0);
    if (!addResidual && !addHessian) return;
    float* const g = w + weightCount;
    GradientFromWeights(jacobian, w, Span<float>(g, size_t(n)));
    if (addResidual)
        for (int k = 0; k < n; ++k) residual[size_t(k)] += e.gradient * g[k];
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
    const Column column(g, 1);
    const Row row(g, 1);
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
