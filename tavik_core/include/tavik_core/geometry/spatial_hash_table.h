#pragma once
// Points by the cubic lattice cell that holds them: cells hash into a power-of-two table of
// buckets, each heading a chain of point indices threaded through one link per point. Refilled
// by Reset and AddPoint whenever the points move; Reset touches only the buckets used since.
// SortByBin then lays the chains out bucket by bucket, so a search reads a bucket's points from
// one contiguous range instead of following links.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>

namespace tavik {

class SpatialHashTable {
public:
    // An empty table for point indices 0 .. numPoints - 1 with numBins buckets rounded up to a
    // power of two (1 for numBins <= 0; at most 2^30, a larger request is a failed check).
    SpatialHashTable(float cellSize, int numPoints, int numBins);
    // Copies every field; each copied array's capacity is its length.
    SpatialHashTable(const SpatialHashTable& other);
    SpatialHashTable(SpatialHashTable&& other) noexcept = default;
    SpatialHashTable& operator=(const SpatialHashTable& other) = default;
    SpatialHashTable& operator=(SpatialHashTable&& other) = default;
    ~SpatialHashTable() = default;

    // Empties the table for a new series of insertions; the links stay until overwritten.
    void Reset();
    // Inserts point `index` (0 .. maxPoints - 1, once per series) into the bucket of `position`
    // and widens the bounds; an index out of range is a failed check and changes nothing.
    void AddPoint(int index, const NdArray<float, 3>& position);
    // Inserts point `index` into bucket `bin` (0 .. tableSize - 1) without hashing, counting it or
    // widening the bounds; an index or bin out of range is a failed check and changes nothing.
    void AddPointToBin(int index, int bin);
    // Copies every chain, in chain order, into one contiguous range of pointsByBin per used bucket
    // and records the ranges in binRanges; sortedByBin holds until the next Reset or insertion.
    void SortByBin();
    // Bucket of the cell holding `position`.
    int Hash(const NdArray<float, 3>& position) const;
    // Bucket of the lattice cell (cx, cy, cz), as a neighbour query walks the 27 cells around one.
    int HashCell(int cx, int cy, int cz) const;
    // numBins rounded up to a power of two: 1 for numBins <= 0; past 2^30 a failed check and 2^30.
    static int BucketCount(int numBins);
    // Lattice coordinate of a coordinate: floor(x / cellSize), saturated to the int range (a NaN
    // gives 0) so that a far or non-finite point still lands in some bucket.
    int CellCoordinate(float x) const;

    float cellSize = 0;
    int maxPoints = 0;  // length of nextInBucket
    int count = 0;      // points added by AddPoint since construction or the last Reset
    int tableSize = 1;  // buckets, a power of two
    int tableMask = 0;  // tableSize - 1
    NdArray<float, 3> boundsMin{};  // +inf when empty
    NdArray<float, 3> boundsMax{};  // -inf when empty
    DynamicArray<int> bucketHeads;   // tableSize: newest point of each bucket, -1 when empty
    DynamicArray<int> nextInBucket;  // maxPoints: the point added to the same bucket before, -1 ends
    DynamicArray<int> usedBuckets;   // buckets made non-empty since the last Reset, in that order

    // The layout SortByBin writes: bucket b's points are pointsByBin[begin .. end), newest first.
    struct BinRange {
        int begin = 0;
        int end = 0;
    };
    bool sortedByBin = false;
    DynamicArray<BinRange> binRanges;  // tableSize: empty ranges for the buckets without points
    DynamicArray<int> pointsByBin;     // maxPoints: the entries the ranges cover are valid

private:
    void ResetBounds();
    // false, with a failed check and nothing changed, for an index or bin out of range
    bool Link(int index, int bin);
};

}  // namespace tavik
