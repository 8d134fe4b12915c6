/*
 * Hashes the entity lists of component storages and turns component values into blob bytes and
 * back. Both directions pick one of three forms by the value's type: its byte plan, a raw copy, or
 * its own serializer. A restore takes two steps over the same record: the check reads the blob,
 * touches no destination and leaves in the record what the write needs, and the write then relies
 * on it. List hashes are kept on the storages, so that sequential and threaded hashing share them.
 */
#include <capture/tavik_capture_records.h>

#include <typlex/city_hash.h>
#include <typlex/raw_padding.h>
#include <typlex/stream.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace tavik::capture::records {

void SetError(Error& error, const char* message) { error.SetFirstError(message, __FILE__, __LINE__); }

// An empty list gives 0 without asking the storage. Otherwise the packed entities are hashed in
// their order, so order counts as well as membership.
uint64_t HashEntities(const Storage& storage) {
    if (storage.size() == 0) return 0;
    uint64_t hash = 0;
    if (storage.find_list_hash(hash)) return hash;
    hash = Typlex::CityHash64(reinterpret_cast<const char*>(storage.data()), storage.size() * sizeof(entt::entity));
    storage.keep_list_hash(hash);
    return hash;
}

// The hash of a prefix is not kept on the storage, where it would pass for that of the whole list.
// `count` must not exceed the storage's size.
uint64_t HashFirstEntities(const Storage& storage, uint64_t count) {
    if (count == 0) return 0;
    return Typlex::CityHash64(reinterpret_cast<const char*>(storage.data()), count * sizeof(entt::entity));
}

bool SameEntities(const Storage& a, const Storage& b) {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(entt::entity)) == 0);
}

// A list without a kept hash is first compared with those seen before: of lists A, B and a copy of
// A, the third costs comparisons but no hashing. Pointers to the storages are held, so they must
// stay in place and unchanged while this object is in use.
uint64_t EntityHashes::Of(const Storage& storage) {
    if (storage.size() == 0) return 0;
    uint64_t hash = 0;
    if (storage.find_list_hash(hash)) {
        _hashed.emplace_back(&storage, hash);
        return hash;
    }
    for (const auto& [hashed, known] : _hashed)
        if (SameEntities(*hashed, storage)) {
            storage.keep_list_hash(known);
            return known;
        }
    hash = HashEntities(storage);
    _hashed.emplace_back(&storage, hash);
    return hash;
}

ParallelEntityHashes::ParallelEntityHashes(std::vector<const Storage*> storages)
    : _storages(std::move(storages)), _hashes(_storages.size(), 0), _sameAsFirst(_storages.size(), 0) {}

// Tasks may run this side by side with a different index each, as a call writes only the slots of
// its own index. A null storage keeps hash 0.
void ParallelEntityHashes::Hash(size_t i) {
    if (_storages[i] == nullptr) return;
    if (_storages[i]->size() != 0 && _storages[i]->find_list_hash(_hashes[i])) return;
    // The first list's hash may still be in the making on another thread, so an equal list only
    // leaves a mark, which Finish resolves.
    if (i > 0 && _storages[0] != nullptr && SameEntities(*_storages[i], *_storages[0]))
        _sameAsFirst[i] = 1;
    else
        _hashes[i] = HashEntities(*_storages[i]);
}

// To be called once all Hash calls have returned, since it reads slot 0 and the marks.
const std::vector<uint64_t>& ParallelEntityHashes::Finish() {
    for (size_t i = 0; i < _hashes.size(); ++i)
        if (_sameAsFirst[i]) {
            _hashes[i] = _hashes[0];
            _storages[i]->keep_list_hash(_hashes[0]);
        }
    return _hashes;
}

// Raw memory for one value, with no object constructed in it, so the destructor only frees bytes.
// Operator delete must get the same alignment as operator new.
AsideValue::AsideValue(const Typlex::TypeInfo& type)
    : _align(std::max<uint64_t>(type.alignment, alignof(std::max_align_t))),
      _bytes(static_cast<unsigned char*>(::operator new(std::max<uint64_t>(type.sizeInBytes, 1), std::align_val_t(_align)))) {}

AsideValue::~AsideValue() { ::operator delete(_bytes, std::align_val_t(_align)); }

// Records filled by CheckValues point at these objects, so their owner must outlive the write.
Temporaries::~Temporaries() {
    for (auto [type, object] : _objects) type->Delete(object);
}

void* Temporaries::New(const Typlex::TypeInfo& type) {
    void* object = type.New();
    if (object != nullptr) _objects.emplace_back(&type, object);
    return object;
}

