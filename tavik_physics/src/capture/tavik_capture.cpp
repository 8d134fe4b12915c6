/*
 * Turns the captured component and context values of a registry into a byte blob, puts such a blob
 * back, and compares two of them. A blob is a header, the context records, the component records,
 * a make-up section and an end tag, and the three operations walk it in that order. Capture writes
 * blank headers first and patches them once sizes and counts are known. Restore runs in two
 * phases: a checking walk that collects a list of records with their destinations, then the writes
 * from that list, followed by the registered callbacks.
 */
#include <capture/tavik_capture.h>
#include <capture/tavik_capture_make_up.h>
#include <capture/tavik_capture_records.h>

#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_registry.h>

#include <tavik_core/utils/capture_streams.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/json_value.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace tavik::capture {

namespace {

constexpr char kHeaderTag[4] = {'t', 'c', 'a', 'p'};
constexpr char kEndTag[4] = {'t', 'z', 'e', 'n'};
// The capture header stores both record counts in 16 bits, so 65535 of each kind is the most it
// can express.
constexpr uint64_t kMaxRecords = std::numeric_limits<uint16_t>::max();
constexpr const char* kOtherEntities = "Unable to restore state because the composition of the scene has changed.";

using records::AsideValue;
using records::CaptureHeader;
using records::CheckedRecord;
using records::ComponentHeader;
using records::EntityHashes;
using records::kPageSize;
using records::SetError;
using records::Storage;
using records::ValueAt;

// Lives in the registry's context, created by the first registration; the callbacks run in the
// order they were registered.
struct CCaptureCallbacks {
    DynamicArray<std::function<void(entt::registry&)>> callbacks;
};

// Writes the header of the record begun at `headerAt`, or fails when its data is too large.
void FinishRecord(DynamicArrayStreamWriter& writer, uint64_t headerAt, ComponentHeader header, Error& error) {
    // The size covers the values alone: it is what was written since `headerAt`, less the record
    // header itself. Call this right after the values and before anything else is appended, or the
    // next record's bytes would be counted too.
    const uint64_t dataSize = writer.GetPosition() - headerAt - sizeof(ComponentHeader);
    if (dataSize > records::kMaxDataSize)
        SetError(error, "Data size too large for the current binary format");
    if (!error.IsOK()) return;
    // The limit above is tested before this narrowing, so an oversized record ends in an error and
    // keeps its blank header with size 0.
    header.dataSize = static_cast<uint32_t>(dataSize);
    writer.WriteAt(headerAt, &header, sizeof(header), error);
}

// One matching attribute is enough, and an empty list excludes nothing.
bool IsExcluded(const Typlex::TypeInfo& type, Span<const Typlex::TypeId> excluded) {
    return std::any_of(excluded.begin(), excluded.end(), [&](Typlex::TypeId id) { return type.HasAttribute(id); });
}

// A value's bytes with its padding zeroed, for comparing plain-copyable values.
std::vector<unsigned char> CleanBytes(const Typlex::TypeInfo& type, const unsigned char* raw) {
    // The bytes are copied into a proper object first because a position inside a blob has no
    // guaranteed alignment for the type. A type without padding information comes back as a plain
    // copy.
    AsideValue aside(type);
    std::memcpy(aside.Get(), raw, type.sizeInBytes);
    std::vector<unsigned char> clean(raw, raw + type.sizeInBytes);
    if (const Typlex::RawPadding* padding = type.GetRawPadding()) padding->Clear(aside.Get(), clean.data());
    return clean;
}

// Reflected form of the next value of `reader`; null JSON when it cannot be read, false when the
// value has no JSON form (a non-finite number).
bool ReadAsJson(const Typlex::TypeInfo& type, SpanStreamReader& reader, picojson::value& json) {
    void* object = type.New();
    if (object == nullptr) return true;
    bool representable = true;
    // Reading comes before the conversion to JSON, so when the conversion throws, the reader
    // already stands behind the value. EqualValues depends on that to know how many bytes to
    // compare.
    if (type.DeserializeFromBytesInner(reader, object)) {
        try {
            type.SerializeInner(object, json);
        } catch (const std::exception&) {
            representable = false;
        }
    }
    type.Delete(object);
    return representable;
}

// Whether the next values of the two readers are equal: by their reflected form, or by their
// bytes when either has none.
bool EqualValues(const Typlex::TypeInfo& type, Span<const uint8_t> a, SpanStreamReader& readerA,
                 Span<const uint8_t> b, SpanStreamReader& readerB) {
    // The start positions are kept because both readers move on while the JSON forms are made, and
    // the byte comparison needs the range each value covered.
    const uint64_t startA = readerA.GetPosition();
    const uint64_t startB = readerB.GetPosition();
    picojson::value jsonA;
    picojson::value jsonB;
    const bool representableA = ReadAsJson(type, readerA, jsonA);
    const bool representableB = ReadAsJson(type, readerB, jsonB);
    if (representableA && representableB) return jsonA == jsonB;
    const uint64_t sizeA = readerA.GetPosition() - startA;
    // The sizes are compared first, so memcmp runs over a length both values have. Two values
    // holding the same NaN bits are equal this way, though NaN has no JSON form.
    return sizeA == readerB.GetPosition() - startB && std::memcmp(a.data() + startA, b.data() + startB, sizeA) == 0;
}

// Walks the records after the blob's header, checking each against the registry and its values, up
// to the end tag. When `deferred`, the component records' entity lists and planned values are left
// for CheckInParallel.
void CheckRecords(entt::registry& registry, Span<const uint8_t> blob, const CaptureHeader& header,
                  Span<const Typlex::TypeId> excludedAttributes, bool deferred, SpanStreamReader& reader,
                  records::Temporaries& temporaries, std::vector<CheckedRecord>& contextRecords,
                  std::vector<CheckedRecord>& componentRecords, Error& error) {
    const uint64_t numRecords = uint64_t{header.numCtxComponents} + header.numComponents;
    EntityHashes hashes;
    for (uint64_t r = 0; r < numRecords && error.IsOK(); ++r) {
        // Context records come first, so the index alone tells the kind: with 2 context and 5
        // component records, r = 0 and 1 are context values and r = 2 to 6 are components.
        const bool isContext = r < header.numCtxComponents;
        ComponentHeader record{};
        reader.Read(&record, sizeof(record), error);
        if (!error.IsOK()) return;
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{record.typeId});
        // This test precedes the exclusion test, since the attributes are read from the
        // reflection: even a record that will be skipped needs a registered type.
        if (info == nullptr || info->reflectionInfo == nullptr) return SetError(error, "Unknown component type");
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        // An excluded record is passed over by its stored size, without looking at its entities or
        // values, so a change in that type's storage does not refuse the blob.
        if (IsExcluded(type, excludedAttributes)) {
            reader.Skip(record.dataSize, error);
            continue;
        }
        // The reader stands just behind the record header here, so its position is where the
        // values begin. The count of 1 is right for a context value; component records replace it
        // below.
        CheckedRecord checked{info, nullptr, reader.GetPosition(), record.dataSize, 1, nullptr, {}, {}};
        if (isContext) {
            // A restore writes into the existing context object and does not create one, so it has
            // to be present already.
            checked.destination = info->tryCtx(registry);
            if (checked.destination == nullptr)
                return SetError(error,
                                "Unable to restore state because the composition of the scene context has changed");
        } else {
            if (!info->getPackedData) return SetError(error, "Data size mismatch");
            Storage& storage = info->getStorage(registry);
            checked.destination = info->getPackedData(storage);
            checked.numValues = record.numEntities;
            // With 5 captured entities, a storage of 4 is refused here, one of 5 must match as a
            // whole list, and one of 7 must match in its first 5.
            if (storage.size() < record.numEntities)
                return SetError(error, "Unable to restore state because the number of entities has changed.");
            if (storage.size() > record.numEntities) {
                // entities made since come after the captured ones, which take their values; the
                // new ones keep theirs
                if (records::HashFirstEntities(storage, record.numEntities) != record.entitiesHash)
                    return SetError(error, kOtherEntities);
            } else if (deferred) {
                // Setting the storage marks the entity list as still to be compared. It stays null
                // where the comparison was already made above, as for a storage that has grown.
                checked.storage = &storage;
                checked.entitiesHash = record.entitiesHash;
            } else if (hashes.Of(storage) != record.entitiesHash) {
                return SetError(error, kOtherEntities);
            }
        }
        // The next turn of the loop reads a record header where this call leaves the reader.
        // Context values are checked in full here even when deferring, because CheckInParallel is
        // given the component records alone.
        records::CheckValues(reader, blob, type, record.dataSize, checked.numValues, temporaries, checked,
                             deferred && !isContext, error);
        (isContext ? contextRecords : componentRecords).push_back(std::move(checked));
    }
    if (!error.IsOK()) return;
    // Version 0 blobs have no make-up section: their end tag follows the last record directly.
    if (header.version >= 1) make_up::Check(registry, header.version, reader, error);
    if (!error.IsOK()) return;
    char endTag[4];
    reader.Read(endTag, sizeof(endTag), error);
    if (!error.IsOK()) return;
    if (std::memcmp(endTag, kEndTag, sizeof(kEndTag)) != 0)
        return SetError(error, "Capture data is malformed. Expected footer tag at the end.");
    // The stored size counts everything after the capture header, end tag included, which is how
    // CaptureState computes it.
    if (reader.GetPosition() - sizeof(CaptureHeader) != header.dataSize)
        return SetError(error, "Capture data is malformed. Incorrect number of bytes processed.");
}

}  // namespace

