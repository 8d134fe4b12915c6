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

IndexGroups CreateIndexGroups(Span<int const> indices, bool splitAtThree, Allocator* allocator) {
    IndexGroups groups(allocator);
    if (indices.empty()) return groups;
    groups.reserve(indices.size());
    int start = 0;
    for (int p = 1; p <= isize(indices); ++p) {
        const bool extends = p < isize(indices) && indices[p] == indices[p - 1] + 1 && (!splitAtThree || p - start < 3);
        if (extends) continue;
        groups.emplace_back(IndexGroup{start, indices[start], p - start});
        start = p;
    }
    std::sort(groups.begin(), groups.end(),
              [](const IndexGroup& a, const IndexGroup& b) { return a.firstIndex < b.firstIndex; });
    return groups;
}

}  // namespace tavik
