#pragma once
// The records of a capture blob as the serial and the parallel capture and restore share them:
// their headers, the values written into them and the checks of values read from them.
#include <ecs/tavik_ecs_registry.h>

#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/utils/capture_streams.h>

#include <typlex/byte_plan.h>
#include <typlex/type_info.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tavik::capture::records {

constexpr uint64_t kPageSize = 1024;
// Values measured, then written, at a time: the second walk over them finds them in cache.
constexpr uint64_t kMeasuredBlock = 64;
// Values whose first takes more bytes are not guessed from it: a page of small values after a large
// one would otherwise make room for a thousand large ones.
constexpr uint64_t kLargestGuessedValueBytes = 4096;

// The blob's format versions, each read by every later library: 0, the records and the end tag;
// 1, the actors' make-up (its tag, count and 40-byte entries) between them; 2, the make-up with
// the digest of its entries after its count. A blob of a later version than this library's is
// refused, naming both.
inline constexpr uint32_t kFormatVersion = 2;

struct CaptureHeader {
    char tag[4];
    uint16_t numCtxComponents;
    uint16_t numComponents;
    uint32_t reserved0;
    uint32_t version;  // of the blob's format (the word was reserved, 0, before the make-up came)
    uint64_t dataSize;
};
static_assert(sizeof(CaptureHeader) == 24);

struct ComponentHeader {
    uint64_t typeId;
    uint64_t entitiesHash;
    uint32_t dataSize;
    uint32_t numEntities;
};
static_assert(sizeof(ComponentHeader) == 24);
static_assert(sizeof(entt::entity) == 4);

using Storage = entt::basic_sparse_set<entt::entity>;

inline constexpr uint64_t kMaxDataSize = std::numeric_limits<uint32_t>::max();

void SetError(Error& error, const char* message);

// CityHash64 of the packed entity identifiers; 0 for none, which the hash itself refuses. Kept in
// the storage until its list changes, and taken from there while it is unchanged.
uint64_t HashEntities(const Storage& storage);

// The hash HashEntities gives a list of the first `count` entities of the storage (not kept).
uint64_t HashFirstEntities(const Storage& storage, uint64_t count);

// Whether the two storages hold the same entity list, in the same order.
bool SameEntities(const Storage& a, const Storage& b);

// The hashes of the entity lists of one capture or restore, while no storage changes: a storage
// unchanged since its list was last hashed keeps its hash; the others of one kind of actor mostly
// hold the same list, which compares faster than it hashes.
class EntityHashes {
public:
    uint64_t Of(const Storage& storage);

private:
    std::vector<std::pair<const Storage*, uint64_t>> _hashed;
};

// Hashes, over the threads, the entity lists of many storages, each by its index: a storage that kept
// the hash of its unchanged list takes it; a list equal to the first storage's (the storages of one
// kind of actor mostly hold one list) is compared with it, which is faster than hashing it, and
// takes the first's hash in Finish, after all are done. A null storage (a list checked elsewhere)
// is passed over.
class ParallelEntityHashes {
public:
    explicit ParallelEntityHashes(std::vector<const Storage*> storages);
    void Hash(size_t i);
    // The hash of every list, once Hash ran for every index.
    const std::vector<uint64_t>& Finish();

private:
    std::vector<const Storage*> _storages;
    std::vector<uint64_t> _hashes;
    std::vector<uint8_t> _sameAsFirst;
};

// Value `i` of a storage whose page table is `pages`.
inline void* ValueAt(void* pages, uint64_t i, uint64_t size) {
    return static_cast<char*>(static_cast<void**>(pages)[i / kPageSize]) + (i % kPageSize) * size;
}

// Appends `count` values of `type`: through its byte plan straight into the array when the plan
// covers the type, else raw bytes (padding zeroed) when plain-copyable, else value by value
// through the byte form.
void AppendValues(DynamicArray<uint8_t>& out, DynamicArrayStreamWriter& writer, const Typlex::TypeInfo& type,
                  const void* values, uint64_t count, Error& error);