void CaptureState(entt::registry& registry, DynamicArray<uint8_t>& out, Error& error) {
    if (!error.IsOK()) return;
    DynamicArrayStreamWriter writer(out);
    // `out` may already hold other data, so the blob's start is remembered and its header is later
    // patched there, not at offset 0.
    const uint64_t start = writer.GetPosition();
    // The blank header reserves the space; the counts and the total size are known only at the
    // end.
    const CaptureHeader blank{{'t', 'c', 'a', 'p'}, 0, 0, 0, 0, 0};
    writer.Write(&blank, sizeof(blank), error);
    uint64_t numCtx = 0;
    uint64_t numComponents = 0;

    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureStateCtx::GetTypeInfo()->typeId,
                                          [&](const ecs::ComponentTypeInfo& info) {
                                              // The enumeration cannot be stopped from inside the
                                              // callback, so after a failure the remaining types
                                              // are passed over.
                                              if (!error.IsOK()) return;
                                              const void* value = info.tryCtx(registry);
                                              if (value == nullptr) return;
                                              const uint64_t headerAt = writer.GetPosition();
                                              // A context value has no entities, so its hash and
                                              // entity count stay 0; the check on restore takes
                                              // one value whatever the count says.
                                              const ComponentHeader header{info.reflectionInfo->typeId, 0, 0, 0};
                                              writer.Write(&header, sizeof(header), error);
                                              records::AppendValues(out, writer, *info.reflectionInfo, value, 1, error);
                                              FinishRecord(writer, headerAt, header, error);
                                              ++numCtx;
                                          });

    EntityHashes hashes;
    const auto appendType = [&](const ecs::ComponentTypeInfo& info) {
        if (!error.IsOK() || !info.getPackedData || !details::IsCapturedNow(registry, info)) return;
        Storage& storage = info.getStorage(registry);
        void* pages = info.getPackedData(storage);
        const uint64_t count = storage.size();
        const Typlex::TypeInfo& type = *info.reflectionInfo;
        const uint64_t headerAt = writer.GetPosition();
        const ComponentHeader header{type.typeId, hashes.Of(storage), 0, static_cast<uint32_t>(count)};
        writer.Write(&header, sizeof(header), error);
        // Values are contiguous only within a page, so they are appended one page at a time. If a
        // page held 4 values, 10 entities would go out as runs of 4, 4 and 2.
        for (uint64_t first = 0; first < count && error.IsOK(); first += kPageSize)
            records::AppendValues(out, writer, type, ValueAt(pages, first, type.sizeInBytes),
                                  std::min(kPageSize, count - first), error);
        FinishRecord(writer, headerAt, header, error);
        ++numComponents;
    };
    // Both branches have to leave the number of component records in `numComponents`, because the
    // header takes it from there.
    if (records::HasOtherThreads())
        records::AppendComponentsInParallel(registry, out, numComponents, error);
    else
        ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeInfo()->typeId, appendType);

    // This has to come before the counts are cast to 16 bits below, where 65536 would turn into 0.
    if (error.IsOK() && (numCtx > kMaxRecords || numComponents > kMaxRecords))
        SetError(error, "Too many captured types for the current binary format");
    if (!error.IsOK()) return;
    make_up::Append(registry, writer, error);
    writer.Write(kEndTag, sizeof(kEndTag), error);
    // Built after the end tag is written, so that the position covers the whole blob.
    const CaptureHeader header{{'t', 'c', 'a', 'p'},
                               static_cast<uint16_t>(numCtx),
                               static_cast<uint16_t>(numComponents),
                               0,
                               records::kFormatVersion,
                               writer.GetPosition() - start - sizeof(CaptureHeader)};
    writer.WriteAt(start, &header, sizeof(header), error);
}

