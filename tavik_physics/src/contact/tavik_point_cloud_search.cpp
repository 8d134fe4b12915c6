#include <contact/tavik_point_cloud_search.h>

#include <contact/tavik_point_cloud_points.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavik {

namespace {

float DistanceSquared(const NdArray<float, 3>& a, const NdArray<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return (dx * dx + dy * dy) + dz * dz;
}

// c + offset held in the int range, as CellCoordinate holds the cell itself
int NeighbourCell(int c, int offset) {
    const int64_t n = int64_t(c) + offset;
    return int(std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The rest position of colliding sample s: point s mod Q of element s div Q.
NdArray<float, 3> SampleRestPosition(const CollidingPointCloudDiscretization& colliding, int s) {
    NdArray<float, 3> rest{};
    std::visit(
        [&](const auto* outer) {
            TAVIK_CHECK(outer != nullptr, "Self-contact needs the colliding discretization.");
            if (outer == nullptr) return;
            std::visit(
                [&](const auto& d) {
                    using E = typename std::remove_cvref_t<decltype(d)>::Element;
                    constexpr int Q = E::kNumQuadPoints;
                    const size_t e = size_t(s / Q);
                    TAVIK_CHECK(s >= 0 && e < d.femElements.size(), "Sample %d outside the colliding discretization.", s);
                    if (s >= 0 && e < d.femElements.size()) rest = d.femElements[e].quadraturePoints[s % Q];
                },
                outer->variant);
        },
        colliding);
    return rest;
}

struct SearchInputs {
    const point_cloud_detail::FrameChange& T;
    NdArray<float, 3> boxMin, boxMax;  // the table's bounds grown by the search radius
    float searchRadius2;
    float exclusionRadius2;
    const float* u;
    int dofsPerNode;
    bool isSelfContact;
    const CollidingPointCloudDiscretization& colliding;
    Span<const NdArray<float, 3>> points;
    Span<const int> sampleIndices;
    const SpatialHashTable& table;
};

// Lists the collider points near query point i: its 27 cells, each bin walked once, bins in cell
// order and each chain newest point first.
template <typename E>
void SearchPoint(const SearchInputs& in, const FemDiscretization<E>& d, int i, DynamicArray<int>& list) {
    using P = point_cloud_detail::ColliderPoint<E>;
    const NdArray<float, 3> p = in.T.Apply(in.points[size_t(i)]);
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= in.boxMin[a] && p[a] <= in.boxMax[a])) return;  // NaN is outside too
    NdArray<float, 3> r{};
    if (in.isSelfContact) {
        const int s = in.sampleIndices.empty() ? i : in.sampleIndices[size_t(i)];
        r = in.T.Apply(SampleRestPosition(in.colliding, s));
    }
    // the distinct non-empty bins of the 27 cells (x offset outermost, z innermost); cells can
    // share a bin, and a bin is walked once
    const int cx = in.table.CellCoordinate(p[0]), cy = in.table.CellCoordinate(p[1]), cz = in.table.CellCoordinate(p[2]);
    int bins[27], cursor[27];
    int numBins = 0;
    uint64_t filter = 0;  // bit (bin mod 64) of every bin taken
    for (int ox = -1; ox <= 1; ++ox)
        for (int oy = -1; oy <= 1; ++oy)
            for (int oz = -1; oz <= 1; ++oz) {
                const int bin = in.table.HashCell(NeighbourCell(cx, ox), NeighbourCell(cy, oy), NeighbourCell(cz, oz));
                const int head = in.table.bucketHeads[size_t(bin)];
                if (head == -1) continue;
                const uint64_t bit = uint64_t{1} << (bin & 63);
                if ((filter & bit) != 0 && std::find(bins, bins + numBins, bin) != bins + numBins) continue;
                filter |= bit;
                bins[numBins] = bin;
                cursor[numBins++] = head;
            }
    // the first kDepth links of every chain are followed side by side, so that the chains' loads
    // overlap instead of queueing one behind the other; longer chains go on alone below
    constexpr int kDepth = 8;
    int ahead[27][kDepth];
    int length[27] = {};
    for (int step = 0; step < kDepth; ++step)
        for (int b = 0; b < numBins; ++b) {
            const int j = cursor[b];
            if (j == -1) continue;
            ahead[b][length[b]++] = j;
            __builtin_prefetch(&d.femElements[size_t(j / P::Q)]);
            cursor[b] = in.table.nextInBucket[size_t(j)];
        }
    // and the displacements of their nodes are asked for before the first test needs them
    for (int b = 0; b < numBins; ++b)
        for (int k = 0; k < length[b]; ++k) {
            const int j = ahead[b][k];
            const auto nodes = P::Nodes(d.femElements[size_t(j / P::Q)], j / P::Q, j % P::Q);
            for (int a = 0; a < P::K; ++a) __builtin_prefetch(in.u + size_t(nodes.node[a]) * size_t(in.dofsPerNode));
        }
    const auto test = [&](int j) {
        const int e = j / P::Q, q = j % P::Q;
        const E& el = d.femElements[size_t(e)];
        if (in.isSelfContact && DistanceSquared(P::Rest(el, q), r) < in.exclusionRadius2) return;
        const NdArray<float, 3> c = point_cloud_detail::PointPosition(el, e, q, in.u, in.dofsPerNode);
        if (DistanceSquared(p, c) < in.searchRadius2) list.emplace_back(j);
    };
    for (int b = 0; b < numBins; ++b) {
        for (int k = 0; k < length[b]; ++k) test(ahead[b][k]);
        for (int j = cursor[b]; j != -1; j = in.table.nextInBucket[size_t(j)]) test(j);
    }
}

}  // namespace

