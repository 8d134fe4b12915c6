/*
 * Checks DynamicArray by its observable effects: contents, size, capacity, block address and the
 * exact sequence of allocator calls. Two instruments supply the evidence: CountingAllocator
 * records requests and returns of blocks, and Tracked writes element lifetime events to one static
 * log. A typical test builds its arrays, clears both logs, performs one operation and compares
 * what was logged with a literal list. Because the Tracked log and its throw countdown are shared
 * by the whole program, the fixture resets them around each test. Many expected numbers follow
 * from one growth rule, under which a block grows to the larger of the needed count and one and a
 * half times the old capacity, with a minimum of eight.
 */
#include <gtest/gtest.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/number_run.h"

namespace tavik {
namespace dynamic_array_test {

using test::Alloc;
using test::AllocatorCall;
using test::CountingAllocator;
using test::Dealloc;
using test::NumberRun;

// What happened to an instrumented element; `id` is the element's value after the event.
enum class Op { Construct, Copy, Move, CopyAssign, MoveAssign, Destroy };

// Equality covers both the kind and the id, so a whole log can be compared with a literal vector
// in one expectation. GoogleTest finds PrintTo by argument-dependent lookup and uses it to make a
// mismatch readable.
struct Event {
    Op op;
    int id;
    friend bool operator==(const Event&, const Event&) = default;
    friend void PrintTo(const Event& e, std::ostream* os) {
        // Indexed by the numeric value of Op, so the names must stay in the order of the
        // enumerators: Op::Move is 2 and picks "Move".
        static constexpr const char* kNames[] = {"Construct", "Copy", "Move", "CopyAssign", "MoveAssign", "Destroy"};
        *os << kNames[static_cast<int>(e.op)] << "(" << e.id << ")";
    }
};

// Element that logs every construction, assignment and destruction; a copy throws once
// `copiesUntilThrow` copies have been made (never while it is negative).
class Tracked {
public:
    // The function-local static is one log for all instances, so events of temporaries and sources
    // land next to those of the array under test. Tests therefore clear it right before the step
    // they measure.
    static std::vector<Event>& Log() {
        static std::vector<Event> log;
        return log;
    }
    // With 2, two copies succeed and the third throws; with 0, the very next one throws. The copy
    // constructor alone consults this, so copy assignment neither counts nor throws.
    static inline int copiesUntilThrow = -1;
    static void Reset() {
        Log().clear();
        copiesUntilThrow = -1;
    }
    static int Count(Op op) { return static_cast<int>(std::ranges::count(Log(), op, &Event::op)); }
    // ids of the events of one kind, in order
    static std::vector<int> Ids(Op op) {
        std::vector<int> ids;
        for (const Event& e : Log()) {
            if (e.op == op) ids.push_back(e.id);
        }
        return ids;
    }

    // The default id of 0 is what default-constructed elements show in the log, as {Construct, 0}.
    Tracked(int id = 0) : _id(id) { Log().push_back({Op::Construct, _id}); }
    Tracked(const Tracked& other) : _id(other._id) {
        // Counting comes before logging, so a refused copy leaves no Copy event. As the
        // constructor did not finish, no destructor runs for that object either, and copies and
        // destructions still balance.
        CountCopy();
        Log().push_back({Op::Copy, _id});
    }
    // The source keeps its id, so the destruction of a moved-from element is logged under the same
    // id as the move. The growth tests rely on these matching pairs.
    Tracked(Tracked&& other) noexcept : _id(other._id) { Log().push_back({Op::Move, _id}); }
    Tracked& operator=(const Tracked& other) {
        _id = other._id;
        Log().push_back({Op::CopyAssign, _id});
        return *this;
    }
    Tracked& operator=(Tracked&& other) noexcept {
        _id = other._id;
        Log().push_back({Op::MoveAssign, _id});
        return *this;
    }
    ~Tracked() { Log().push_back({Op::Destroy, _id}); }

    int id() const { return _id; }

private:
    static void CountCopy() {
        if (copiesUntilThrow == 0) throw std::runtime_error("copy refused");
        if (copiesUntilThrow > 0) --copiesUntilThrow;
    }
    int _id;
};

// A std::vector result gives tests a plain operator== and readable failure output, and it is a
// snapshot that stays valid when the array later changes its block.
template <typename T>
std::vector<T> Contents(const DynamicArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

// Iterates by reference and reads ids, so taking this snapshot adds no events to the Tracked log.
std::vector<int> Ids(const DynamicArray<Tracked>& a) {
    std::vector<int> ids;
    for (const Tracked& t : a) ids.push_back(t.id());
    return ids;
}

// long enough to live on the heap, so a moved string keeps its text's address
std::string LongText(int i) {
    return "a text too long for the internal buffer, number " + std::to_string(i);
}

// Elements are appended one at a time without a reserve, so the capacity follows the growth steps
// and not the count: Iota(3) has capacity 8, Iota(10) has 12, and Iota(0) has no block at all.
// Several expectations depend on these numbers.
DynamicArray<int> Iota(int count, Allocator* allocator) {
    DynamicArray<int> a(allocator);
    for (int i = 0; i < count; ++i) a.emplace_back(i);
    return a;
}

// Resetting before and after a test keeps a countdown or log entries left by a failed test from
// reaching the next one.
class DynamicArrayTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::Reset(); }
    void TearDown() override { Tracked::Reset(); }

