/*
 * Tests points against a placed grid and appends index, position, distance and gradient for those
 * within the contact distance. FindPointContacts picks a sampler by whether the cull keeps points
 * inside the lattice, and the templated worker does the rest: two boxes reject points, survivors
 * fill a batch of candidates, process samples their distances, and emit samples gradients for the
 * contacts alone. Comparisons are made in grid units; what goes out is in the actor's frame and
 * scale, not in that of the points.
 */
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

namespace {

using Vec4 = Simd<float, 4>;
using V3 = NdArray<float, 3>;

constexpr int kBatch = 512;

// The faces count as inside; a NaN coordinate fails, so such a point is dropped even when the
// boxes are infinite.
bool Inside(const V3& p, const V3& lo, const V3& hi) {
    return lo[0] <= p[0] && p[0] <= hi[0] && lo[1] <= p[1] && p[1] <= hi[1] && lo[2] <= p[2] && p[2] <= hi[2];
}

}  // namespace

// Results are appended to what the outputs already hold. unitGradients is false because the
// interpolated gradients go out without being normalised.
void GridSdf::FindPointContacts(Span<const V3> points, const TransformRT& pose, const ContactDetectionParams& params,
                                DynamicArray<int>& indices, DynamicArray<V3>& positions, SdfInfo& sdfInfo,
                                bool& unitGradients) const {
    unitGradients = false;
    const float f = params.contactDistance / distanceScale;
    // every point that passes the cull lies within f of the negative box: with a margin of at
    // least f around it no point needs extrapolation; a threshold that is not finite (NaN, or
    // an infinity that disables the cull) takes the sampler defined everywhere
    const DenseGrid3D<float>& grid = *_distanceGrid;
    float margin = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a)
        margin = std::min({margin, grid.negativeValueBounds.min[a] - grid.bounds.min[a], grid.bounds.max[a] - grid.negativeValueBounds.max[a]});
    // With a margin of 0.08, an f of 0.01 takes the interior sampler and an f of 0.1 the other.
    if (std::isfinite(f) && margin >= f)
        FindPointContactsImpl<TrilinearSdfGridInteriorSampler<float>>(points, pose, params, indices, positions, sdfInfo);
    else
        FindPointContactsImpl<TrilinearSdfGridUpperBoundSampler<float>>(points, pose, params, indices, positions, sdfInfo);
}

