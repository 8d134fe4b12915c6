#include <tavik_core/utils/pooled_allocator.h>

#include <memory_resource>

namespace tavik {

namespace {

class PooledAllocator final : public Allocator {
public:
    void* do_allocate(size_t bytes, size_t alignment) override { return _pools.allocate(bytes, alignment); }
    void do_deallocate(void* block, size_t bytes, size_t alignment) override {
        _pools.deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

private:
    std::pmr::synchronized_pool_resource _pools;
};

}  // namespace

Allocator* GetPooledAllocator() {
    // never destroyed: a block may come back from an object destroyed at exit
    static auto* allocator = new PooledAllocator();
    return allocator;
}

}  // namespace tavik
