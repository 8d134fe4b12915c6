#include <capture/tavik_capture.h>

#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_registry.h>

#include <tavik_core/utils/capture_streams.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/byte_plan.h>
#include <typlex/city_hash.h>
#include <typlex/json_value.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

namespace tavik::capture {

namespace {

constexpr char kHeaderTag[4] = {'t', 'c', 'a', 'p'};
constexpr char kEndTag[4] = {'t', 'z', 'e', 'n'};
constexpr uint64_t kPageSize = 1024;
constexpr uint64_t kMaxRecords = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kMeasuredBlock = 64;

struct CaptureHeader {
    char tag[4];
    uint16_t numCtxComponents;
    uint16_t numComponents;
    uint32_t reserved0;
    uint32_t reserved1;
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

// CityHash64 of the packed entity identifiers; 0 for none, which the hash itself refuses.
uint64_t HashEntities(const Storage& storage) {
    if (storage.size() == 0) return 0;
    return Typlex::CityHash64(reinterpret_cast<const char*>(storage.data()), storage.size() * sizeof(entt::entity));
}

// Value `i` of a storage whose page table is `pages`.
void* ValueAt(void* pages, uint64_t i, uint64_t size) {
    return static_cast<char*>(static_cast<void**>(pages)[i / kPageSize]) + (i % kPageSize) * size;
}

// Aligned bytes for one raw value read aside.
class AsideValue {
public:
    explicit AsideValue(const Typlex::TypeInfo& type)
        : _align(std::max<uint64_t>(type.alignment, alignof(std::max_align_t))),
          _bytes(static_cast<unsigned char*>(::operator new(std::max<uint64_t>(type.sizeInBytes, 1),
                                                             std::align_val_t(_align)))) {}
    ~AsideValue() { ::operator delete(_bytes, std::align_val_t(_align)); }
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
    ~Temporaries() {
        for (auto [type, object] : _objects) type->Delete(object);
    }
    void* New(const Typlex::TypeInfo& type) {
        void* object = type.New();
        if (object != nullptr) _objects.emplace_back(&type, object);
        return object;
    }

private:
    std::vector<std::pair<const Typlex::TypeInfo*, void*>> _objects;
};

struct CCaptureCallbacks {
    DynamicArray<std::function<void(entt::registry&)>> callbacks;
};

void SetError(Error& error, const char* message) { error.SetFirstError(message, __FILE__, __LINE__); }

// Appends `count` values of `type`: through its byte plan straight into the array when the plan
// covers the type, else raw bytes (padding zeroed) when plain-copyable, else value by value
// through the byte form.
void AppendValues(DynamicArray<uint8_t>& out, DynamicArrayStreamWriter& writer, const Typlex::TypeInfo& type,
                  const void* values, uint64_t count, Error& error) {
    if (!error.IsOK()) return;
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    if (plan.IsComplete()) {
        // measured and written a block at a time: the second walk over a block finds it in cache
        for (uint64_t first = 0; first < count; first += kMeasuredBlock) {
            const void* block = static_cast<const char*>(values) + first * type.sizeInBytes;
            const uint64_t numValues = std::min(kMeasuredBlock, count - first);
            const uint64_t numBytes = plan.MeasureBytes(block, numValues);
            const size_t at = out.size();
            out.resize_noinit(at + numBytes);
            plan.WriteBytes(block, numValues, out.data() + at);
        }
        return;
    }
    bool written = true;
    if (type.IsMemCopySafe()) {
        written = Typlex::WriteRawBlock(writer, type, values, count);
    } else {
        for (uint64_t i = 0; i < count && written; ++i)
            written = type.SerializeToBytesInner(static_cast<const char*>(values) + i * type.sizeInBytes, writer);
    }
    if (!written) SetError(error, "Failed to serialize component data");
}

// Writes the header of the record begun at `headerAt`, or fails when its data is too large.
void FinishRecord(DynamicArrayStreamWriter& writer, uint64_t headerAt, ComponentHeader header, Error& error) {
    const uint64_t dataSize = writer.GetPosition() - headerAt - sizeof(ComponentHeader);
    if (dataSize > std::numeric_limits<uint32_t>::max())
        SetError(error, "Data size too large for the current binary format");
    if (!error.IsOK()) return;
    header.dataSize = static_cast<uint32_t>(dataSize);
    writer.WriteAt(headerAt, &header, sizeof(header), error);
}

bool IsExcluded(const Typlex::TypeInfo& type, Span<const Typlex::TypeId> excluded) {
    return std::any_of(excluded.begin(), excluded.end(), [&](Typlex::TypeId id) { return type.HasAttribute(id); });
}

// One record of a blob that passed every check, with where its data lies and, for types that are
// not plain-copyable, the values already read.
struct CheckedRecord {
    const ecs::ComponentTypeInfo* info;
    void* destination;  // context value, or the storage's page table
    uint64_t dataOffset;
    uint64_t dataSize;
    uint64_t numValues;
    bool planned;  // read through the type's byte plan, not from `values`
    std::vector<void*> values;
};

// Checks the values of one record and reads those that its type's byte plan does not cover into
// temporaries.
void CheckValues(SpanStreamReader& reader, Span<const uint8_t> blob, const Typlex::TypeInfo& type, uint32_t dataSize,
                 uint64_t numValues, Temporaries& temporaries, CheckedRecord& record, Error& error) {
    const uint64_t start = reader.GetPosition();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    if (plan.IsComplete()) {
        if (type.IsMemCopySafe() && numValues * type.sizeInBytes != dataSize)
            return SetError(error, "Data size mismatch");
        if (reader.GetNumBytesRemaining() < dataSize) return SetError(error, "End of stream");
        if (!plan.CheckBytes(blob.data() + start, dataSize, numValues))
            return SetError(error, "Failed to deserialize component data");
        record.planned = true;
        reader.Skip(dataSize, error);
        return;
    }
    if (type.IsMemCopySafe()) {
        if (numValues * type.sizeInBytes != dataSize) return SetError(error, "Data size mismatch");
        if (reader.GetNumBytesRemaining() < dataSize) return SetError(error, "End of stream");
        if (type.ChecksRawCopies()) {
            AsideValue aside(type);
            for (uint64_t i = 0; i < numValues && error.IsOK(); ++i) {
                reader.Read(aside.Get(), type.sizeInBytes, error);
                if (error.IsOK() && !type.IsValidRawCopy(aside.Get()))
                    SetError(error, "Failed to deserialize component data");
            }
        } else {
            reader.Skip(dataSize, error);
        }
        return;
    }
    record.values.reserve(numValues);
    for (uint64_t i = 0; i < numValues && error.IsOK(); ++i) {
        void* value = temporaries.New(type);
        if (value == nullptr || !type.DeserializeFromBytesInner(reader, value))
            return SetError(error, "Failed to deserialize component data");
        if (reader.GetPosition() - start > dataSize) return SetError(error, "Data size mismatch");
        record.values.push_back(value);
    }
    if (error.IsOK() && reader.GetPosition() - start != dataSize) SetError(error, "Data size mismatch");
}

// Writes a checked record; false when an array or matrix refused its size.
bool WriteRecord(const CheckedRecord& record, Span<const uint8_t> blob, bool isContext) {
    const Typlex::TypeInfo& type = *record.info->reflectionInfo;
    const uint64_t size = type.sizeInBytes;
    if (record.planned) {
        const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
        const uint8_t* at = blob.data() + record.dataOffset;
        const uint8_t* end = at + record.dataSize;
        for (uint64_t first = 0; first < record.numValues && at != nullptr; first += kPageSize) {
            void* target = isContext ? record.destination : ValueAt(record.destination, first, size);
            at = plan.ReadBytes(at, uint64_t(end - at), target, std::min(kPageSize, record.numValues - first));
        }
        return at != nullptr;
    }
    for (uint64_t i = 0; i < record.numValues; ++i) {
        void* target = isContext ? record.destination : ValueAt(record.destination, i, size);
        if (type.IsMemCopySafe())
            std::memcpy(target, blob.data() + record.dataOffset + i * size, size);
        else
            type.SetInner(record.values[i], target);
    }
    return true;
}

// A value's bytes with its padding zeroed, for comparing plain-copyable values.
std::vector<unsigned char> CleanBytes(const Typlex::TypeInfo& type, const unsigned char* raw) {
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
    const uint64_t startA = readerA.GetPosition();
    const uint64_t startB = readerB.GetPosition();
    picojson::value jsonA;
    picojson::value jsonB;
    const bool representableA = ReadAsJson(type, readerA, jsonA);
    const bool representableB = ReadAsJson(type, readerB, jsonB);
    if (representableA && representableB) return jsonA == jsonB;
    const uint64_t sizeA = readerA.GetPosition() - startA;
    return sizeA == readerB.GetPosition() - startB && std::memcmp(a.data() + startA, b.data() + startB, sizeA) == 0;
}

}  // namespace

void CaptureState(entt::registry& registry, DynamicArray<uint8_t>& out, Error& error) {
    if (!error.IsOK()) return;
    DynamicArrayStreamWriter writer(out);
    const uint64_t start = writer.GetPosition();
    const CaptureHeader blank{{'t', 'c', 'a', 'p'}, 0, 0, 0, 0, 0};
    writer.Write(&blank, sizeof(blank), error);
    uint64_t numCtx = 0;
    uint64_t numComponents = 0;

    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureStateCtx::GetTypeInfo()->typeId,
                                          [&](const ecs::ComponentTypeInfo& info) {
                                              if (!error.IsOK()) return;
                                              const void* value = info.tryCtx(registry);
                                              if (value == nullptr) return;
                                              const uint64_t headerAt = writer.GetPosition();
                                              const ComponentHeader header{info.reflectionInfo->typeId, 0, 0, 0};
                                              writer.Write(&header, sizeof(header), error);
                                              AppendValues(out, writer, *info.reflectionInfo, value, 1, error);
                                              FinishRecord(writer, headerAt, header, error);
                                              ++numCtx;
                                          });

