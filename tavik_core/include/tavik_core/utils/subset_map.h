#pragma once
// A subset of {0, 1, ..., N - 1} as its sorted members and N; contact partitions name the samples
// they hold this way and combine partitions by intersecting their maps.
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavik {

class SubsetMap {
public:
    // `subset` must be sorted ascending (a failed check otherwise); members are expected distinct
    // and in [0, fullSetSize).
    SubsetMap(std::vector<int> members, int fullSetSize) : subset(std::move(members)), _fullSetSize(fullSetSize) {
        TAVIK_ASSERT(std::is_sorted(subset.begin(), subset.end()));
    }

    // The distinct values of [first, last), sorted.
    template <typename It>
    static SubsetMap FromUnsortedList(It first, It last, int fullSetSize) {
        std::vector<int> members(first, last);
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        return SubsetMap(std::move(members), fullSetSize);
    }

    int GetFullSetSize() const { return _fullSetSize; }

    // Members of either map; both maps must have one full set size (the first one's is kept).
    static SubsetMap Union(const SubsetMap& a, const SubsetMap& b);
    SubsetMap Union(const SubsetMap& other) const { return Union(*this, other); }
    // Members of both maps; both maps must have one full set size (the first one's is kept).
    static SubsetMap Intersection(const SubsetMap& a, const SubsetMap& b);
    SubsetMap Intersection(const SubsetMap& other) const { return Intersection(*this, other); }
    // Indices of [0, N) that are not members.
    SubsetMap Complement() const;
    // Members at positions 0, n, 2n, ...; n >= 1.
    SubsetMap EveryNth(int n) const;

    // the members, ascending
    std::vector<int> subset;

private:
    int _fullSetSize;
};

}  // namespace tavik
