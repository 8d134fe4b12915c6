#include <tavik_core/geometry/spatial_hash_table.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavik {

namespace {

constexpr int kMaxTableSize = 1 << 30;  // the largest power of two an int holds

}  // namespace

int SpatialHashTable::BucketCount(int numBins) {
    // past 2^30 the rounded count would not fit in an int
    TAVIK_CHECK(numBins <= kMaxTableSize, "Spatial hash table bin count %d exceeds %d.", numBins, kMaxTableSize);
    if (numBins <= 0) return 1;
    // the smallest power of two not below n: the bits below the highest set bit of n - 1 are filled
    uint32_t v = uint32_t(std::min(numBins, kMaxTableSize)) - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return int(v + 1);
}

SpatialHashTable::SpatialHashTable(float cellSize_, int numPoints, int numBins)
    : cellSize(cellSize_), maxPoints(std::max(numPoints, 0)) {
    tableSize = BucketCount(numBins);
    tableMask = tableSize - 1;
    ResetBounds();
    bucketHeads.resize(size_t(tableSize), -1);
    nextInBucket.resize(size_t(maxPoints), -1);
    usedBuckets.reserve(size_t(tableSize));
    binRanges.resize(size_t(tableSize));
    pointsByBin.resize(size_t(maxPoints), -1);
}

SpatialHashTable::SpatialHashTable(const SpatialHashTable& other)
    : cellSize(other.cellSize),
      maxPoints(other.maxPoints),
      count(other.count),
      tableSize(other.tableSize),
      tableMask(other.tableMask),
      boundsMin(other.boundsMin),
      boundsMax(other.boundsMax),
      bucketHeads(other.bucketHeads),
      nextInBucket(other.nextInBucket),
      usedBuckets(other.usedBuckets),
      sortedByBin(other.sortedByBin),
      binRanges(other.binRanges),
      pointsByBin(other.pointsByBin) {}

void SpatialHashTable::ResetBounds() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    boundsMin = {inf, inf, inf};
    boundsMax = {-inf, -inf, -inf};
}

void SpatialHashTable::Reset() {
    for (int b : usedBuckets) {
        bucketHeads[size_t(b)] = -1;
        binRanges[size_t(b)] = {};
    }
    sortedByBin = false;
    usedBuckets.clear();
    count = 0;
    ResetBounds();
}

int SpatialHashTable::CellCoordinate(float x) const {
    const float q = std::floor(x / cellSize);
    // saturate: converting a float outside the int range (or a NaN) is undefined
    if (!(q > -2147483648.0f)) return std::isnan(q) ? 0 : std::numeric_limits<int>::min();
    if (q >= 2147483648.0f) return std::numeric_limits<int>::max();
    return int(q);
}

int SpatialHashTable::HashCell(int cx, int cy, int cz) const {
    // products wrap in 32 bits
    const uint32_t h = (uint32_t(cx) * 73856093u) ^ (uint32_t(cy) * 19349663u) ^ (uint32_t(cz) * 83492791u);
    return int(h & uint32_t(tableMask));
}

int SpatialHashTable::Hash(const NdArray<float, 3>& p) const {
    return HashCell(CellCoordinate(p[0]), CellCoordinate(p[1]), CellCoordinate(p[2]));
}

bool SpatialHashTable::Link(int index, int bin) {
    // a wrong index or bin is refused rather than written outside the arrays
    const bool indexOk = index >= 0 && index < maxPoints, binOk = bin >= 0 && bin < tableSize;
    TAVIK_CHECK(indexOk, "Point index %d outside [0, %d).", index, maxPoints);
    TAVIK_CHECK(binOk, "Bin %d outside [0, %d).", bin, tableSize);
    if (!indexOk || !binOk) return false;
    sortedByBin = false;
    const int previous = bucketHeads[size_t(bin)];
    bucketHeads[size_t(bin)] = index;
    nextInBucket[size_t(index)] = previous;
    if (previous == -1) usedBuckets.emplace_back(bin);
    return true;
}

void SpatialHashTable::AddPoint(int index, const NdArray<float, 3>& position) {
    if (!Link(index, Hash(position))) return;
    for (int k = 0; k < 3; ++k) {
        boundsMin[k] = std::min(boundsMin[k], position[k]);
        boundsMax[k] = std::max(boundsMax[k], position[k]);
    }
    ++count;
}

void SpatialHashTable::AddPointToBin(int index, int bin) { Link(index, bin); }

void SpatialHashTable::SortByBin() {
    // a point added twice would close its chain into a loop: the walk stops at the array's end
    const int capacity = static_cast<int>(pointsByBin.size());
    int cursor = 0;
    for (const int b : usedBuckets) {
        const int begin = cursor;
        for (int i = bucketHeads[size_t(b)]; i != -1 && cursor < capacity; i = nextInBucket[size_t(i)])
            pointsByBin[size_t(cursor++)] = i;
        binRanges[size_t(b)] = {begin, cursor};
    }
    sortedByBin = true;
}

}  // namespace tavik
