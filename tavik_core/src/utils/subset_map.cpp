/*
 * Builds new subsets of a full index set from existing ones: union, intersection, complement and a
 * thinned selection. The operations read `subset` as an ascending list of indices and produce
 * their members in ascending order too, so results can be fed into further operations. Inputs are
 * left unchanged, and each result carries the same full set size.
 */
#include <tavik_core/utils/subset_map.h>

#include <cstdint>

namespace tavik {

SubsetMap SubsetMap::Union(const SubsetMap& A, const SubsetMap& B) {
    TAVIK_ASSERT(A.GetFullSetSize() == B.GetFullSetSize());
    std::vector<int> members;
    members.reserve(A.subset.size() + B.subset.size());
    std::set_union(A.subset.begin(), A.subset.end(), B.subset.begin(), B.subset.end(), std::back_inserter(members));
    return SubsetMap(std::move(members), A.GetFullSetSize());
}

SubsetMap SubsetMap::Intersection(const SubsetMap& A, const SubsetMap& B) {
    TAVIK_ASSERT(A.GetFullSetSize() == B.GetFullSetSize());
    // the expected size of the intersection of two random subsets, doubled
    const int64_t expected =
        int64_t(A.subset.size()) * int64_t(B.subset.size()) * 2 / std::max<int64_t>(A.GetFullSetSize(), 1);
    std::vector<int> members;
    // Only a guess for the allocation: sizes 100 and 50 in a full set of 1000 reserve 10, and the
    // vector grows if more are shared.
    members.reserve(size_t(expected));
    std::set_intersection(A.subset.begin(), A.subset.end(), B.subset.begin(), B.subset.end(),
                          std::back_inserter(members));
    return SubsetMap(std::move(members), A.GetFullSetSize());
}

SubsetMap SubsetMap::Complement() const {
    std::vector<int> members;
    members.reserve(size_t(int64_t(_fullSetSize) - int64_t(subset.size())));
    int next = 0;
    for (int member : subset) {
        // Fills the gap before each member: for {1, 4} out of 6 this gives 0, then 2 and 3, and
        // the last loop adds 5.
        for (; next < member; ++next) members.push_back(next);
        next = member + 1;
    }
    for (; next < _fullSetSize; ++next) members.push_back(next);
    return SubsetMap(std::move(members), _fullSetSize);
}

SubsetMap SubsetMap::EveryNth(int n) const {
    TAVIK_ASSERT(n >= 1, "EveryNth needs a step of at least 1 (%d)", n);
    std::vector<int> members;
    if (n < 1) return SubsetMap(std::move(members), _fullSetSize);
    members.reserve(subset.size() / size_t(n) + 1);
    // Steps over positions, not index values: {2, 5, 9, 11} with n = 2 gives {2, 9}.
    for (size_t i = 0; i < subset.size(); i += size_t(n)) members.push_back(subset[i]);
    return SubsetMap(std::move(members), _fullSetSize);
}

}  // namespace tavik
