#include <tavik_core/utils/pooled_allocator.h>

#include <memory_resource>
#include <mutex>

namespace tavik {

namespace {

// One set of pools behind a lock rather than pools per thread: blocks are asked for when a buffer
// changes size, seldom, and blocks of all threads then share the chunks.
class PooledAllocator final : public Allocator {
public:
    void* do_allocate(size_t bytes, size_t alignment) override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pools.allocate(bytes, alignment);
    }
    void do_deallocate(void* block, size_t bytes, size_t alignment) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _pools.deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

private:
    std::mutex _mutex;
    std::pmr::unsynchronized_pool_resource _pools;
};

}  // namespace

Allocator* GetPooledAllocator() {
    // never destroyed: a block may come back from an object destroyed at exit
    static auto* allocator = new PooledAllocator();
    return allocator;
}

}  // namespace tavik
