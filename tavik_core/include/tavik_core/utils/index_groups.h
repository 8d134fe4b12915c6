#pragma once
// Runs of consecutive indices taken from a list of indices: contact Jacobians keep the DoF list of
// each row this way, so the assembly adds whole runs of a vector or whole sub-blocks of a matrix.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <utility>

namespace tavik {

// One run of consecutive indices taken from a list of indices.
struct IndexGroup {
    int sourceOffset;  // position in the list of the run's first index
    int firstIndex;    // the run is firstIndex, firstIndex + 1, ...
    int count;         // indices in the run
};

// The runs of one index list, ascending by firstIndex (the order CreateIndexGroups gives).
struct IndexGroups : DynamicArray<IndexGroup> {
    using DynamicArray<IndexGroup>::DynamicArray;
    IndexGroups(DynamicArray<IndexGroup>&& groups) noexcept : DynamicArray<IndexGroup>(std::move(groups)) {}

    // The indices of every run, run by run, in a new array on `allocator` (capacity exactly their
    // count); the list itself for runs made from a strictly increasing list. A run of count 0 or
    // less adds nothing.
    DynamicArray<int> GetAllDofs(Allocator* allocator) const;
};

// The runs of consecutive indices of the list (at most three long with splitAtThree), sorted by
// firstIndex, in an array on `allocator`.
IndexGroups CreateIndexGroups(Span<int const> indices, bool splitAtThree, Allocator* allocator);
// The number of runs CreateIndexGroups makes of the list, without making them.
int CountIndexGroups(Span<int const> indices, bool splitAtThree);

}  // namespace tavik