    // Two allocators with separate logs show which one a call went to. As fixture members they
    // outlive the arrays declared in a test body, whose destructors still have to return blocks.
    CountingAllocator alloc;
    CountingAllocator other;
};

// ---- layout and construction

static_assert(sizeof(DynamicArray<int>) == 4 * sizeof(void*));
static_assert(sizeof(DynamicArray<NdArray<float, 3>>) == 4 * sizeof(void*));
// A move that cannot throw lets standard containers such as std::vector move these arrays while
// growing, where they would otherwise copy them.
static_assert(std::is_nothrow_move_constructible_v<DynamicArray<std::string>>);
// the bytes-only growth is refused for elements that need construction
template <typename A>
concept CanResizeNoinit = requires(A a) { a.resize_noinit(size_t{1}); };
// The concept tests whether the call is well-formed, so the refusal has to come from a constraint
// on resize_noinit. An assertion inside its body would still satisfy the concept.
static_assert(CanResizeNoinit<DynamicArray<unsigned char>>);
static_assert(!CanResizeNoinit<DynamicArray<std::string>>);

// An array without a block is a state of its own: data() is null and neither construction nor
// destruction reaches the allocator. The inner scope ends first so that the destructor is covered
// by the empty call list.
TEST_F(DynamicArrayTest, DefaultConstructedHasNoBlockAndMakesNoCalls) {
    {
        DynamicArray<int> a(&alloc);
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(a.capacity(), 0u);
        EXPECT_EQ(a.get_allocator(), &alloc);
    }
    EXPECT_TRUE(alloc.Calls().empty());
    const DynamicArray<int> onDefault;
    EXPECT_EQ(onDefault.get_allocator(), GetDefaultAllocator());
}

// The counted constructor does not apply the minimum of eight: 5 ints give a capacity of 5 and a
// request of 5 * 4 = 20 bytes with alignment 4.
TEST_F(DynamicArrayTest, CountedConstructorTakesExactBlockOfZeroedElements) {
    {
        const DynamicArray<int> a(5, &alloc);
        // the block was poisoned, so zeros mean value initialisation
        EXPECT_EQ(Contents(a), std::vector<int>(5, 0));
        EXPECT_EQ(a.capacity(), 5u);
        // This array names no allocator, so its block does not appear in the call list of alloc
        // checked below.
        const DynamicArray<std::string> strings(2);
        EXPECT_EQ(Contents(strings), std::vector<std::string>(2));
    }
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(20, 4), Dealloc(20, 4)}));
}

// The source has 3 elements in a block of 8, yet the copy requests 3 * 4 = 12 bytes: capacity is
// taken from the size and not inherited. Copy assignment differs from this in that the destination
// keeps its own allocator.
TEST_F(DynamicArrayTest, CopyTakesSourceAllocatorAndExactCapacity) {
    const DynamicArray<int> source = Iota(3, &other);
    alloc.ClearCalls();
    other.ClearCalls();
    const DynamicArray<int> copy(source);
    EXPECT_EQ(copy.get_allocator(), &other);
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(Contents(copy), Contents(source));
    EXPECT_EQ(other.Calls(), (std::vector<AllocatorCall>{Alloc(12, 4)}));

    const std::array<int, 2> values{7, 9};
    const DynamicArray<int> fromRange(values.begin(), values.end(), &alloc);
    EXPECT_EQ(fromRange.capacity(), 2u);
    EXPECT_EQ(Contents(fromRange), (std::vector<int>{7, 9}));
}

// The block changes hands by pointer, which is why no allocator call is logged. The source keeps
// its allocator, so it can still be used for later appends.
TEST_F(DynamicArrayTest, MoveConstructionLeavesSourceWithoutBlockOnItsAllocator) {
    DynamicArray<int> source = Iota(3, &other);
    const int* block = source.data();
    other.ClearCalls();
    const DynamicArray<int> moved(std::move(source));
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(moved.get_allocator(), &other);
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.get_allocator(), &other);
    EXPECT_TRUE(other.Calls().empty());
}

// Copying an empty array requests a block of zero bytes, so the copy has a non-null data() with
// capacity 0. It must return that block like one of any other size, and later growth treats this
// state differently from having no block.
TEST_F(DynamicArrayTest, ZeroLengthBlockIsRequestedAndReturned) {
    {
        const DynamicArray<int> empty(&alloc);
        const DynamicArray<int> copy(empty);
        EXPECT_NE(copy.data(), nullptr);
        EXPECT_EQ(copy.capacity(), 0u);
    }
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(0, 4), Dealloc(0, 4)}));
}

// element type whose arrays hold arrays of itself
struct TreeNode {
    int value = 0;
    // TreeNode is still incomplete here, so DynamicArray must be usable as a member without
    // needing the size of its element type at this point.
    DynamicArray<TreeNode> children;
};

// Copying the root copies nested arrays recursively. The copied children land on alloc because the
// copy constructor takes the allocator of its source.
TEST_F(DynamicArrayTest, ElementTypeMayHoldArraysOfItself) {
    TreeNode root{1, DynamicArray<TreeNode>(&alloc)};
    root.children.resize(2);
    root.children[1].children.emplace_back(TreeNode{7, {}});
    const TreeNode copy = root;
    ASSERT_EQ(copy.children.size(), 2u);
    EXPECT_EQ(copy.children[1].children[0].value, 7);
    EXPECT_EQ(copy.children.get_allocator(), &alloc);
}

// ---- growth

TEST_F(DynamicArrayTest, AppendsGrowByHalfFromEight) {
    // Each step adds half the old capacity, rounded down: 27 + 13 = 40, 135 + 67 = 202, 303 + 151
    // = 454.
    const std::vector<size_t> kCapacities = {8, 12, 18, 27, 40, 60, 90, 135, 202, 303, 454};
    std::vector<AllocatorCall> expectedCalls;
    for (size_t i = 0; i < kCapacities.size(); ++i) {
        expectedCalls.push_back(Alloc(kCapacities[i] * 4, 4));
        // The new block is requested before the old one is returned, because the old elements must
        // still be readable while they are carried over. The first step has no old block to
        // return.
        if (i > 0) expectedCalls.push_back(Dealloc(kCapacities[i - 1] * 4, 4));
    }

    DynamicArray<int> a(&alloc);
    std::vector<size_t> capacities;
    // 454 appends fill the last capacity exactly, so no further growth adds calls that the
    // expected list lacks.
    for (int i = 0; i < 454; ++i) {
        a.emplace_back(i);
        // Records a capacity when it differs from the last one seen, which reduces 454 appends to
        // the eleven growth steps.
        if (capacities.empty() || capacities.back() != a.capacity()) capacities.push_back(a.capacity());
    }
    EXPECT_EQ(capacities, kCapacities);
    EXPECT_EQ(alloc.Calls(), expectedCalls);
    // the ninth append returns the first block, of 8 ints
    EXPECT_EQ(alloc.Calls()[2].block, alloc.Calls()[0].block);
    std::vector<int> expected(454);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(Contents(a), expected);
}