DynamicArray<DynamicArray<int>> ComputePointsToColliderPoints(
    const experimental::PointCloudColliderParams& params, const CColliderPointCloudDiscretization& colliderDiscretization,
    Span<const float> colliderDisplacements, const TransformRT& colliderTransform,
    const CollidingPointCloudDiscretization& collidingDiscretization, bool isSelfContact,
    Span<const NdArray<float, 3>> points, Span<const int> sampleIndices, const TransformRT& collidingTransform,
    const SpatialHashTable& hashTable, float contactThreshold) {
    const int n = static_cast<int>(points.size());
    DynamicArray<DynamicArray<int>> lists;
    lists.resize(size_t(n));
    TAVIK_CHECK(hashTable.count > 0, "Spatial hash table is empty.");
    if (hashTable.count <= 0 || n == 0) return lists;
    // the table holds every collider point, so its links cover every number a chain can give
    TAVIK_CHECK(hashTable.maxPoints == colliderDiscretization.GetNumColliderPoints(),
                "The spatial hash table does not belong to this collider.");
    if (hashTable.maxPoints != colliderDiscretization.GetNumColliderPoints()) return lists;
    const bool covered = point_cloud_detail::CoversNodes(colliderDiscretization, colliderDisplacements);
    TAVIK_CHECK(covered, "The collider displacement is shorter than its nodes need.");
    if (!covered) return lists;

    const float searchRadius = contactThreshold + params.radius;
    const float exclusionRadius = std::fma(params.radius, params.selfContactExclusionRatio, contactThreshold);
    const point_cloud_detail::FrameChange T =
        point_cloud_detail::ColliderFromColliding(colliderTransform, collidingTransform);
    SearchInputs in{T,
                    {},
                    {},
                    searchRadius * searchRadius,
                    exclusionRadius * exclusionRadius,
                    colliderDisplacements.data(),
                    colliderDiscretization.dofsPerNode,
                    isSelfContact,
                    collidingDiscretization,
                    points,
                    sampleIndices,
                    hashTable};
    for (int a = 0; a < 3; ++a) {
        in.boxMin[a] = hashTable.boundsMin[a] - searchRadius;
        in.boxMax[a] = hashTable.boundsMax[a] + searchRadius;
    }
    colliderDiscretization.VisitCollider([&](const auto& d) {
        ParallelForN("ComputePointsToColliderPoints", n, 256,
                     [&](int i) { SearchPoint(in, d, i, lists[size_t(i)]); });
    });
    return lists;
}

}  // namespace tavik
