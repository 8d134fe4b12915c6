#pragma once
// Test range of counted ints, for counts too large to store.
#include <compare>
#include <cstddef>
#include <iterator>

namespace tavik::test {

// The numbers [0, count) as a random-access range that stores none of them; std::views::iota
// would do, but it does not compile with clang 14 against libstdc++ 12.
class NumberRun {
public:
    struct Iterator {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using reference = int;

        int operator*() const { return static_cast<int>(at); }
        int operator[](difference_type n) const { return static_cast<int>(at + n); }
        Iterator& operator++() { return *this += 1; }
        Iterator operator++(int) { return {at++}; }
        Iterator& operator--() { return *this -= 1; }
        Iterator operator--(int) { return {at--}; }
        Iterator& operator+=(difference_type n) {
            at += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(Iterator a, Iterator b) { return a.at - b.at; }
        friend auto operator<=>(Iterator, Iterator) = default;

        difference_type at = 0;
    };

    explicit NumberRun(size_t count) : _count(static_cast<std::ptrdiff_t>(count)) {}
    Iterator begin() const { return {}; }
    Iterator end() const { return {_count}; }

private:
    std::ptrdiff_t _count;
};

static_assert(std::random_access_iterator<NumberRun::Iterator>);

}  // namespace tavik::test