// Half again of a zero capacity is still zero, so the minimum of eight has to apply. Dealloc(0, 4)
// comes before Alloc(32, 4), since an empty array has no elements to carry over.
TEST_F(DynamicArrayTest, FirstAppendToZeroLengthBlockGivesEight) {
    const DynamicArray<int> empty(&alloc);
    DynamicArray<int> a(empty);
    a.emplace_back(1);
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(0, 4), Dealloc(0, 4), Alloc(32, 4)}));
}

struct ResizeCase {
    const char* name;
    // Builds the starting state on the given allocator. A factory is needed because the cases
    // differ in how the block came about, which size and contents alone would not show.
    std::function<DynamicArray<int>(Allocator*)> make;
    std::vector<size_t> counts;
    std::vector<size_t> capacities;  // after each resize
};

TEST_F(DynamicArrayTest, ResizeGrowsExactlyOnlyWithoutBlock) {
    const ResizeCase kCases[] = {
        {"no block", [](Allocator* a) { return DynamicArray<int>(a); }, {3, 4, 20, 2, 21}, {3, 8, 20, 20, 30}},
        {"zero-length block of a copy",
         [](Allocator* a) {
             const DynamicArray<int> empty(a);
             return DynamicArray<int>(empty);
         },
         {3},
         {8}},
        {"zero-length block of count 0", [](Allocator* a) { return DynamicArray<int>(0, a); }, {3}, {8}},
        {"block of 5", [](Allocator* a) { return DynamicArray<int>(5, a); }, {6, 13, 0, 19}, {8, 13, 13, 19}},
    };
    for (const ResizeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DynamicArray<int> a = c.make(&alloc);
        for (size_t step = 0; step < c.counts.size(); ++step) {
            const std::vector<int> before = Contents(a);
            a.resize(c.counts[step]);
            EXPECT_EQ(a.capacity(), c.capacities[step]) << "step " << step;
            // old values kept, new ones zero over the poisoned block
            std::vector<int> expected = before;
            expected.resize(c.counts[step], 0);
            EXPECT_EQ(Contents(a), expected) << "step " << step;
            // Distinct nonzero values let the next step tell elements that were kept from elements
            // that were newly zeroed.
            std::iota(a.begin(), a.end(), 100);
        }
    }
}

// resize_noinit leaves memory as it finds it, so its callers must write the new bytes before
// reading them. The sevens written earlier serve as the proof: they survive a resize to 0 followed
// by resize_noinit(5) in the same block.
TEST_F(DynamicArrayTest, ResizeZeroesBytesAndResizeNoinitWritesNone) {
    DynamicArray<unsigned char> bytes(&alloc);
    bytes.resize(5);
    EXPECT_EQ(Contents(bytes), std::vector<unsigned char>(5, 0));
    DynamicArray<char> chars(&alloc);
    chars.resize(3);
    EXPECT_EQ(Contents(chars), std::vector<char>(3, 0));

    std::ranges::fill(bytes, 7);
    bytes.resize(0);
    EXPECT_EQ(bytes.capacity(), 5u);
    bytes.resize_noinit(5);
    EXPECT_EQ(Contents(bytes), std::vector<unsigned char>(5, 7));
    // Growing from 5 to 9 gives max(9, 7, 8) = 9. The first five bytes must be carried over, while
    // the last four have no specified value and are left out of the comparison.
    bytes.resize_noinit(9);
    EXPECT_EQ(bytes.capacity(), 9u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 5)), std::vector<unsigned char>(5, 7));
}

// The first resize takes exactly 3, and the second needs 5, which gives max(5, 4, 8) = 8. The
// value argument matters just for added elements, so shrinking to 1 with false keeps the first
// true.
TEST_F(DynamicArrayTest, ResizeWithValueCopiesItAndKeepsCapacityWhenShrinking) {
    DynamicArray<bool> flags(&alloc);
    flags.resize(3, true);
    flags.resize(5, false);
    EXPECT_EQ(Contents(flags), (std::vector<bool>{true, true, true, false, false}));
    flags.resize(1, false);
    EXPECT_EQ(flags.capacity(), 8u);
    EXPECT_EQ(Contents(flags), std::vector<bool>{true});
}

// Shrinking and clear() end lifetimes from the back without touching the allocator, so pointers to
// the remaining elements stay valid after a shrink.
TEST_F(DynamicArrayTest, ShrinkingDestroysFromTheLastDownAndKeepsTheBlock) {
    DynamicArray<Tracked> a(&alloc);
    for (int i = 0; i < 5; ++i) a.emplace_back(i);
    const Tracked* block = a.data();
    Tracked::Log().clear();
    a.resize(2);
    EXPECT_EQ(Tracked::Log(), (std::vector<Event>{{Op::Destroy, 4}, {Op::Destroy, 3}, {Op::Destroy, 2}}));
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(a.capacity(), 8u);
    Tracked::Log().clear();
    a.clear();
    EXPECT_EQ(Tracked::Log(), (std::vector<Event>{{Op::Destroy, 1}, {Op::Destroy, 0}}));
    EXPECT_EQ(a.capacity(), 8u);
}

// Iota(10) ends with capacity 12, so after clear() twelve appends fit exactly and a thirteenth
// would be the first to call the allocator.
TEST_F(DynamicArrayTest, ClearKeepsCapacityForAppendsWithoutCalls) {
    DynamicArray<int> a = Iota(10, &alloc);
    a.clear();
    alloc.ClearCalls();
    for (int i = 0; i < 12; ++i) a.emplace_back(i);
    EXPECT_TRUE(alloc.Calls().empty());
    EXPECT_EQ(a.capacity(), 12u);
}

// With no elements to preserve, the old 32-byte block goes back before the 80-byte one is
// requested, so the two are not held at the same time. The cost is that a refused request leaves
// the array with no block.
TEST_F(DynamicArrayTest, GrowingEmptyArrayReturnsOldBlockFirst) {
    DynamicArray<int> a = Iota(3, &alloc);
    a.clear();
    alloc.ClearCalls();
    a.reserve(20);
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Dealloc(32, 4), Alloc(80, 4)}));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 20u);
}

// Capacity is 8 after three appends, so reserve(5) does nothing. reserve(11) gives 11 and not the
// 12 that half-again growth would choose.
TEST_F(DynamicArrayTest, ReserveIsExactAndNeverShrinks) {
    DynamicArray<int> a = Iota(3, &alloc);
    a.reserve(5);
    EXPECT_EQ(a.capacity(), 8u);
    a.reserve(11);
    EXPECT_EQ(a.capacity(), 11u);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 2}));
}

