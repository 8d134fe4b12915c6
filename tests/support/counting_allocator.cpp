/*
 * Passes requests to an upstream allocator, logging them and tracking live blocks so that leaked,
 * foreign or mismatched returns fail the test.
 */
#include "support/counting_allocator.h"

namespace tavik::test {

CountingAllocator::~CountingAllocator() {
    EXPECT_EQ(_live.size(), 0u) << "blocks not returned to the allocator";
    // Leaked blocks are still handed back upstream after being reported.
    for (const auto& [block, info] : _live) Upstream()->deallocate(block, info.bytes, info.alignment);
}

void* CountingAllocator::do_allocate(size_t bytes, size_t alignment) {
    // Throws before anything is allocated or logged: with _failures at 2, the third request is the
    // first to succeed.
    if (_failures > 0) {
        --_failures;
        throw std::bad_alloc();
    }
    void* block = Upstream()->allocate(bytes, alignment);
    std::memset(block, kPoison, bytes);
    _live[block] = {bytes, alignment};
    _calls.push_back({AllocatorCall::Kind::Allocate, bytes, alignment, block});
    return block;
}

void CountingAllocator::do_deallocate(void* block, size_t bytes, size_t alignment) {
    _calls.push_back({AllocatorCall::Kind::Deallocate, bytes, alignment, block});
    const auto it = _live.find(block);
    if (it == _live.end()) {
        ADD_FAILURE() << "returned a block this allocator does not hold";
        return;
    }
    EXPECT_EQ(bytes, it->second.bytes) << "block returned with another length";
    EXPECT_EQ(alignment, it->second.alignment) << "block returned with another alignment";
    // Uses the recorded size, not the caller's, so a wrong length cannot write past the block.
    std::memset(block, kPoison, it->second.bytes);
    Upstream()->deallocate(block, it->second.bytes, it->second.alignment);
    _live.erase(it);
}

bool CountingAllocator::do_is_equal(const Allocator& other) const { return this == &other; }

}  // namespace tavik::test