    const Typlex::TypeId captureStateId = attribute::CaptureState::GetTypeInfo()->typeId;
    ecs::EnumerateComponentsWithAttribute(registry, captureStateId, [&](const ecs::ComponentTypeInfo& info) {
        if (!error.IsOK() || !info.getPackedData || !details::IsCapturedNow(registry, info)) return;
        Storage& storage = info.getStorage(registry);
        void* pages = info.getPackedData(storage);
        const uint64_t count = storage.size();
        const Typlex::TypeInfo& type = *info.reflectionInfo;
        const uint64_t headerAt = writer.GetPosition();
        const ComponentHeader header{type.typeId, HashEntities(storage), 0, static_cast<uint32_t>(count)};
        writer.Write(&header, sizeof(header), error);
        for (uint64_t first = 0; first < count && error.IsOK(); first += kPageSize)
            AppendValues(out, writer, type, ValueAt(pages, first, type.sizeInBytes), std::min(kPageSize, count - first),
                         error);
        FinishRecord(writer, headerAt, header, error);
        ++numComponents;
    });

    if (error.IsOK() && (numCtx > kMaxRecords || numComponents > kMaxRecords))
        SetError(error, "Too many captured types for the current binary format");
    if (!error.IsOK()) return;
    writer.Write(kEndTag, sizeof(kEndTag), error);
    const CaptureHeader header{{'t', 'c', 'a', 'p'},
                               static_cast<uint16_t>(numCtx),
                               static_cast<uint16_t>(numComponents),
                               0,
                               0,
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
    CaptureHeader header{};
    reader.Read(&header, sizeof(header), error);
    if (!error.IsOK()) return;
    if (std::memcmp(header.tag, kHeaderTag, sizeof(kHeaderTag)) != 0)
        return SetError(error, "Invalid capture data header");

    // Every record is checked, and values that are not plain-copyable are read aside, before
    // anything in the registry changes.
    Temporaries temporaries;
    std::vector<CheckedRecord> contextRecords;
    std::vector<CheckedRecord> componentRecords;
    const uint64_t numRecords = uint64_t{header.numCtxComponents} + header.numComponents;
    for (uint64_t r = 0; r < numRecords && error.IsOK(); ++r) {
        const bool isContext = r < header.numCtxComponents;
        ComponentHeader record{};
        reader.Read(&record, sizeof(record), error);
        if (!error.IsOK()) return;
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{record.typeId});
        if (info == nullptr || info->reflectionInfo == nullptr) return SetError(error, "Unknown component type");
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        if (IsExcluded(type, excludedAttributes)) {
            reader.Skip(record.dataSize, error);
            continue;
        }
        CheckedRecord checked{info, nullptr, reader.GetPosition(), record.dataSize, 1, false, {}};
        if (isContext) {
            checked.destination = info->tryCtx(registry);
            if (checked.destination == nullptr)
                return SetError(error,
                                "Unable to restore state because the composition of the scene context has changed");
        } else {
            if (!info->getPackedData) return SetError(error, "Data size mismatch");
            Storage& storage = info->getStorage(registry);
            checked.destination = info->getPackedData(storage);
            checked.numValues = record.numEntities;
            if (storage.size() != record.numEntities)
                return SetError(error, "Unable to restore state because the number of entities has changed.");
            if (HashEntities(storage) != record.entitiesHash)
                return SetError(error, "Unable to restore state because the composition of the scene has changed.");
        }
        CheckValues(reader, blob, type, record.dataSize, checked.numValues, temporaries, checked, error);
        (isContext ? contextRecords : componentRecords).push_back(std::move(checked));
    }
    if (!error.IsOK()) return;
    char endTag[4];
    reader.Read(endTag, sizeof(endTag), error);
    if (!error.IsOK()) return;
    if (std::memcmp(endTag, kEndTag, sizeof(kEndTag)) != 0)
        return SetError(error, "Capture data is malformed. Expected footer tag at the end.");
    if (reader.GetPosition() - sizeof(CaptureHeader) != header.dataSize)
        return SetError(error, "Capture data is malformed. Incorrect number of bytes processed.");

