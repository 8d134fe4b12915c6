/*
 * Checks a hash grid that maps points to cells, cells to a power-of-two number of buckets, and
 * links the points of a bucket through index arrays ending in -1. Insertion pushes a point at the
 * head of its chain and notes a bucket on its first use, which lets a reset visit the used buckets
 * alone. SortByBin then copies the chains into one contiguous array, a layout that holds until the
 * next insertion or reset. Chain and Near read the table as a caller would, and NearBruteForce
 * supplies the reference for the neighbour queries.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/spatial_hash_table.h>

#include "support/assert_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace tavik {
namespace spatial_hash_table_test {

using V3 = NdArray<float, 3>;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Follows the links from the bucket's head, so the result is newest first. It may mix points of
// several cells, because a bucket does not record which cell a point came from.
std::vector<int> Chain(const SpatialHashTable& table, int bin) {
    std::vector<int> points;
    for (int i = table.bucketHeads[size_t(bin)]; i != -1; i = table.nextInBucket[size_t(i)]) points.push_back(i);
    return points;
}

// the points within `radius` of p (radius <= cellSize), as point-cloud contact asks: the 27 cells
// around p's cell, each bucket walked once
std::set<int> Near(const SpatialHashTable& table, const std::vector<V3>& points, const V3& p, float radius) {
    std::set<int> found;
    std::set<int> visited;
    // With radius <= cellSize a neighbour lies at most one cell away on each axis. For cell size
    // and radius 0.5 and x = 0.6, the cell is 1 and the reach 0.1 to 1.1 covers cells 0 to 2. A
    // larger radius would miss points.
    const int c[3] = {table.CellCoordinate(p[0]), table.CellCoordinate(p[1]), table.CellCoordinate(p[2])};
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                const int bin = table.HashCell(c[0] + dx, c[1] + dy, c[2] + dz);
                // Different cells of the 27 can hash to the same bucket; with a single bucket all
                // of them do, and one walk already sees every point.
                if (!visited.insert(bin).second) continue;
                for (int i : Chain(table, bin)) {
                    const V3& q = points[size_t(i)];
                    const float d2 = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]);
                    // The distance test is what drops points of unrelated cells that merely share
                    // the bucket.
                    if (d2 <= radius * radius) found.insert(i);
                }
            }
    return found;
}

// Tests every point with the same float expression and the same inclusive comparison as Near, so
// points close to the radius are not judged by two different formulas.
std::set<int> NearBruteForce(const std::vector<V3>& points, const V3& p, float radius) {
    std::set<int> found;
    for (size_t i = 0; i < points.size(); ++i) {
        const V3& q = points[i];
        const float d2 = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]);
        if (d2 <= radius * radius) found.insert(int(i));
    }
    return found;
}

// The range spans zero, so cells with negative coordinates are covered too. The fixed seed makes a
// failing case repeatable.
std::vector<V3> RandomPoints(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-3, 3);
    std::vector<V3> points(n);
    for (V3& p : points) p = {u(rng), u(rng), u(rng)};
    return points;
}

TEST(SpatialHashTable, BucketCountRoundsUpToAPowerOfTwo) {
    const struct {
        int numBins, tableSize;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {0, 1}, {-5, 1}};
    for (const auto& c : cases) {
        const SpatialHashTable table(1, 4, c.numBins);
        EXPECT_EQ(table.tableSize, c.tableSize) << c.numBins;
        // The mask replaces a modulo and works only for powers of two: 5 bins give size 8 and mask
        // 7, which keeps results in 0..7. Zero and negative requests still yield one bucket, so
        // the mask is 0 rather than invalid.
        EXPECT_EQ(table.tableMask, c.tableSize - 1) << c.numBins;
        EXPECT_EQ(table.bucketHeads.size(), size_t(c.tableSize)) << c.numBins;
    }
    // 2^30 is the largest power of two an int can hold, so it is the last value that rounding up
    // may reach.
    EXPECT_EQ(SpatialHashTable::BucketCount((1 << 29) + 1), 1 << 30);
    EXPECT_EQ(SpatialHashTable::BucketCount(1 << 30), 1 << 30);
}

TEST(SpatialHashTable, ABucketCountPastTheLargestPowerOfTwoIsRefused) {
    // rounding 2^30 + 1 up would overflow an int
    test::AssertCapture capture;
    // The request is reported and the count falls back to 2^30; the captured assertion lets the
    // call return.
    EXPECT_EQ(SpatialHashTable::BucketCount((1 << 30) + 1), 1 << 30);
    EXPECT_EQ(SpatialHashTable::BucketCount(std::numeric_limits<int>::max()), 1 << 30);
    ASSERT_EQ(capture.Reports().size(), 2u);
    EXPECT_EQ(capture.Reports()[0].message, "Spatial hash table bin count 1073741825 exceeds 1073741824.");
}

TEST(SpatialHashTable, NewTableIsEmpty) {
    const SpatialHashTable table(0.5f, 6, 5);
    EXPECT_EQ(table.cellSize, 0.5f);
    EXPECT_EQ(table.maxPoints, 6);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.bucketHeads.size(), 8u);
    EXPECT_EQ(table.nextInBucket.size(), 6u);
    for (int h : table.bucketHeads) EXPECT_EQ(h, -1);
    for (int n : table.nextInBucket) EXPECT_EQ(n, -1);
    EXPECT_TRUE(table.usedBuckets.empty());
    // Each bucket enters the list at most once, so room for all 8 means insertions need not
    // reallocate it.
    EXPECT_GE(table.usedBuckets.capacity(), 8u);
    // Inverted infinite bounds are the neutral start for min and max: the first point replaces
    // both without a special case.
    EXPECT_EQ(table.boundsMin, (V3{kInf, kInf, kInf}));
    EXPECT_EQ(table.boundsMax, (V3{-kInf, -kInf, -kInf}));
}

TEST(SpatialHashTable, HashFollowsTheCellFormula) {
    const SpatialHashTable table(0.5f, 1, 1 << 20);
    const struct {
        V3 p;
        int cx, cy, cz;
    } cases[] = {{{0.1f, 0.2f, 0.3f}, 0, 0, 0},
                 {{-0.25f, 0.75f, 1.0f}, -1, 1, 2},   // negative coordinates round toward -infinity
                 {{-0.5f, -1.2f, 7.9f}, -1, -3, 15},
                 {{1e3f, -1e3f, 333.3f}, 2000, -2000, 666}};
    for (const auto& c : cases) {
        // The coordinate is the floor of p / cellSize: -0.25 / 0.5 = -0.5 gives -1, and -1.2 / 0.5
        // = -2.4 gives -3.
        EXPECT_EQ(table.CellCoordinate(c.p[0]), c.cx);
        EXPECT_EQ(table.CellCoordinate(c.p[1]), c.cy);
        EXPECT_EQ(table.CellCoordinate(c.p[2]), c.cz);
        // the products wrap in 32-bit signed arithmetic
        const int64_t h = (int64_t(int32_t(uint32_t(c.cx) * 73856093u)) ^ int64_t(int32_t(uint32_t(c.cy) * 19349663u)) ^
                           int64_t(int32_t(uint32_t(c.cz) * 83492791u))) &
                          int64_t(table.tableMask);
        // The exclusive or can be negative, but masking with 2^20 - 1 leaves a value from 0 to
        // 2^20 - 1, which fits an int and is a valid bucket.
        EXPECT_EQ(table.Hash(c.p), int(h));
    }
    // -0.5 with cell 1 lies in cell -1, not 0
    const SpatialHashTable unit(1, 1, 1 << 20);
    EXPECT_EQ(unit.CellCoordinate(-0.5f), -1);
    EXPECT_EQ(unit.Hash(V3{-0.5f, 0, 0}), unit.HashCell(-1, 0, 0));
    // Cell (0, 0, 0) hashes to 0, while the x factor is odd, so cell -1 keeps its lowest bit set
    // and cannot land in bucket 0 here. Truncation toward zero would make the two equal.
    EXPECT_NE(unit.Hash(V3{-0.5f, 0, 0}), unit.HashCell(0, 0, 0));
}

TEST(SpatialHashTable, FarAndNonFinitePointsStillLandInABucket) {
    // a float-to-int conversion out of range is undefined: the cell coordinate saturates
    const SpatialHashTable table(1e-3f, 1, 16);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(table.CellCoordinate(1e30f), std::numeric_limits<int>::max());
    EXPECT_EQ(table.CellCoordinate(-1e30f), std::numeric_limits<int>::min());
    EXPECT_EQ(table.CellCoordinate(kInf), std::numeric_limits<int>::max());
    EXPECT_EQ(table.CellCoordinate(nan), 0);
    SpatialHashTable filled(1, 3, 16);
    filled.AddPoint(0, V3{nan, 0, 0});
    filled.AddPoint(1, V3{1e30f, -kInf, 0});
    // Non-finite points count like others; the mask brings even a saturated coordinate into the 16
    // buckets.
    EXPECT_EQ(filled.count, 2);
    for (int b : filled.usedBuckets) EXPECT_TRUE(b >= 0 && b < 16);
}

TEST(SpatialHashTable, PointsOfOneCellChainNewestFirst) {
    SpatialHashTable table(1, 4, 64);
    table.AddPoint(0, V3{0.1f, 0.1f, 0.1f});
    table.AddPoint(1, V3{0.5f, 0.9f, 0.2f});
    table.AddPoint(2, V3{0.9f, 0.3f, 0.7f});
    const int bin = table.HashCell(0, 0, 0);
    EXPECT_EQ(table.bucketHeads[size_t(bin)], 2);
    EXPECT_EQ(Chain(table, bin), (std::vector<int>{2, 1, 0}));
    // The first point inserted ends the chain: the head is 2, then 2 links to 1, 1 to 0, and 0 to
    // -1.
    EXPECT_EQ(table.nextInBucket[0], -1);
    // Three insertions into one bucket record it once; only the insertion that finds the head at
    // -1 adds it.
    EXPECT_EQ(std::vector<int>(table.usedBuckets.begin(), table.usedBuckets.end()), std::vector<int>{bin});
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(table.boundsMin, (V3{0.1f, 0.1f, 0.1f}));
    // The bounds are taken per axis, so the corner need not be a point: x and z come from point 2,
    // y from point 1.
    EXPECT_EQ(table.boundsMax, (V3{0.9f, 0.9f, 0.7f}));
}

TEST(SpatialHashTable, CellsHashingToOneBucketShareItsChain) {
    // with one bucket every cell shares it
    SpatialHashTable table(1, 2, 1);
    // The mask is 0 here, so cells (0, 0, 0) and (5, -4, 2) both hash to bucket 0.
    table.AddPoint(0, V3{0.5f, 0.5f, 0.5f});
    table.AddPoint(1, V3{5.5f, -3.5f, 2.5f});
    EXPECT_EQ(Chain(table, 0), (std::vector<int>{1, 0}));
    EXPECT_EQ(table.usedBuckets.size(), 1u);
}

TEST(SpatialHashTable, ResetEmptiesTheUsedBucketsOnly) {
    SpatialHashTable table(1, 3, 16);
    table.AddPoint(0, V3{0.5f, 0.5f, 0.5f});
    table.AddPoint(1, V3{0.6f, 0.5f, 0.5f});
    table.AddPoint(2, V3{3.5f, 1.5f, 0.5f});
    const size_t capacity = table.usedBuckets.capacity();
    table.Reset();
    for (int h : table.bucketHeads) EXPECT_EQ(h, -1);
    EXPECT_TRUE(table.usedBuckets.empty());
    // The list is cleared without giving up its storage, so refilling the table can reuse it.
    EXPECT_EQ(table.usedBuckets.capacity(), capacity);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.boundsMin, (V3{kInf, kInf, kInf}));
    EXPECT_EQ(table.boundsMax, (V3{-kInf, -kInf, -kInf}));
    // the old links remain until their points are inserted again
    EXPECT_EQ(table.nextInBucket[1], 0);
    // Stale links are harmless because chains start from the heads, now -1, and insertion
    // overwrites the point's link with the old head. Point 1 therefore ends its new chain instead
    // of leading back to point 0.
    table.AddPoint(1, V3{0.5f, 0.5f, 0.5f});
    EXPECT_EQ(table.nextInBucket[1], -1);
    EXPECT_EQ(Chain(table, table.HashCell(0, 0, 0)), std::vector<int>{1});
}

TEST(SpatialHashTable, AddPointToBinLeavesCountAndBounds) {
    SpatialHashTable table(1, 3, 8);
    // The arguments are the point, then the bin. The caller has chosen the bin, so no position is
    // known from which the bounds could grow.
    table.AddPointToBin(2, 5);
    table.AddPointToBin(0, 5);
    EXPECT_EQ(Chain(table, 5), (std::vector<int>{0, 2}));
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.boundsMin, (V3{kInf, kInf, kInf}));
    EXPECT_EQ(std::vector<int>(table.usedBuckets.begin(), table.usedBuckets.end()), std::vector<int>{5});
}

TEST(SpatialHashTable, OutOfRangeIndexOrBinIsRefused) {
    SpatialHashTable table(1, 2, 4);
    test::AssertCapture capture;
    table.AddPoint(2, V3{0, 0, 0});
    table.AddPoint(-1, V3{0, 0, 0});
    table.AddPointToBin(0, 4);
    // Bin 0 is valid here, so the report comes from the point index alone.
    table.AddPointToBin(5, 0);
    std::vector<std::string> messages;
    for (const auto& r : capture.Reports()) messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Point index 2 outside [0, 2).", "Point index -1 outside [0, 2).",
                                                  "Bin 4 outside [0, 4).", "Point index 5 outside [0, 2)."}));
    // Refused calls must leave no trace: the checks come before any change to heads, used list,
    // count or bounds.
    EXPECT_EQ(table.count, 0);
    EXPECT_TRUE(table.usedBuckets.empty());
    for (int h : table.bucketHeads) EXPECT_EQ(h, -1);
    EXPECT_EQ(table.boundsMin, (V3{kInf, kInf, kInf}));
}

TEST(SpatialHashTable, NeighbourQueriesMatchABruteForceAndSurviveACopy) {
    const struct {
        size_t points;
        int bins;
        float cell;
        unsigned seed;
    } cases[] = {{200, 64, 0.5f, 1}, {500, 7, 0.8f, 2}, {300, 1, 1.0f, 3}, {1000, 4096, 0.3f, 4}};
    for (const auto& c : cases) {
        const std::vector<V3> points = RandomPoints(c.points, c.seed);
        SpatialHashTable table(c.cell, int(c.points), c.bins);
        // a first fill with other positions, so the second runs on a reset table
        for (size_t i = 0; i < points.size(); ++i) table.AddPoint(int(i), V3{points[i][1], points[i][2], points[i][0]});
        table.Reset();
        for (size_t i = 0; i < points.size(); ++i) table.AddPoint(int(i), points[i]);
        const SpatialHashTable copy(table);
        // A copy is allocated to size, without the spare room the original reserved for its used
        // buckets.
        EXPECT_EQ(copy.bucketHeads.capacity(), copy.bucketHeads.size());
        EXPECT_EQ(copy.usedBuckets.capacity(), copy.usedBuckets.size());
        for (const V3& q : RandomPoints(50, c.seed + 100)) {
            // The radius equals the cell size, the largest that the 27-cell search supports.
            const std::set<int> expected = NearBruteForce(points, q, c.cell);
            EXPECT_EQ(Near(table, points, q, c.cell), expected);
            EXPECT_EQ(Near(copy, points, q, c.cell), expected);
        }
        size_t chained = 0;
        for (int b : table.usedBuckets) chained += Chain(table, b).size();
        // A lost point, or a bucket listed twice, would change this sum.
        EXPECT_EQ(chained, c.points);
    }
}

TEST(SpatialHashTable, SortByBinLaysEveryChainOutInChainOrder) {
    const struct {
        size_t points;
        int bins;
        float cell;
    } cases[] = {{400, 64, 0.5f}, {300, 1, 1.0f}, {1000, 4096, 0.3f}};
    for (const auto& c : cases) {
        const std::vector<V3> points = RandomPoints(c.points, 7);
        SpatialHashTable table(c.cell, int(c.points), c.bins);
        for (size_t i = 0; i < points.size(); ++i) table.AddPoint(int(i), points[i]);
        // Insertions alone never build the contiguous layout; it exists only after an explicit
        // sort.
        EXPECT_FALSE(table.sortedByBin);
        table.SortByBin();
        ASSERT_TRUE(table.sortedByBin);
        // the used buckets' ranges tile the front of pointsByBin, each holding its chain
        int next = 0;
        for (int b : table.usedBuckets) {
            const SpatialHashTable::BinRange range = table.binRanges[size_t(b)];
            // Ranges are half-open and follow the order of usedBuckets, not of bucket numbers, so
            // each begins where the previous one ended.
            EXPECT_EQ(range.begin, next);
            EXPECT_EQ(std::vector<int>(table.pointsByBin.begin() + range.begin, table.pointsByBin.begin() + range.end),
                      Chain(table, b));
            next = range.end;
        }
        EXPECT_EQ(next, int(c.points));
        for (int b = 0; b < table.tableSize; ++b)
            if (table.bucketHeads[size_t(b)] == -1) {
                // Only emptiness is required of an unused bucket; where its empty range sits is
                // left open.
                EXPECT_EQ(table.binRanges[size_t(b)].begin, table.binRanges[size_t(b)].end);
            }
        // a copy keeps the layout
        const SpatialHashTable copy(table);
        EXPECT_TRUE(copy.sortedByBin);
        EXPECT_EQ(std::vector<int>(copy.pointsByBin.begin(), copy.pointsByBin.end()),
                  std::vector<int>(table.pointsByBin.begin(), table.pointsByBin.end()));
    }
}

TEST(SpatialHashTable, ResetOrAnInsertionEndsTheByBinLayout) {
    SpatialHashTable table(1, 3, 16);
    table.AddPoint(0, V3{0.5f, 0.5f, 0.5f});
    table.AddPoint(1, V3{3.5f, 1.5f, 0.5f});
    table.SortByBin();
    table.AddPoint(2, V3{0.6f, 0.5f, 0.5f});
    EXPECT_FALSE(table.sortedByBin);
    table.SortByBin();
    const int bin = table.HashCell(0, 0, 0);
    // Points 0 and 2 share cell (0, 0, 0), bucket 0, while point 1 in cell (3, 1, 0) falls into
    // bucket 8. Two entries show that the second sort picked up the late insertion.
    EXPECT_EQ(table.binRanges[size_t(bin)].end - table.binRanges[size_t(bin)].begin, 2);
    table.Reset();
    EXPECT_FALSE(table.sortedByBin);
    // Ranges of formerly filled buckets must be emptied as well, or a reader would still find the
    // old points there.
    for (const SpatialHashTable::BinRange& range : table.binRanges) EXPECT_EQ(range.begin, range.end);
    // a sort of the empty table lays out nothing
    table.SortByBin();
    EXPECT_TRUE(table.sortedByBin);
    for (const SpatialHashTable::BinRange& range : table.binRanges) EXPECT_EQ(range.begin, range.end);
}

}  // namespace spatial_hash_table_test
}  // namespace tavik