void RestoreState(entt::registry& registry, Span<const uint8_t> blob, Error& error) {
    RestorePartialState(registry, blob, {}, error);
}

void RestorePartialState(entt::registry& registry, Span<const uint8_t> blob, Span<const Typlex::TypeId> excludedAttributes,
                         Error& error) {
    if (!error.IsOK()) return;
    SpanStreamReader reader(blob);
    // A blob shorter than the header fails on this read, before any field of it is used.
    CaptureHeader header{};
    reader.Read(&header, sizeof(header), error);
    if (!error.IsOK()) return;
    if (std::memcmp(header.tag, kHeaderTag, sizeof(kHeaderTag)) != 0)
        return SetError(error, "Invalid capture data header");
    if (header.version > records::kFormatVersion)
        return error.SetFirstError(Format("Unable to restore state because the capture data is of format version %u; "
                                          "this library reads versions 0 to %u.",
                                          header.version, records::kFormatVersion),
                                   __FILE__, __LINE__);

    // Every record is checked, and values that are not plain-copyable are read aside, before
    // anything in the registry changes; values that any bytes of their size make are checked by the
    // record's size alone, so their bytes are read once, by the write. Over other threads the
    // component records' entity lists and the other planned values are checked after the walk, page
    // by page; the first record refused among them comes before any fault found later in the walk,
    // as on one thread.
    const bool parallel = records::HasOtherThreads();
    records::Temporaries temporaries;
    std::vector<CheckedRecord> contextRecords;
    std::vector<CheckedRecord> componentRecords;
    // The walk reports into its own record so that its fault can be held back until the deferred
    // checks have had their say. If component record 2 has the wrong entities and the walk stops
    // at record 5, the caller is told about record 2.
    Error walk;
    CheckRecords(registry, blob, header, excludedAttributes, parallel, reader, temporaries, contextRecords,
                 componentRecords, walk);
    if (parallel)
        for (const records::Refusal refusal : records::CheckInParallel(componentRecords, blob)) {
            if (refusal == records::Refusal::Entities) return SetError(error, kOtherEntities);
            if (refusal == records::Refusal::Values) return SetError(error, "Failed to deserialize component data");
        }
    // Last exit before the registry changes: from here on each collected record has passed its
    // checks.
    if (!walk.IsOK()) {
        error = walk;
        return;
    }

    // The write stands on the left of each `&&`, so it runs even after an earlier one has failed;
    // `written` only remembers whether all succeeded.
    bool written = true;
    for (const CheckedRecord& record : contextRecords) written = records::WriteRecord(record, blob, true) && written;
    if (parallel) {
        written = records::WriteComponentsInParallel(componentRecords, blob) && written;
    } else {
        // the planned records whose bytes the check read, the last read first while its bytes are
        // still in cache (a plan's read writes its own storage only, so the state is the same in
        // any order), then the others in their order
        const auto readByCheck = [](const CheckedRecord& record) { return record.plan && !record.checkedBySize; };
        for (auto record = componentRecords.rbegin(); record != componentRecords.rend(); ++record)
            if (readByCheck(*record)) written = records::WriteRecord(*record, blob, false) && written;
        for (const CheckedRecord& record : componentRecords)
            if (!readByCheck(record)) written = records::WriteRecord(record, blob, false) && written;
    }
    // The callbacks run only after a complete write, since they derive other state from the
    // restored components and context values.
    if (!written) return SetError(error, "Failed to deserialize component data");
    if (auto* callbacks = registry.ctx().find<CCaptureCallbacks>())
        for (const auto& callback : callbacks->callbacks) callback(registry);
}