TEST_F(DynamicArrayTest, AppendRunFollowsRoomRule) {
    struct Case {
        int initialCount;
        int runLength;
        size_t capacity;
    };
    // max(total, 1.5 capacity), at least 8; no growth while the run fits
    const Case kCases[] = {{0, 3, 8}, {0, 9, 9}, {8, 1, 12}, {8, 10, 18}, {12, 4, 18}, {10, 2, 12}};
    const std::vector<int> run = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.initialCount << " + " << c.runLength);
        DynamicArray<int> a = Iota(c.initialCount, &alloc);
        a.append(run.begin(), run.begin() + c.runLength);
        EXPECT_EQ(a.capacity(), c.capacity);
        std::vector<int> expected(c.initialCount);
        std::iota(expected.begin(), expected.end(), 0);
        expected.insert(expected.end(), run.begin(), run.begin() + c.runLength);
        EXPECT_EQ(Contents(a), expected);
    }
}

// Appends one element on a private allocator and reports the alignment of the request. The first
// append makes a block of eight, hence 8 * sizeof(T), and the inner scope runs the destructor
// before the calls are checked.
template <typename T>
size_t RequestedAlignment() {
    CountingAllocator allocator;
    {
        DynamicArray<T> a(&allocator);
        a.emplace_back();
    }
    // the destructor returned the block with the alignment it was requested with
    EXPECT_EQ(allocator.Calls(), (std::vector<AllocatorCall>{Alloc(8 * sizeof(T), alignof(T)),
                                                             Dealloc(8 * sizeof(T), alignof(T))}));
    return allocator.Calls()[0].alignment;
}

// Alignment comes from the element type and not from its size: std::array<char, 64> is 64 bytes
// long but asks for 1, while Simd<float, 4> asks for 16.
TEST_F(DynamicArrayTest, BlocksUseTheElementAlignment) {
    EXPECT_EQ(RequestedAlignment<char>(), 1u);
    EXPECT_EQ(RequestedAlignment<bool>(), 1u);
    EXPECT_EQ((RequestedAlignment<std::array<char, 64>>()), 1u);
    EXPECT_EQ(RequestedAlignment<int>(), 4u);
    EXPECT_EQ((RequestedAlignment<NdArray<float, 3>>()), 4u);
    EXPECT_EQ(RequestedAlignment<double>(), 8u);
    EXPECT_EQ(RequestedAlignment<std::string>(), 8u);
    EXPECT_EQ(RequestedAlignment<DynamicArray<int>>(), 8u);
    EXPECT_EQ((RequestedAlignment<Simd<float, 4>>()), 16u);
}

// ---- relocation of elements that own something

TEST_F(DynamicArrayTest, GrowthMovesEachElementOnceAndDestroysItsSourceLastFirst) {
    DynamicArray<Tracked> a(&alloc);
    // Eight appends fill the first block, so the ninth one below has to grow.
    for (int i = 0; i < 8; ++i) a.emplace_back(i);
    Tracked::Log().clear();
    a.emplace_back(8);
    // the new element is built in the new block before the old ones move over
    std::vector<Event> expected = {{Op::Construct, 8}};
    // An element is moved and its source destroyed before the next one is handled, so the log
    // alternates Move 7, Destroy 7, Move 6, Destroy 6 and so on. Moving them all first and
    // destroying afterwards would fail this comparison.
    for (int i = 7; i >= 0; --i) {
        expected.push_back({Op::Move, i});
        expected.push_back({Op::Destroy, i});
    }
    EXPECT_EQ(Tracked::Log(), expected);
    EXPECT_EQ(Ids(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// The two strings cover both storage forms. A short text may live inside the string object, where
// some libraries point at it from the object itself, so relocation must leave it readable at the
// new place. A long text must keep its heap address, which shows that it was not copied.
TEST_F(DynamicArrayTest, GrowthKeepsStringTexts) {
    DynamicArray<std::string> a(&alloc);
    a.emplace_back("short");
    a.emplace_back(LongText(1));
    const char* heapText = a[1].data();
    a.reserve(100);
    EXPECT_EQ(a[0], "short");
    EXPECT_EQ(a[1], LongText(1));
    EXPECT_EQ(a[1].data(), heapText);
}

// Nine appends cross the growth from 8 to 12. Relocating a unique_ptr must transfer ownership
// without touching the pointee, so the addresses stay the same and no Tracked object is destroyed
// before the array is.
TEST_F(DynamicArrayTest, GrowthKeepsOwnedObjectsInPlace) {
    std::vector<const Tracked*> pointees;
    {
        DynamicArray<std::unique_ptr<Tracked>> a(&alloc);
        for (int i = 0; i < 9; ++i) {
            a.emplace_back(std::make_unique<Tracked>(i));
            pointees.push_back(a.back().get());
        }
        EXPECT_EQ(a.capacity(), 12u);
        for (size_t i = 0; i < pointees.size(); ++i) EXPECT_EQ(a[i].get(), pointees[i]);
        EXPECT_EQ(Tracked::Count(Op::Destroy), 0);
    }
    // The array destroys its pointers last first, and each one deletes its object, so the ids come
    // out in descending order.
    EXPECT_EQ(Tracked::Ids(Op::Destroy), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(Tracked::Count(Op::Move) + Tracked::Count(Op::Copy), 0);
}

// Growing the outer array relocates array objects of 32 bytes, which is four pointers of 8 bytes:
// 12 * 32 bytes are requested and 8 * 32 returned on alloc. The inner blocks on the other
// allocator must stay where they are.
TEST_F(DynamicArrayTest, GrowthKeepsInnerArraysOnTheirOwnAllocator) {
    DynamicArray<DynamicArray<int>> outer(&alloc);
    std::vector<const int*> innerBlocks;
    for (int i = 0; i < 8; ++i) {
        outer.emplace_back(Iota(i + 1, &other));
        innerBlocks.push_back(outer.back().data());
    }
    alloc.ClearCalls();
    other.ClearCalls();
    // Constructs an empty inner array from the allocator pointer alone. It gets no block, so the
    // other allocator logs nothing here.
    outer.emplace_back(&other);
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(12 * 32, 8), Dealloc(8 * 32, 8)}));
    EXPECT_TRUE(other.Calls().empty());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(outer[i].data(), innerBlocks[i]);
        EXPECT_EQ(outer[i].get_allocator(), &other);
        EXPECT_EQ(outer[i].size(), static_cast<size_t>(i + 1));
    }
    outer = DynamicArray<DynamicArray<int>>(&alloc);
    // every inner block went back to the inner allocator, the outer one to the outer allocator
    EXPECT_EQ(other.NumLiveBlocks(), 0u);
    // Nine inner arrays are destroyed but eight blocks come back, because the last one never had a
    // block.
    EXPECT_EQ(std::ranges::count(other.Calls(), AllocatorCall::Kind::Deallocate, &AllocatorCall::kind), 8);
}