template <typename Sampler>
void GridSdf::FindPointContactsImpl(Span<const V3> points, const TransformRT& pose, const ContactDetectionParams& params,
                                    DynamicArray<int>& indices, DynamicArray<V3>& positions, SdfInfo& sdfInfo) const {
    constexpr TrilinearSamplerOptions<Sampler::kRule> kOptions{};
    const DenseGrid3D<float>& grid = *_distanceGrid;
    const float f = params.contactDistance / distanceScale;

    // G(p) = gridFromActor (R^T (p - t)), composed once into columns
    const NdArray<Vec4, 3> RT = RotationColumns(Conjugate(pose.rotation));
    NdArray<Vec4, 4> G;
    for (int j = 0; j < 3; ++j)
        G[size_t(j)] = (gridFromActor[0] * Vec4(RT[j][0]) + gridFromActor[1] * Vec4(RT[j][1])) + gridFromActor[2] * Vec4(RT[j][2]);
    // This is -R^T t, the pose's part of the translation. It goes through gridFromActor as a
    // direction would, and that transform's own fourth column is then added once, in G[3].
    const Vec4 back = (RT[0] * Vec4(-pose.translation[0]) + RT[1] * Vec4(-pose.translation[1])) + RT[2] * Vec4(-pose.translation[2]);
    G[3] = (gridFromActor[0] * Vec4(back[0]) + gridFromActor[1] * Vec4(back[1])) + gridFromActor[2] * Vec4(back[2]) + gridFromActor[3];

    // culling boxes: C in the grid frame, B its bounds in the caller's frame
    const float inf = std::numeric_limits<float>::infinity();
    // These infinite boxes stay in place when f is infinite or NaN. With f at plus infinity they
    // cull no finite point; a NaN f yields no contact, as no distance compares below it.
    V3 cMin{-inf, -inf, -inf}, cMax{inf, inf, inf}, bMin = cMin, bMax = cMax;
    if (std::fabs(f) <= std::numeric_limits<float>::max()) {
        for (int a = 0; a < 3; ++a) {
            cMin[a] = grid.negativeValueBounds.min[a] - f;
            cMax[a] = grid.negativeValueBounds.max[a] + f;
        }
        // G^-1 for orthogonal columns: each column over its squared norm, transposed
        NdArray<Vec4, 4> inverse;
        for (int i = 0; i < 3; ++i) {
            const float k = (G[size_t(i)][0] * G[size_t(i)][0] + G[size_t(i)][1] * G[size_t(i)][1]) + G[size_t(i)][2] * G[size_t(i)][2];
            for (int j = 0; j < 3; ++j) inverse[size_t(j)][i] = G[size_t(i)][j] / k;
            inverse[size_t(i)][3] = 0;
        }
        const Vec4 origin = (inverse[0] * Vec4(G[3][0]) + inverse[1] * Vec4(G[3][1])) + inverse[2] * Vec4(G[3][2]);
        inverse[3] = Vec4::Set(-origin[0], -origin[1], -origin[2], 1);
        // B encloses the turned box C, so a unit cube turned by 45 degrees about one axis gets a B
        // 1.41 wide across it. Points in its corners pass B and fail the exact test against C.
        for (int corner = 0; corner < 8; ++corner) {
            const V3 c{(corner & 1) ? cMax[0] : cMin[0], (corner & 2) ? cMax[1] : cMin[1], (corner & 4) ? cMax[2] : cMin[2]};
            const V3 x = ApplyAffineColumns(inverse, c);
            for (int a = 0; a < 3; ++a) {
                bMin[a] = corner == 0 ? x[a] : std::min(bMin[a], x[a]);
                bMax[a] = corner == 0 ? x[a] : std::max(bMax[a], x[a]);
            }
        }
    }

    // the batches live on the stack: candidates, then contacts
    V3 candidatePoints[kBatch];
    // Entries with the same index in a group of arrays belong to the same point; only the first
    // numCandidates or numContacts of them are set.
    int candidateIndices[kBatch];
    float candidateDistances[kBatch];
    V3 contactPoints[kBatch];
    int contactIndices[kBatch];
    float contactDistances[kBatch];
    V3 contactGradients[kBatch];
    int numCandidates = 0, numContacts = 0;
    bool reserved = false;

    // Space is reserved at the first contact, so a call without contacts leaves the outputs
    // untouched.
    const auto emit = [&] {
        if (!reserved) {
            reserved = true;
            const size_t n = points.size();
            if (indices.capacity() < n) indices.reserve(n);
            if (positions.capacity() < n) positions.reserve(n);
            if (sdfInfo.distances.capacity() < n) sdfInfo.distances.reserve(n);
            if (sdfInfo.gradients.capacity() < n) sdfInfo.gradients.reserve(n);
        }
        const Span<const V3> q(contactPoints, size_t(numContacts));
        grid.TrilinearSampleGradient(q, Span<V3>(contactGradients, size_t(numContacts)), kOptions);
        for (int c = 0; c < numContacts; ++c) {
            const V3& g = contactGradients[c];
            const Vec4 n = (normalFromGrid[0] * Vec4(g[0]) + normalFromGrid[1] * Vec4(g[1])) + normalFromGrid[2] * Vec4(g[2]);
            indices.emplace_back(contactIndices[c]);
            positions.emplace_back(ApplyAffineColumns(actorFromGrid, contactPoints[c]));
            sdfInfo.distances.emplace_back(contactDistances[c] * distanceScale);
            sdfInfo.gradients.emplace_back(V3{n[0], n[1], n[2]});
        }
        numContacts = 0;
    };
    const auto process = [&] {
        grid.TrilinearSample(Span<const V3>(candidatePoints, size_t(numCandidates)), Span<float>(candidateDistances, size_t(numCandidates)),
                             kOptions);
        for (int c = 0; c < numCandidates; ++c) {
            // a NaN distance never passes
            if (!(candidateDistances[c] <= f)) continue;
            contactPoints[numContacts] = candidatePoints[c];
            contactIndices[numContacts] = candidateIndices[c];
            contactDistances[numContacts] = candidateDistances[c];
            // Contacts carry over between batches of candidates: 300 from one and 300 from the
            // next cause an emit at the 212th of the second, with 88 left waiting. Emitting as
            // soon as the arrays are full keeps the next write within them.
            if (++numContacts == kBatch) emit();
        }
        numCandidates = 0;
    };

    for (size_t i = 0; i < points.size(); ++i) {
        const V3& p = points[i];
        // The test in the caller's frame comes first because it spares the transform.
        if (!Inside(p, bMin, bMax)) continue;
        const V3 q = ApplyAffineColumns(G, p);
        if (!Inside(q, cMin, cMax)) continue;
        candidatePoints[numCandidates] = q;
        candidateIndices[numCandidates] = int(i);
        if (++numCandidates == kBatch) process();
    }
    // In this order, since the last candidates may still add contacts. Points pass through both
    // stages first in, first out, so the indices come out ascending.
    if (numCandidates > 0) process();
    if (numContacts > 0) emit();
}

template void GridSdf::FindPointContactsImpl<TrilinearSdfGridInteriorSampler<float>>(
    Span<const V3>, const TransformRT&, const ContactDetectionParams&, DynamicArray<int>&, DynamicArray<V3>&, SdfInfo&) const;
template void GridSdf::FindPointContactsImpl<TrilinearSdfGridUpperBoundSampler<float>>(
    Span<const V3>, const TransformRT&, const ContactDetectionParams&, DynamicArray<int>&, DynamicArray<V3>&, SdfInfo&) const;

}  // namespace tavik