// Aligned bytes for one raw value read aside.
class AsideValue {
public:
    explicit AsideValue(const Typlex::TypeInfo& type);
    ~AsideValue();
    AsideValue(const AsideValue&) = delete;
    AsideValue& operator=(const AsideValue&) = delete;
    unsigned char* Get() const { return _bytes; }

private:
    uint64_t _align;
    unsigned char* _bytes;
};

// Objects read from a blob before anything is written; deleted with the holder.
class Temporaries {
public:
    Temporaries() = default;
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries();
    void* New(const Typlex::TypeInfo& type);

private:
    std::vector<std::pair<const Typlex::TypeInfo*, void*>> _objects;
};

// A page of a planned record's values: where its bytes begin in the blob, and the blocks of it
// that its check found to share one layout (BytePlan::CheckObjects).
struct CheckedPage {
    uint64_t offset;
    uint64_t uniformBlocks;
};
static_assert(kPageSize <= 64 * Typlex::BytePlan::kBlockObjects, "a page's blocks fit the bits of uniformBlocks");

// One record of a blob that passed every check, with where its data lies and, for types that are
// not plain-copyable, the values already read.
struct CheckedRecord {
    const ecs::ComponentTypeInfo* info;
    void* destination;  // context value, or the storage's page table
    uint64_t dataOffset;
    uint64_t dataSize;
    uint64_t numValues;
    const Typlex::BytePlan* plan;  // the type's byte plan when it reads the record, else `values` hold it
    std::vector<void*> values;
    std::vector<CheckedPage> pages;  // of a planned record
    bool checkedBySize = false;  // a planned record whose values its size checked, with its pages
    // of a component record whose entity list is checked over the threads: the storage and the
    // blob's hash of its list (null when the walk checked the list)
    const Storage* storage = nullptr;
    uint64_t entitiesHash = 0;
};

// Checks the values of one record and reads those that its type's byte plan does not cover into
// temporaries. With `deferPlanned`, a planned record whose values have checks of their own gets its
// size checks only, and its values are left for CheckPlannedValues.
void CheckValues(SpanStreamReader& reader, Span<const uint8_t> blob, const Typlex::TypeInfo& type, uint32_t dataSize,
                 uint64_t numValues, Temporaries& temporaries, CheckedRecord& record, bool deferPlanned, Error& error);

// Whether the values of a planned record are sound: through its type's byte plan, page by page.
// Sets the record's pages.
bool CheckPlannedValues(CheckedRecord& record, Span<const uint8_t> blob);

// Writes a checked record; false when an array or matrix refused its size.
bool WriteRecord(const CheckedRecord& record, Span<const uint8_t> blob, bool isContext);

// Whether the calling thread can hand work to other threads: the capture and restore then go page
// by page over them.
bool HasOtherThreads();

// The component records of a capture appended to `out`, measured and written over the threads;
// the same bytes as a capture on one thread. `numComponents` is the number of records.
void AppendComponentsInParallel(entt::registry& registry, DynamicArray<uint8_t>& out, uint64_t& numComponents,
                                Error& error);

// What the checks over the threads refused in a component record: its entity list, which hashes
// to another value than the blob's, or its values.
enum class Refusal : uint8_t { None, Entities, Values };

// The checks left to the threads, record by record: the hash of each record's entity list and the
// values of the planned records, page by page. Sets each planned record's pages.
std::vector<Refusal> CheckInParallel(std::vector<CheckedRecord>& records, Span<const uint8_t> blob);

// Writes the checked component records, the planned ones page by page over the threads; false
// when an array or matrix refused its size.
bool WriteComponentsInParallel(const std::vector<CheckedRecord>& records, Span<const uint8_t> blob);

}  // namespace tavik::capture::records