// The outer allocator is not passed on to elements. A copied-in array keeps the allocator of its
// source, an element added by resize() uses the default one, and copying the range preserves the
// allocator of the element again.
TEST_F(DynamicArrayTest, ElementsKeepTheirOwnAllocator) {
    DynamicArray<DynamicArray<int>> outer(&alloc);
    const DynamicArray<int> onOther = Iota(2, &other);
    outer.emplace_back(onOther);
    outer.resize(2);
    EXPECT_EQ(outer[0].get_allocator(), &other);
    EXPECT_EQ(outer[1].get_allocator(), GetDefaultAllocator());
    DynamicArray<DynamicArray<int>> copy(outer.begin(), outer.end(), &alloc);
    EXPECT_EQ(copy[0].get_allocator(), &other);
    EXPECT_EQ(Contents(copy[0]), (std::vector<int>{0, 1}));
}

// ---- move assignment

struct MoveCase {
    const char* name;
    // Decides whether the source is built on alloc too or on other, and with it whether the block
    // may change owner.
    bool sameAllocator;
    int destCount;
    size_t destCapacity;  // 0: no block
    int sourceCount;
    size_t sourceCapacity;  // 0: no block
    size_t expectedDestCapacity;
    size_t expectedSourceCapacity;
    // Calls on alloc during the assignment. In the rows with unequal allocators, other must log
    // nothing at all.
    std::vector<AllocatorCall> expectedDestCalls;
};

// With the same allocator the destination returns its own block and adopts the source's, whatever
// their sizes: a block of 8 gives way to one of 6. With different allocators the strings are moved
// one by one, since a block must go back to the allocator it came from; the source then keeps its
// block but has size 0.
TEST_F(DynamicArrayTest, MoveAssignmentTakesBlockOnlyFromEqualAllocator) {
    const size_t kSize = sizeof(std::string);
    const MoveCase kCases[] = {
        {"equal", true, 5, 8, 3, 6, 6, 0, {Dealloc(8 * kSize, 8)}},
        {"equal, source without block", true, 5, 8, 0, 0, 0, 0, {Dealloc(8 * kSize, 8)}},
        {"equal, both without block", true, 0, 0, 0, 0, 0, 0, {}},
        {"unequal, destination too small", false, 2, 2, 10, 10, 10, 10,
         {Dealloc(2 * kSize, 8), Alloc(10 * kSize, 8)}},
        {"unequal, destination without block", false, 0, 0, 3, 4, 3, 4, {Alloc(3 * kSize, 8)}},
        {"unequal, destination large enough", false, 0, 16, 3, 8, 16, 8, {}},
        {"unequal, empty source", false, 4, 8, 0, 4, 8, 4, {}},
    };
    for (const MoveCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DynamicArray<std::string> dest(&alloc);
        // reserve() gives exact capacities, and no row appends more than it reserved, so the
        // numbers in the table are the real starting state. A capacity of 0 skips the call and
        // leaves the array without a block.
        if (c.destCapacity > 0) dest.reserve(c.destCapacity);
        for (int i = 0; i < c.destCount; ++i) dest.emplace_back(LongText(100 + i));
        CountingAllocator& sourceAllocator = c.sameAllocator ? alloc : other;
        DynamicArray<std::string> source(&sourceAllocator);
        if (c.sourceCapacity > 0) source.reserve(c.sourceCapacity);
        std::vector<const char*> texts;
        for (int i = 0; i < c.sourceCount; ++i) {
            source.emplace_back(LongText(i));
            // Records where the heap text lives. The address must be the same after the
            // assignment, whether the whole block or the individual string was moved.
            texts.push_back(source.back().data());
        }
        const std::string* sourceBlock = source.data();
        alloc.ClearCalls();
        other.ClearCalls();

        dest = std::move(source);

        EXPECT_EQ(alloc.Calls(), c.expectedDestCalls);
        if (!c.sameAllocator) {
            EXPECT_TRUE(other.Calls().empty());
        }
        EXPECT_EQ(dest.get_allocator(), &alloc);
        EXPECT_EQ(source.get_allocator(), &sourceAllocator);
        EXPECT_EQ(dest.capacity(), c.expectedDestCapacity);
        EXPECT_EQ(source.capacity(), c.expectedSourceCapacity);
        EXPECT_EQ(source.size(), 0u);
        if (c.sameAllocator) {
            EXPECT_EQ(dest.data(), sourceBlock);
            EXPECT_EQ(source.data(), nullptr);
        }
        ASSERT_EQ(dest.size(), static_cast<size_t>(c.sourceCount));
        for (int i = 0; i < c.sourceCount; ++i) {
            EXPECT_EQ(dest[i], LongText(i));
            // the heap text changed hands, it was not copied
            EXPECT_EQ(dest[i].data(), texts[i]);
        }
    }
}

// ---- copy assignment

struct ByteCopyCase {
    const char* name;
    int destCount;
    // The starting block is made with reserve(), so the too-small case really has 2 * 4 = 8 bytes
    // to return.
    size_t destCapacity;  // 0: no block
    int sourceCount;
    size_t expectedCapacity;
    std::vector<AllocatorCall> expectedCalls;
};