// `writer` must append to `out` itself: planned types write into the array directly, the others
// through the writer. Bytes appended before a failure are not taken back.
void AppendValues(DynamicArray<uint8_t>& out, DynamicArrayStreamWriter& writer, const Typlex::TypeInfo& type,
                  const void* values, uint64_t count, Error& error) {
    if (!error.IsOK()) return;
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    if (plan.IsComplete()) {
        // most values take the bytes of the first (equal counts): written so without a walk that
        // measures them, and only when one takes others, measured and written a block at a time
        const size_t start = out.size();
        const uint64_t valueBytes = count ? plan.MeasureBytes(values, 1) : 0;
        // If the first value takes 12 bytes and `count` is 5, 60 bytes are added for the plan to
        // fill. The limit keeps a large first value from being multiplied by the count.
        if (valueBytes <= kLargestGuessedValueBytes) {
            out.resize_noinit(start + valueBytes * count);
            if (plan.WriteBytesOfSize(values, count, valueBytes, out.data() + start)) return;
            out.resize_noinit(start);
        }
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

// The record's dataOffset, dataSize and numValues must be set beforehand: the planned path works
// from them, not from the reader's position.
void CheckValues(SpanStreamReader& reader, Span<const uint8_t> blob, const Typlex::TypeInfo& type, uint32_t dataSize,
                 uint64_t numValues, Temporaries& temporaries, CheckedRecord& record, bool deferPlanned, Error& error) {
    const uint64_t start = reader.GetPosition();
    const Typlex::BytePlan& plan = Typlex::BytePlan::Of(type);
    if (plan.IsComplete()) {
        if (type.IsMemCopySafe() && numValues * type.sizeInBytes != dataSize)
            return SetError(error, "Data size mismatch");
        if (reader.GetNumBytesRemaining() < dataSize) return SetError(error, "End of stream");
        // values that any bytes of their size make are checked by the record's size: they are then
        // read once, by the write
        if (const uint64_t objectBytes = plan.UncheckedObjectBytes()) {
            // At 12 bytes an object, 100 values need a dataSize of exactly 1200, and page offsets
            // follow by multiplication.
            if (numValues * objectBytes != dataSize) return SetError(error, "Failed to deserialize component data");
            record.checkedBySize = true;
            for (uint64_t first = 0; first < numValues; first += kPageSize)
                record.pages.push_back({record.dataOffset + first * objectBytes, 0});
        }
        record.plan = &plan;
        // A deferred record leaves here unchecked and without pages. CheckInParallel has to fill
        // them before the write, which goes by the pages alone.
        if (!record.checkedBySize && !deferPlanned && !CheckPlannedValues(record, blob))
            return SetError(error, "Failed to deserialize component data");
        reader.Skip(dataSize, error);
        return;
    }
    if (type.IsMemCopySafe()) {
        if (numValues * type.sizeInBytes != dataSize) return SetError(error, "Data size mismatch");
        if (reader.GetNumBytesRemaining() < dataSize) return SetError(error, "End of stream");
        if (type.ChecksRawCopies()) {
            // A value may lie at any address in the blob, so it is copied to aligned memory before
            // the type inspects it.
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
        // With dataSize 20 and values ending at 8, 16 and 24, the third is refused here. The test
        // after the loop refuses values that end short, at 16 say.
        if (reader.GetPosition() - start > dataSize) return SetError(error, "Data size mismatch");
        record.values.push_back(value);
    }
    if (error.IsOK() && reader.GetPosition() - start != dataSize) SetError(error, "Data size mismatch");
}

// Each page starts where the one before ended, so values of differing sizes work too. Offsets
// worked out earlier from an equal size are replaced.
bool CheckPlannedValues(CheckedRecord& record, Span<const uint8_t> blob) {
    const uint8_t* at = blob.data() + record.dataOffset;
    const uint8_t* end = at + record.dataSize;
    record.pages.clear();
    for (uint64_t first = 0; first < record.numValues; first += kPageSize) {
        CheckedPage& page = record.pages.emplace_back(CheckedPage{uint64_t(at - blob.data()), 0});
        at = record.plan->CheckObjects(at, uint64_t(end - at), std::min(kPageSize, record.numValues - first),
                                       &page.uniformBlocks);
        if (at == nullptr) return false;
    }
    // Left-over bytes refuse the record; without values only a dataSize of 0 passes.
    return at == end;
}

// A context record's destination is the object itself rather than a storage's pages, so no value
// index is applied to it.
bool WriteRecord(const CheckedRecord& record, Span<const uint8_t> blob, bool isContext) {
    const Typlex::TypeInfo& type = *record.info->reflectionInfo;
    const uint64_t size = type.sizeInBytes;
    if (record.plan) {
        const uint8_t* at = blob.data() + record.dataOffset;
        const uint8_t* end = at + record.dataSize;
        for (size_t p = 0; p < record.pages.size() && at != nullptr; ++p) {
            const uint64_t first = p * kPageSize;
            void* target = isContext ? record.destination : ValueAt(record.destination, first, size);
            at = record.plan->ReadBytes(at, uint64_t(end - at), target, std::min(kPageSize, record.numValues - first),
                                        record.pages[p].uniformBlocks);
        }
        // Null means the plan refused a page; the pages before it stay written.
        return at != nullptr;
    }
    for (uint64_t i = 0; i < record.numValues; ++i) {
        void* target = isContext ? record.destination : ValueAt(record.destination, i, size);
        // Raw values come straight from the blob, as the check leaves no objects for them in the
        // record.
        if (type.IsMemCopySafe())
            std::memcpy(target, blob.data() + record.dataOffset + i * size, size);
        else
            type.SetInner(record.values[i], target);
    }
    return true;
}

}  // namespace tavik::capture::records
