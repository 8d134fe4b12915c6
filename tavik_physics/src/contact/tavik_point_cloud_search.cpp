#include <contact/tavik_point_cloud_search.h>

#include <contact/tavik_point_cloud_points.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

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

// Lists the collider points near query point i: its 27 cells, each bin read once, bins in cell
// order and each bin newest point first, from the table's by-bin layout.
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
    // share a bin, and a bin is read once
    const int cx = in.table.CellCoordinate(p[0]), cy = in.table.CellCoordinate(p[1]), cz = in.table.CellCoordinate(p[2]);
    // every bin is asked for before the first is read: the 27 loads overlap
    int cellBins[27];
    for (int ox = -1, n = 0; ox <= 1; ++ox)
        for (int oy = -1; oy <= 1; ++oy)
            for (int oz = -1; oz <= 1; ++oz, ++n) {
                cellBins[n] = in.table.HashCell(NeighbourCell(cx, ox), NeighbourCell(cy, oy), NeighbourCell(cz, oz));
                __builtin_prefetch(&in.table.binRanges[size_t(cellBins[n])]);
            }
    int bins[27];
    SpatialHashTable::BinRange ranges[27];
    int numBins = 0;
    uint64_t filter = 0;  // bit (bin mod 64) of every bin taken
    for (const int bin : cellBins) {
        const SpatialHashTable::BinRange range = in.table.binRanges[size_t(bin)];
        if (range.begin == range.end) continue;
        const uint64_t bit = uint64_t{1} << (bin & 63);
        if ((filter & bit) != 0 && std::find(bins, bins + numBins, bin) != bins + numBins) continue;
        filter |= bit;
        bins[numBins] = bin;
        ranges[numBins++] = range;
        __builtin_prefetch(&in.table.pointsByBin[size_t(range.begin)]);
    }
    const int* byBin = in.table.pointsByBin.data();
    // every candidate's element is asked for first, and the node displacements of the next bin's
    // candidates before this bin's tests, so that the loads overlap instead of queueing
    for (int b = 0; b < numBins; ++b)
        for (int k = ranges[b].begin; k < ranges[b].end; ++k) __builtin_prefetch(&d.femElements[size_t(byBin[k] / P::Q)]);
    const auto askForNodes = [&](const SpatialHashTable::BinRange& range) {
        for (int k = range.begin; k < range.end; ++k) {
            const int j = byBin[k];
            const auto nodes = P::Nodes(d.femElements[size_t(j / P::Q)], j / P::Q, j % P::Q);
            for (int a = 0; a < P::K; ++a) __builtin_prefetch(in.u + size_t(nodes.node[a]) * size_t(in.dofsPerNode));
        }
    };
    constexpr int kHits = 256;
    int hits[kHits];  // gathered before they go to the list, which then grows once for most points
    int numHits = 0;
    if (numBins > 0) askForNodes(ranges[0]);
    for (int b = 0; b < numBins; ++b) {
        if (b + 1 < numBins) askForNodes(ranges[b + 1]);
        for (int k = ranges[b].begin; k < ranges[b].end; ++k) {
            const int j = byBin[k];
            const int e = j / P::Q, q = j % P::Q;
            const E& el = d.femElements[size_t(e)];
            if (in.isSelfContact && DistanceSquared(P::Rest(el, q), r) < in.exclusionRadius2) continue;
            const NdArray<float, 3> c = point_cloud_detail::PointPosition(el, e, q, in.u, in.dofsPerNode);
            if (!(DistanceSquared(p, c) < in.searchRadius2)) continue;
            if (numHits == kHits) {
                list.append(hits, hits + numHits);
                numHits = 0;
            }
            hits[numHits++] = j;
        }
    }
    if (numHits > 0) list.append(hits, hits + numHits);
}

// Bits 0..20 of v spread to every third bit.
uint64_t SpreadBits(uint32_t v) {
    uint64_t x = v & 0x1FFFFFu;
    x = (x | x << 32) & 0x1F00000000FFFFull;
    x = (x | x << 16) & 0x1F0000FF0000FFull;
    x = (x | x << 8) & 0x100F00F00F00F00Full;
    x = (x | x << 4) & 0x10C30C30C30C30C3ull;
    x = (x | x << 2) & 0x1249249249249249ull;
    return x;
}

// The order in which the queries are searched: by their cells along a Z-order curve, so that
// queries searched one after the other share most of their cells and the collider points there
// are still in cache. Each list depends on its own query only, so the order changes no result.
// Empty (query order) for few queries, where the sort would not pay.
DynamicArray<int> NearbyFirstOrder(const SearchInputs& in, int n) {
    constexpr int kMinSorted = 1024;
    DynamicArray<int> order;
    if (n < kMinSorted) return order;
    struct Keyed {
        uint64_t key;
        int index;
    };
    DynamicArray<Keyed> keyed;
    keyed.resize_noinit(size_t(n));
    for (int i = 0; i < n; ++i) {
        const NdArray<float, 3> p = in.T.Apply(in.points[size_t(i)]);
        const uint64_t key = SpreadBits(uint32_t(in.table.CellCoordinate(p[0]))) << 2 |
                             SpreadBits(uint32_t(in.table.CellCoordinate(p[1]))) << 1 |
                             SpreadBits(uint32_t(in.table.CellCoordinate(p[2])));
        keyed[size_t(i)] = {key, i};
    }
    // on the workers too, as the search itself runs on them
    ParallelSort(
        keyed.begin(), keyed.end(),
        [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); }, 3);
    order.resize_noinit(size_t(n));
    for (int k = 0; k < n; ++k) order[size_t(k)] = keyed[size_t(k)].index;
    return order;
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
    // a table filled by Reset and AddPoint alone is searched through a copy laid out by bin: the
    // table itself is shared by the detection tasks and stays as it is
    std::optional<SpatialHashTable> sorted;
    if (!hashTable.sortedByBin) {
        sorted.emplace(hashTable);
        sorted->SortByBin();
    }
    const SpatialHashTable& table = sorted.has_value() ? *sorted : hashTable;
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
                    table};
    for (int a = 0; a < 3; ++a) {
        in.boxMin[a] = table.boundsMin[a] - searchRadius;
        in.boxMax[a] = table.boundsMax[a] + searchRadius;
    }
    const DynamicArray<int> order = NearbyFirstOrder(in, n);
    colliderDiscretization.VisitCollider([&](const auto& d) {
        ParallelForN("ComputePointsToColliderPoints", n, 256, [&](int k) {
            const int i = order.empty() ? k : order[size_t(k)];
            SearchPoint(in, d, i, lists[size_t(i)]);
        });
    });
    return lists;
}

}  // namespace tavik
