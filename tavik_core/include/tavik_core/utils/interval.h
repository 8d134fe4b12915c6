#pragma once
// A half-open index interval [begin, end).
namespace tavik {

template <typename T>
struct Interval {
    T begin{};
    T end{};
};

}  // namespace tavik