bool IsEqualState(const entt::registry& registry, Span<const uint8_t> a, Span<const uint8_t> b) {
    // Equal values can still differ in padding bytes, so a byte difference is settled by the
    // record walk below, whereas a different length decides at once.
    if (a.size() != b.size()) return false;
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    SpanStreamReader readerA(a);
    SpanStreamReader readerB(b);
    Error error;
    CaptureHeader headerA{};
    CaptureHeader headerB{};
    readerA.Read(&headerA, sizeof(headerA), error);
    readerB.Read(&headerB, sizeof(headerB), error);
    const bool tagged = error.IsOK() && std::memcmp(headerA.tag, kHeaderTag, 4) == 0 &&
                        std::memcmp(headerB.tag, kHeaderTag, 4) == 0;
    TAVIK_ASSERT(tagged, "Invalid capture data header");
    if (!tagged) return false;
    // Once the versions and counts agree, header A can stand for both in the rest of the walk.
    if (headerA.numCtxComponents != headerB.numCtxComponents || headerA.numComponents != headerB.numComponents ||
        headerA.reserved0 != headerB.reserved0 || headerA.version != headerB.version ||
        headerA.dataSize != headerB.dataSize)
        return false;
    const uint64_t numRecords = uint64_t{headerA.numCtxComponents} + headerA.numComponents;
    for (uint64_t r = 0; r < numRecords; ++r) {
        ComponentHeader recordA{};
        ComponentHeader recordB{};
        readerA.Read(&recordA, sizeof(recordA), error);
        readerB.Read(&recordB, sizeof(recordB), error);
        TAVIK_ASSERT(error.IsOK(), "%s", error.IsOK() ? "" : error.message);
        if (!error.IsOK()) return false;
        // The record header includes the type, the entity hash, the size and the count, so the
        // same values on different entities are not equal. After this, record A's fields serve for
        // both blobs.
        if (std::memcmp(&recordA, &recordB, sizeof(recordA)) != 0) return false;
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{recordA.typeId});
        TAVIK_ASSERT(info != nullptr && info->reflectionInfo != nullptr, "Unknown component type");
        if (info == nullptr || info->reflectionInfo == nullptr) return false;
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        const uint64_t startA = readerA.GetPosition();
        const uint64_t startB = readerB.GetPosition();
        const uint64_t numValues = r < headerA.numCtxComponents ? 1 : recordA.numEntities;
        if (type.IsMemCopySafe()) {
            // Checking A's remaining bytes covers B as well: the blobs are equally long, and
            // earlier records took the same number of bytes from each, so both readers stand at
            // the same offset.
            if (numValues * type.sizeInBytes != recordA.dataSize || readerA.GetNumBytesRemaining() < recordA.dataSize)
                return false;
            for (uint64_t i = 0; i < numValues; ++i) {
                const uint64_t offset = i * type.sizeInBytes;
                // This is equality of bits, not of numbers: 0.0 and -0.0 differ here, while
                // identical NaNs match.
                if (CleanBytes(type, a.data() + startA + offset) != CleanBytes(type, b.data() + startB + offset))
                    return false;
            }
            readerA.Skip(recordA.dataSize, error);
            readerB.Skip(recordB.dataSize, error);
        } else {
            // These values may vary in length, so the readers advance by reading and value i
            // cannot be located by multiplication.
            for (uint64_t i = 0; i < numValues; ++i)
                if (!EqualValues(type, a, readerA, b, readerB)) return false;
        }
        // Catches a value that could not be read in either blob: both would give null JSON and
        // look equal, but the readers would not end at the record's stored size.
        const bool consumed = readerA.GetPosition() - startA == recordA.dataSize &&
                              readerB.GetPosition() - startB == recordB.dataSize;
        TAVIK_ASSERT(consumed, "Data size mismatch");
        if (!consumed) return false;
    }
    if (headerA.version > records::kFormatVersion) return false;
    // The make-up sections are stepped over without being compared; the result speaks of the
    // captured values alone.
    if (headerA.version >= 1 && !(make_up::Skip(headerA.version, readerA) && make_up::Skip(headerB.version, readerB)))
        return false;
    char endA[4];
    char endB[4];
    readerA.Read(endA, 4, error);
    readerB.Read(endB, 4, error);
    const bool ended = error.IsOK() && std::memcmp(endA, kEndTag, 4) == 0 && std::memcmp(endB, kEndTag, 4) == 0;
    TAVIK_ASSERT(ended, "Capture data is malformed. Expected footer tag at the end.");
    return ended;
}

