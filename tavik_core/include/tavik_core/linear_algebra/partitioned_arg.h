#pragma once
// Row blocks of the blocked dense factorizations, solves and inverses. A block step is one generic
// routine called once per block with a `PartitionedArg` for every matrix it touches; a full block
// carries its length B as a compile-time constant, the one partial block carries -1.
#include <type_traits>

namespace tavik::blocking {

// One block of a matrix argument: the whole argument, the block's first index, its length and the
// total length n of the partitioned dimension.
template <int BlockSize, typename Arg>
struct PartitionedArg {
    static_assert(std::is_reference_v<Arg>, "a partition refers to its whole argument");
    static constexpr int kBlockSize = BlockSize;  // -1: the partial block

    Arg arg;
    int start;
    int size;
    int total;

    int End() const { return start + size; }
};

// Calls step(PartitionedArg<B, Args&>...) for the full blocks [0, B), [B, 2B), ... that end at n
// or earlier, then step(PartitionedArg<-1, Args&>...) for the rest [B floor(n / B), n) when it is
// not empty.
template <int B, typename Step, typename... Args>
void ForwardPartition(int n, Step&& step, Args&... args) {
    static_assert(B > 0);
    int start = 0;
    for (; start + B <= n; start += B) step(PartitionedArg<B, Args&>{args, start, B, n}...);
    if (start < n) step(PartitionedArg<-1, Args&>{args, start, n - start, n}...);
}

// Calls step for the full blocks [n - B, n), [n - 2B, n - B), ... that start at 0 or later, then
// for the partial block [0, n mod B) at the top when it is not empty.
template <int B, typename Step, typename... Args>
void BackwardPartition(int n, Step&& step, Args&... args) {
    static_assert(B > 0);
    int start = n - B;
    for (; start >= 0; start -= B) step(PartitionedArg<B, Args&>{args, start, B, n}...);
    if (n % B != 0) step(PartitionedArg<-1, Args&>{args, 0, n % B, n}...);
}

}  // namespace tavik::blocking