// A block is kept whenever the source count fits its capacity. Otherwise the old one is returned
// first, as the old ints are not needed, and the new one has the exact size: 5 ints request 20
// bytes even though the source itself has capacity 8.
TEST_F(DynamicArrayTest, CopyAssignmentOfPlainValuesTakesExactBlockOnlyWhenTooSmall) {
    const ByteCopyCase kCases[] = {
        {"no block", 0, 0, 5, 5, {Alloc(20, 4)}},
        {"too small", 2, 2, 5, 5, {Dealloc(8, 4), Alloc(20, 4)}},
        {"large enough, more elements", 6, 8, 5, 8, {}},
        {"large enough, fewer elements", 2, 8, 5, 8, {}},
        {"empty source", 3, 8, 0, 8, {}},
    };
    for (const ByteCopyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DynamicArray<int> dest(&alloc);
        if (c.destCapacity > 0) dest.reserve(c.destCapacity);
        // The value -1 does not occur in the source, so an element that was left unassigned would
        // show in the comparison.
        for (int i = 0; i < c.destCount; ++i) dest.emplace_back(-1);
        const DynamicArray<int> source = Iota(c.sourceCount, &other);
        const int* sourceBlock = source.data();
        alloc.ClearCalls();
        other.ClearCalls();

        dest = source;

        EXPECT_EQ(alloc.Calls(), c.expectedCalls);
        EXPECT_TRUE(other.Calls().empty());
        EXPECT_EQ(dest.capacity(), c.expectedCapacity);
        EXPECT_EQ(dest.get_allocator(), &alloc);
        EXPECT_EQ(Contents(dest), Contents(source));
        EXPECT_EQ(source.data(), sourceBlock);
        EXPECT_EQ(source.size(), static_cast<size_t>(c.sourceCount));
    }
}

// The call list interleaves two arrays on one allocator: 3 ints take 12 bytes and 2 floats take 8.
// The span of 4 ints no longer fits the capacity of 3, so 12 bytes are returned and 16 requested.
TEST_F(DynamicArrayTest, AssignmentFromOtherContainersCopiesPlainValues) {
    DynamicArray<int> ints(&alloc);
    ints = std::vector<int>{4, 5, 6};
    EXPECT_EQ(Contents(ints), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ints.capacity(), 3u);
    DynamicArray<float> floats(&alloc);
    floats = std::vector<float>{0.5f, 1.5f};
    EXPECT_EQ(Contents(floats), (std::vector<float>{0.5f, 1.5f}));
    const std::array<int, 4> values{1, 2, 3, 4};
    ints = Span<const int>(values);
    EXPECT_EQ(Contents(ints), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ints.capacity(), 4u);
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(12, 4), Alloc(8, 4), Dealloc(12, 4), Alloc(16, 4)}));
}

struct ElementCopyCase {
    int sourceCount;
    size_t expectedCapacity;
    // Existing elements that are assigned in place count here, elements built in free room count
    // as copies, and those carried to a new block count as moves.
    int copyAssigns;
    int copies;
    int moves;
    std::vector<int> destroyed;  // in order
};

// Live elements are assigned to and the rest is constructed or destroyed. With 6 source elements,
// 4 are assigned and 2 copy constructed in the free room; with 2, two are assigned and ids 3 and 2
// are destroyed. With 10, four moves into a block of 10 come on top of 4 assignments and 6 copies.
TEST_F(DynamicArrayTest, CopyAssignmentOfOtherElementsReusesWhatItCan) {
    // destination: ids 0..3 in a block of 8; source: ids 10, 11, ...
    const ElementCopyCase kCases[] = {
        {2, 8, 2, 0, 0, {3, 2}},
        {4, 8, 4, 0, 0, {}},
        {6, 8, 4, 2, 0, {}},
        // the four existing elements relocate into the exact block first
        {10, 10, 4, 6, 4, {3, 2, 1, 0}},
    };
    for (const ElementCopyCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.sourceCount << " source elements");
        DynamicArray<Tracked> dest(&alloc);
        dest.reserve(8);
        for (int i = 0; i < 4; ++i) dest.emplace_back(i);
        DynamicArray<Tracked> source(&other);
        for (int i = 0; i < c.sourceCount; ++i) source.emplace_back(10 + i);
        Tracked::Log().clear();

        dest = source;

        EXPECT_EQ(dest.capacity(), c.expectedCapacity);
        EXPECT_EQ(Ids(dest), Ids(source));
        EXPECT_EQ(Tracked::Count(Op::CopyAssign), c.copyAssigns);
        EXPECT_EQ(Tracked::Count(Op::Copy), c.copies);
        EXPECT_EQ(Tracked::Ids(Op::Destroy), c.destroyed);
        EXPECT_EQ(Tracked::Count(Op::Move), c.moves);
    }
}

// record types standing for a parameter record and a richer record derived from it
struct Params {
    std::string name;
    int axis = 0;
};
struct ParamsRecord : Params {
    std::string origin;
};

// The source records are larger than Params, so the range must be walked with its own iterator
// type and converted element by element. Copying bytes in steps of sizeof(Params) would read the
// wrong places. The three old elements sit in a block of 8, so two are assigned and the third goes
// away while capacity stays 8.
TEST_F(DynamicArrayTest, AssignCopiesTheBasePartOfDerivedRecords) {
    DynamicArray<Params> params(&alloc);
    for (int i = 0; i < 3; ++i) params.emplace_back(Params{LongText(i), i});
    const ParamsRecord records[] = {{{"hip", 1}, "file a"}, {{"knee", 2}, "file b"}};
    params.assign(std::begin(records), std::end(records));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "hip");
    EXPECT_EQ(params[1].name, "knee");
    EXPECT_EQ(params[1].axis, 2);
    EXPECT_EQ(params.capacity(), 8u);
}

// Covers copy and move, for plain values and for strings. A self-move that returned the
// destination's block first would lose the contents, so both forms must leave block and elements
// untouched.
TEST_F(DynamicArrayTest, SelfAssignmentChangesNothing) {
    DynamicArray<int> ints = Iota(5, &alloc);
    DynamicArray<std::string> strings(&alloc);
    for (int i = 0; i < 3; ++i) strings.emplace_back(LongText(i));
    const int* intBlock = ints.data();
    const std::string* stringBlock = strings.data();
    alloc.ClearCalls();
    // through references, so that the compiler sees no self-assignment
    DynamicArray<int>& intAlias = ints;
    DynamicArray<std::string>& stringAlias = strings;
    ints = intAlias;
    strings = stringAlias;
    ints = std::move(intAlias);
    strings = std::move(stringAlias);
    EXPECT_TRUE(alloc.Calls().empty());
    EXPECT_EQ(ints.data(), intBlock);
    EXPECT_EQ(strings.data(), stringBlock);
    EXPECT_EQ(Contents(ints), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Contents(strings), (std::vector<std::string>{LongText(0), LongText(1), LongText(2)}));
}

