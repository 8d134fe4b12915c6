#pragma once
// Base of records that may be moved but never copied (components that own per-entity storage).

namespace tavik {

// An empty base: a class derived from it has no copy constructor or copy assignment.
struct NoCopy {
    NoCopy() = default;
    NoCopy(const NoCopy&) = delete;
    NoCopy& operator=(const NoCopy&) = delete;
    NoCopy(NoCopy&&) = default;
    NoCopy& operator=(NoCopy&&) = default;
};

}  // namespace tavik