// Call before the first callback is registered or state is captured, so that the context types
// used there are known to the registry.
void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CCaptureCallbacks>(registry);
    make_up::InitializeOnce(registry);
}

namespace details {

bool IsCapturedNow(entt::registry& registry, const ecs::ComponentTypeInfo& info) {
    // `info` must have reflection data, as the types found by attribute enumeration do; it is used
    // without a test below.
    if (info.getStorage(registry).size() == 0) return false;
    const auto* attribute = static_cast<const attribute::CaptureState*>(
        info.reflectionInfo->GetAttribute(attribute::CaptureState::GetTypeInfo()->typeId));
    // A required component of 0 means there is no such condition, and the entities in the type's
    // own storage suffice.
    if (attribute == nullptr || attribute->requiredComponent == 0) return true;
    const ecs::ComponentTypeInfo* required = ecs::TryGetComponentTypeInfo(registry, attribute->requiredComponent);
    // A required type that was never registered counts as absent, so the component is left out of
    // the capture.
    return required != nullptr && required->getStorage(registry).size() != 0;
}

void RegisterPostRestoreCallback(entt::registry& registry, std::function<void(entt::registry&)> callback) {
    TAVIK_ASSERT(!!callback, "Invalid function");
    if (!callback) return;
    // The context value is made on first use, so a registry without callbacks has none and a
    // restore simply finds nothing to run.
    auto* callbacks = registry.ctx().find<CCaptureCallbacks>();
    if (callbacks == nullptr) callbacks = &registry.ctx().emplace<CCaptureCallbacks>();
    callbacks->callbacks.emplace_back(std::move(callback));
}

}  // namespace details

}  // namespace tavik::capture