// ---- arguments that refer to the growing array

template <typename T>
void ExpectOwnElementsAreSafeSources(const std::function<T(int)>& make) {
    CountingAllocator allocator;
    DynamicArray<T> a(&allocator);
    for (int i = 0; i < 8; ++i) a.emplace_back(make(i));
    // The array is full at 8, so this append grows while its argument still lies in the old block.
    // The argument has to be read before that block is emptied and returned.
    a.emplace_back(a[3]);
    EXPECT_EQ(a.capacity(), 12u);
    EXPECT_EQ(a[8], make(3));
    // The source element must have been copied, not moved from.
    EXPECT_EQ(a[3], make(3));

    a.resize(12);
    // Size equals capacity at 12, so the call must grow, to max(15, 18) = 18, and the value to
    // repeat is again an element of the old block.
    a.resize(15, a[5]);
    EXPECT_EQ(a.capacity(), 18u);
    for (size_t i = 12; i < 15; ++i) EXPECT_EQ(a[i], make(5)) << i;

    a.resize(18);
    // Filled to 18, the array needs 28 places, more than the 27 of half-again growth. Both
    // iterators point into the block being replaced, so the run must be copied before the old
    // elements leave it.
    a.append(a.begin(), a.begin() + 10);
    EXPECT_EQ(a.capacity(), 28u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(a[18 + i], a[i]) << i;
}

TEST_F(DynamicArrayTest, ArgumentsMayReferToElementsOfTheGrowingArray) {
    ExpectOwnElementsAreSafeSources<std::string>(LongText);
    // Values from 1000 upwards cannot be confused with the zeros that resize() writes.
    ExpectOwnElementsAreSafeSources<int>([](int i) { return 1000 + i; });
}

// push_back as standard containers have it: a copy (also of an element, across a growth) or a move
TEST_F(DynamicArrayTest, PushBackCopiesOrMovesLikeEmplaceBack) {
    DynamicArray<std::string> texts;
    const std::string first = LongText(0);
    texts.push_back(first);
    for (size_t i = 1; i < 8; ++i) texts.push_back(LongText(int(i)));
    // Confirms that the array is full, since the next push_back tests an argument from the old
    // block only if it really grows.
    ASSERT_EQ(texts.size(), texts.capacity());
    texts.push_back(texts[0]);
    std::string moved = LongText(9);
    texts.push_back(std::move(moved));
    EXPECT_TRUE(moved.empty());
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[8], first);
    EXPECT_EQ(texts[9], LongText(9));
    DynamicArray<std::unique_ptr<int>> owners;
    // std::unique_ptr cannot be copied, so this line compiles only if the rvalue form of push_back
    // moves its argument.
    owners.push_back(std::make_unique<int>(7));
    EXPECT_EQ(*owners[0], 7);
}

// ---- failures

TEST_F(DynamicArrayTest, CountsBeyondTheAddressableSizeThrowBeforeAnyChange) {
    // wraps to 4 bytes when multiplied by sizeof(int)
    const size_t kWrapping = SIZE_MAX / sizeof(int) + 2;
    // The smallest count that must be refused, as max_size() itself is the upper limit.
    const size_t kTooLarge = DynamicArray<int>::max_size() + 1;
    const NumberRun kHuge(kWrapping);
    const std::pair<const char*, std::function<void(DynamicArray<int>&)>> kOperations[] = {
        {"reserve", [&](DynamicArray<int>& a) { a.reserve(kTooLarge); }},
        {"GrowCapacity", [&](DynamicArray<int>& a) { a.GrowCapacity(kWrapping); }},
        {"resize", [&](DynamicArray<int>& a) { a.resize(kWrapping); }},
        {"resize with value", [&](DynamicArray<int>& a) { a.resize(kWrapping, 7); }},
        {"resize_noinit", [&](DynamicArray<int>& a) { a.resize_noinit(kWrapping); }},
        {"assign", [&](DynamicArray<int>& a) { a.assign(kHuge.begin(), kHuge.end()); }},
        {"assignment from container", [&](DynamicArray<int>& a) { a = kHuge; }},
        {"append", [&](DynamicArray<int>& a) { a.append(kHuge.begin(), kHuge.end()); }},
    };
    // Growing an empty array returns its old block before requesting a new one. The cleared pass
    // therefore shows that the length check comes even earlier: otherwise a Dealloc would be
    // logged and the block lost.
    for (const bool cleared : {false, true}) {
        for (const auto& [name, operation] : kOperations) {
            SCOPED_TRACE(testing::Message() << name << (cleared ? " on a cleared array" : ""));
            DynamicArray<int> a = Iota(3, &alloc);
            if (cleared) a.clear();
            const std::vector<int> before = Contents(a);
            const int* block = a.data();
            alloc.ClearCalls();
            EXPECT_THROW(operation(a), std::bad_array_new_length);
            EXPECT_TRUE(alloc.Calls().empty());
            EXPECT_EQ(a.data(), block);
            EXPECT_EQ(a.capacity(), 8u);
            EXPECT_EQ(Contents(a), before);
        }
    }
    // Constructors have no earlier state to keep, so what counts is that they throw without
    // requesting anything. The string resize repeats the wrapping count for a larger element that
    // needs construction.
    alloc.ClearCalls();
    EXPECT_THROW(DynamicArray<int>(kWrapping, &alloc), std::bad_array_new_length);
    EXPECT_THROW(DynamicArray<int>(kHuge.begin(), kHuge.end(), &alloc), std::bad_array_new_length);
    DynamicArray<std::string> strings(&alloc);
    EXPECT_THROW(strings.resize(SIZE_MAX / sizeof(std::string) + 2), std::bad_array_new_length);
    EXPECT_TRUE(alloc.Calls().empty());
}

