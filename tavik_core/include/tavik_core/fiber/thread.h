#pragma once
// Thread utilities of the fiber scheduler.

namespace tavik::fiber {

struct Thread {
    // Names the calling thread with a printf-style name, cut to the 15 characters the system keeps.
    static void setName(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace tavik::fiber