    bool written = true;
    for (const CheckedRecord& record : contextRecords) written = WriteRecord(record, blob, true) && written;
    for (const CheckedRecord& record : componentRecords) written = WriteRecord(record, blob, false) && written;
    if (!written) return SetError(error, "Failed to deserialize component data");
    if (auto* callbacks = registry.ctx().find<CCaptureCallbacks>())
        for (const auto& callback : callbacks->callbacks) callback(registry);
}

bool IsEqualState(const entt::registry& registry, Span<const uint8_t> a, Span<const uint8_t> b) {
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
    if (headerA.numCtxComponents != headerB.numCtxComponents || headerA.numComponents != headerB.numComponents ||
        headerA.reserved0 != headerB.reserved0 || headerA.dataSize != headerB.dataSize)
        return false;
    const uint64_t numRecords = uint64_t{headerA.numCtxComponents} + headerA.numComponents;
    for (uint64_t r = 0; r < numRecords; ++r) {
        ComponentHeader recordA{};
        ComponentHeader recordB{};
        readerA.Read(&recordA, sizeof(recordA), error);
        readerB.Read(&recordB, sizeof(recordB), error);
        TAVIK_ASSERT(error.IsOK(), "%s", error.IsOK() ? "" : error.message);
        if (!error.IsOK()) return false;
        if (std::memcmp(&recordA, &recordB, sizeof(recordA)) != 0) return false;
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{recordA.typeId});
        TAVIK_ASSERT(info != nullptr && info->reflectionInfo != nullptr, "Unknown component type");
        if (info == nullptr || info->reflectionInfo == nullptr) return false;
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        const uint64_t startA = readerA.GetPosition();
        const uint64_t startB = readerB.GetPosition();
        const uint64_t numValues = r < headerA.numCtxComponents ? 1 : recordA.numEntities;
        if (type.IsMemCopySafe()) {
            if (numValues * type.sizeInBytes != recordA.dataSize || readerA.GetNumBytesRemaining() < recordA.dataSize)
                return false;
            for (uint64_t i = 0; i < numValues; ++i) {
                const uint64_t offset = i * type.sizeInBytes;
                if (CleanBytes(type, a.data() + startA + offset) != CleanBytes(type, b.data() + startB + offset))
                    return false;
            }
            readerA.Skip(recordA.dataSize, error);
            readerB.Skip(recordB.dataSize, error);
        } else {
            for (uint64_t i = 0; i < numValues; ++i)
                if (!EqualValues(type, a, readerA, b, readerB)) return false;
        }
        const bool consumed = readerA.GetPosition() - startA == recordA.dataSize &&
                              readerB.GetPosition() - startB == recordB.dataSize;
        TAVIK_ASSERT(consumed, "Data size mismatch");
        if (!consumed) return false;
    }
    char endA[4];
    char endB[4];
    readerA.Read(endA, 4, error);
    readerB.Read(endB, 4, error);
    const bool ended = error.IsOK() && std::memcmp(endA, kEndTag, 4) == 0 && std::memcmp(endB, kEndTag, 4) == 0;
    TAVIK_ASSERT(ended, "Capture data is malformed. Expected footer tag at the end.");
    return ended;
}

void InitializeOnce(entt::registry& registry) { ecs::RegisterComponent<CCaptureCallbacks>(registry); }

namespace details {

bool IsCapturedNow(entt::registry& registry, const ecs::ComponentTypeInfo& info) {
    if (info.getStorage(registry).size() == 0) return false;
    const auto* attribute = static_cast<const attribute::CaptureState*>(
        info.reflectionInfo->GetAttribute(attribute::CaptureState::GetTypeInfo()->typeId));
    if (attribute == nullptr || attribute->requiredComponent == 0) return true;
    const ecs::ComponentTypeInfo* required = ecs::TryGetComponentTypeInfo(registry, attribute->requiredComponent);
    return required != nullptr && required->getStorage(registry).size() != 0;
}

void RegisterPostRestoreCallback(entt::registry& registry, std::function<void(entt::registry&)> callback) {
    TAVIK_ASSERT(!!callback, "Invalid function");
    if (!callback) return;
    auto* callbacks = registry.ctx().find<CCaptureCallbacks>();
    if (callbacks == nullptr) callbacks = &registry.ctx().emplace<CCaptureCallbacks>();
    callbacks->callbacks.emplace_back(std::move(callback));
}

}  // namespace details

}  // namespace tavik::capture
