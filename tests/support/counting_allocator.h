#pragma once
// Test allocator that records every request and return and checks each return against its request.
#include <gtest/gtest.h>
#include <tavik/allocator.h>

#include <cstring>
#include <map>
#include <memory_resource>
#include <new>
#include <ostream>
#include <vector>

namespace tavik::test {

// One call to an allocator. Equality compares what was asked (kind, bytes, alignment), not the
// address, which tests read from `block` where it matters.
struct AllocatorCall {
    enum class Kind { Allocate, Deallocate };
    Kind kind;
    size_t bytes;
    size_t alignment;
    void* block = nullptr;

    friend bool operator==(const AllocatorCall& a, const AllocatorCall& b) {
        return a.kind == b.kind && a.bytes == b.bytes && a.alignment == b.alignment;
    }
    friend void PrintTo(const AllocatorCall& call, std::ostream* os) {
        *os << (call.kind == Kind::Allocate ? "Alloc(" : "Dealloc(") << call.bytes << ", " << call.alignment << ")";
    }
};

inline AllocatorCall Alloc(size_t bytes, size_t alignment) {
    return {AllocatorCall::Kind::Allocate, bytes, alignment};
}
inline AllocatorCall Dealloc(size_t bytes, size_t alignment) {
    return {AllocatorCall::Kind::Deallocate, bytes, alignment};
}

// Allocator over the new/delete resource that records its calls, fills handed-out and returned
// blocks with kPoison so that reads of unset or returned bytes show, fails requests on demand,
// and reports a return that does not match its request and any block not returned by its end.
class CountingAllocator final : public Allocator {
public:
    static constexpr unsigned char kPoison = 0xA5;

    CountingAllocator() = default;
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    ~CountingAllocator() override;

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const Allocator& other) const override;

    const std::vector<AllocatorCall>& Calls() const { return _calls; }
    void ClearCalls() { _calls.clear(); }
    size_t NumLiveBlocks() const { return _live.size(); }
    // The next `count` requests throw std::bad_alloc and are not recorded.
    void FailNextRequests(int count) { _failures = count; }

private:
    struct BlockInfo {
        size_t bytes;
        size_t alignment;
    };
    static std::pmr::memory_resource* Upstream() { return std::pmr::new_delete_resource(); }

    std::map<void*, BlockInfo> _live;
    std::vector<AllocatorCall> _calls;
    int _failures = 0;
};

}  // namespace tavik::test
