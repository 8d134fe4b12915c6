#include <tavik_core/utils/index_groups.h>

#include <algorithm>

namespace tavik {

DynamicArray<int> IndexGroups::GetAllDofs(Allocator* allocator) const {
    size_t total = 0;
    for (const IndexGroup& g : *this) total += size_t(std::max(g.count, 0));
    DynamicArray<int> dofs(allocator);
    dofs.reserve(total);
    for (const IndexGroup& g : *this)
        for (int i = 0; i < g.count; ++i) dofs.emplace_back(g.firstIndex + i);
    return dofs;
}

namespace index_groups_detail {

// Calls run(first position, count) for each run of the list in list order: a run goes on while
// the next index is the previous one plus 1 and, with splitAtThree, while it is shorter than 3.
template <typename Run>
void ForEachRun(Span<int const> indices, bool splitAtThree, Run&& run) {
    int start = 0;
    for (int p = 1; p <= isize(indices); ++p) {
        const bool extends = p < isize(indices) && indices[p] == indices[p - 1] + 1 && (!splitAtThree || p - start < 3);
        if (extends) continue;
        run(start, p - start);
        start = p;
    }
}

}  // namespace index_groups_detail

IndexGroups CreateIndexGroups(Span<int const> indices, bool splitAtThree, Allocator* allocator) {
    IndexGroups groups(allocator);
    if (indices.empty()) return groups;
    groups.reserve(indices.size());
    index_groups_detail::ForEachRun(indices, splitAtThree, [&](int start, int count) {
        groups.emplace_back(IndexGroup{start, indices[size_t(start)], count});
    });
    std::sort(groups.begin(), groups.end(),
              [](const IndexGroup& a, const IndexGroup& b) { return a.firstIndex < b.firstIndex; });
    return groups;
}

int CountIndexGroups(Span<int const> indices, bool splitAtThree) {
    int runs = 0;
    if (!indices.empty()) index_groups_detail::ForEachRun(indices, splitAtThree, [&runs](int, int) { ++runs; });
    return runs;
}

}  // namespace tavik