// Copy assignment of ints returns the too-small block before asking for a larger one, so a refused
// request cannot bring the old values back. The array must then report no block, or its destructor
// would return the same block twice.
TEST_F(DynamicArrayTest, FailedByteCopyRequestLeavesNoBlock) {
    DynamicArray<int> dest(&alloc);
    dest.reserve(2);
    dest.emplace_back(1);
    dest.emplace_back(2);
    const DynamicArray<int> source = Iota(5, &other);
    alloc.ClearCalls();
    alloc.FailNextRequests(1);
    EXPECT_THROW(dest = source, std::bad_alloc);
    // the old block went back before the request; nothing points at it any more
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Dealloc(8, 4)}));
    EXPECT_EQ(dest.data(), nullptr);
    EXPECT_EQ(dest.capacity(), 0u);
    // The emptied array stays usable: a second assignment, now with a working allocator, succeeds
    // from the state without a block.
    dest = source;
    EXPECT_EQ(Contents(dest), Contents(source));
}

// The same order of calls as in a successful growth of an empty array, but the second call fails:
// the 32 bytes are already returned, so data() must be null and the capacity 0.
TEST_F(DynamicArrayTest, FailedGrowthOfEmptyArrayLeavesNoBlock) {
    DynamicArray<int> a = Iota(3, &alloc);
    a.clear();
    alloc.ClearCalls();
    alloc.FailNextRequests(1);
    EXPECT_THROW(a.reserve(20), std::bad_alloc);
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Dealloc(32, 4)}));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
}

// With live elements the new block is requested before anything is moved, so a refusal leaves the
// array exactly as it was. The refused request itself does not appear in the call list.
TEST_F(DynamicArrayTest, FailedGrowthKeepsBlockAndElements) {
    DynamicArray<Tracked> a(&alloc);
    for (int i = 0; i < 8; ++i) a.emplace_back(i);
    const Tracked* block = a.data();
    Tracked::Log().clear();
    alloc.ClearCalls();
    alloc.FailNextRequests(1);
    EXPECT_THROW(a.emplace_back(8), std::bad_alloc);
    EXPECT_TRUE(alloc.Calls().empty());
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(Ids(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Tracked::Count(Op::Move), 0);
}

TEST_F(DynamicArrayTest, ThrowingElementCopyDuringGrowthLeavesArrayUnchanged) {
    struct Case {
        const char* name;
        // The resize case goes from 8 to 13 elements and needs five copies: two succeed, the third
        // throws, and the two finished ones must be destroyed again.
        int copiesBeforeThrow;
        std::function<void(DynamicArray<Tracked>&, const Tracked&)> grow;
    };
    const Case kCases[] = {
        {"emplace_back", 0, [](DynamicArray<Tracked>& a, const Tracked& t) { a.emplace_back(t); }},
        {"resize with value", 2, [](DynamicArray<Tracked>& a, const Tracked& t) { a.resize(13, t); }},
        {"append", 0, [](DynamicArray<Tracked>& a, const Tracked& t) { a.append(&t, &t + 1); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DynamicArray<Tracked> a(&alloc);
        for (int i = 0; i < 8; ++i) a.emplace_back(i);
        const Tracked* block = a.data();
        // Lives outside the array and is created before the log is cleared, so its own
        // construction is not counted. Its destruction happens after the checks, at the end of the
        // loop body.
        const Tracked value(99);
        Tracked::Log().clear();
        alloc.ClearCalls();
        Tracked::copiesUntilThrow = c.copiesBeforeThrow;
        EXPECT_THROW(c.grow(a, value), std::runtime_error);
        Tracked::copiesUntilThrow = -1;
        // the new block went back; the copies made were destroyed; no element moved
        ASSERT_EQ(alloc.Calls().size(), 2u);
        // Call 0 is the request for the larger block and call 1 its return. New elements are built
        // there before old ones move, so giving the block back is enough to restore the array.
        EXPECT_EQ(alloc.Calls()[1].kind, AllocatorCall::Kind::Deallocate);
        EXPECT_EQ(Tracked::Count(Op::Destroy), c.copiesBeforeThrow);
        EXPECT_EQ(Tracked::Count(Op::Move), 0);
        EXPECT_EQ(a.data(), block);
        EXPECT_EQ(Ids(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

// ---- range helpers

TEST_F(DynamicArrayTest, RangeHelpersWorkOnRawStorage) {
    // Holds no objects yet, just bytes with the right size and alignment. Each lifetime in it is
    // started and ended by the helpers, as the buffer itself runs no constructor or destructor.
    alignas(Tracked) unsigned char raw[3 * sizeof(Tracked)];
    Tracked* slots = reinterpret_cast<Tracked*>(raw);
    const Tracked sources[] = {Tracked(4), Tracked(5), Tracked(6)};
    Tracked::Log().clear();

    DynamicArray<Tracked>::CopyConstructRange(slots, std::begin(sources), std::end(sources));
    EXPECT_EQ(Tracked::Log(), (std::vector<Event>{{Op::Copy, 4}, {Op::Copy, 5}, {Op::Copy, 6}}));
    Tracked::Log().clear();
    DynamicArray<Tracked>::DestroyRange(slots, slots);
    // A range whose end lies before its start must destroy nothing, so the helper cannot simply
    // count down until the two pointers are equal.
    DynamicArray<Tracked>::DestroyRange(slots + 2, slots);
    EXPECT_TRUE(Tracked::Log().empty());
    DynamicArray<Tracked>::DestroyRange(slots, slots + 3);
    EXPECT_EQ(Tracked::Ids(Op::Destroy), (std::vector<int>{6, 5, 4}));

    Tracked::Log().clear();
    DynamicArray<Tracked>::DefaultConstructRange(slots, slots + 2);
    EXPECT_EQ(Tracked::Log(), (std::vector<Event>{{Op::Construct, 0}, {Op::Construct, 0}}));
    // Ends the two lifetimes by hand; the buffer would otherwise go out of scope with live objects
    // in it.
    DynamicArray<Tracked>::DestroyRange(slots, slots + 2);
}

// Elements are destroyed before their block is returned. The return states the capacity and not
// the size: three elements, but 8 * sizeof(Tracked) bytes, matching what was requested.
TEST_F(DynamicArrayTest, DestructorDestroysLastFirstThenReturnsBlock) {
    {
        DynamicArray<Tracked> a(&alloc);
        for (int i = 0; i < 3; ++i) a.emplace_back(i);
        Tracked::Log().clear();
        alloc.ClearCalls();
    }
    EXPECT_EQ(Tracked::Ids(Op::Destroy), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Dealloc(8 * sizeof(Tracked), alignof(Tracked))}));
}

}  // namespace dynamic_array_test
}  // namespace tavik
