// Capture and restore page by page over the threads of the calling thread's scheduler: a scene's
// state is a few large storages, read and written at memory speed only by several cores at once.
#include <capture/tavik_capture.h>
#include <capture/tavik_capture_records.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/task_scheduler.h>

#include <typlex/byte_plan.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tavik::capture::records {

namespace {

// A captured component type: its values are written page by page through its byte plan, or were
// written ahead into `aside` when the plan does not cover the type.
struct CapturedType {
    const ecs::ComponentTypeInfo* info = nullptr;
    const Typlex::BytePlan* plan = nullptr;
    const Storage* storage = nullptr;
    void* pages = nullptr;
    uint64_t count = 0;
    uint64_t hash = 0;
    uint64_t headerAt = 0;
    uint64_t dataSize = 0;
    uint64_t valueBytes = 0;  // of the first value, as all take when their counts are equal
    DynamicArray<uint8_t> aside;
};

// A page of a planned type, with the bytes its values take and where they go.
struct CapturedPage {
    uint32_t type;
    uint64_t first;  // its first value
    uint64_t numBytes = 0;
    uint64_t at = 0;
};

uint64_t NumValuesOf(const CapturedType& type, const CapturedPage& page) {
    return std::min(kPageSize, type.count - page.first);
}

const void* ValuesOf(const CapturedType& type, const CapturedPage& page) {
    return ValueAt(type.pages, page.first, type.info->reflectionInfo->sizeInBytes);
}

}  // namespace

bool HasOtherThreads() {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    return scheduler != nullptr && scheduler->GetNumOtherThreads() > 0;
}

void AppendComponentsInParallel(entt::registry& registry, DynamicArray<uint8_t>& out, uint64_t& numComponents,
                                Error& error) {
    std::vector<CapturedType> types;
    const auto addType = [&](const ecs::ComponentTypeInfo& info) {
        if (!error.IsOK() || !info.getPackedData || !details::IsCapturedNow(registry, info)) return;
        CapturedType& captured = types.emplace_back();
        Storage& storage = info.getStorage(registry);
        captured.info = &info;
        captured.storage = &storage;
        captured.pages = info.getPackedData(storage);
        captured.count = storage.size();
        const Typlex::BytePlan& plan = Typlex::BytePlan::Of(*info.reflectionInfo);
        if (plan.IsComplete()) {
            captured.plan = &plan;
            return;
        }
        DynamicArrayStreamWriter writer(captured.aside);
        const uint64_t size = info.reflectionInfo->sizeInBytes;
        for (uint64_t first = 0; first < captured.count && error.IsOK(); first += kPageSize)
            AppendValues(captured.aside, writer, *info.reflectionInfo, ValueAt(captured.pages, first, size),
                         std::min(kPageSize, captured.count - first), error);
    };
    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeInfo()->typeId, addType);
    if (!error.IsOK()) return;
    std::vector<CapturedPage> pages;
    for (size_t t = 0; t < types.size(); ++t)
        if (types[t].plan)
            for (uint64_t first = 0; first < types[t].count; first += kPageSize) pages.push_back({uint32_t(t), first});

    // Each page is written by one task at the offset where the bytes of the type's first value put
    // it when all values take as many (equal counts, mostly), without measuring it. A page whose
    // values take other bytes is measured, and then every page is written again where the measures
    // put it.
    for (CapturedType& type : types)
        if (type.plan) type.valueBytes = type.plan->MeasureBytes(ValueAt(type.pages, 0, 0), 1);
    const auto layOut = [&](bool asMeasured) {
        uint64_t at = out.size();
        size_t p = 0;
        for (size_t t = 0; t < types.size(); ++t) {
            CapturedType& type = types[t];
            type.headerAt = at;
            at += sizeof(ComponentHeader);
            const uint64_t start = at;
            for (; p < pages.size() && pages[p].type == t; ++p) {
                pages[p].at = at;
                at += asMeasured ? pages[p].numBytes : type.valueBytes * NumValuesOf(type, pages[p]);
            }
            if (!type.plan) at += type.aside.size();
            type.dataSize = at - start;
        }
        return at;
    };
    const auto writeAside = [&](const CapturedType& type) {
        if (!type.plan && !type.aside.empty())
            std::memcpy(out.data() + type.headerAt + sizeof(ComponentHeader), type.aside.data(), type.aside.size());
    };
    const int numTypes = isize(types);
    const uint64_t start = out.size();
    out.resize_noinit(layOut(false));
    std::atomic<bool> otherSizes{false};
    std::vector<const Storage*> storages;
    for (const CapturedType& type : types) storages.push_back(type.storage);
    ParallelEntityHashes hashes(std::move(storages));
    // the hashes of the entity lists beside the pages
    ParallelForN("CaptureWrite", numTypes + isize(pages), 1, [&](int i) {
        if (i < numTypes) {
            hashes.Hash(size_t(i));
            writeAside(types[size_t(i)]);
            return;
        }
        CapturedPage& page = pages[size_t(i - numTypes)];
        const CapturedType& type = types[page.type];
        const uint64_t numValues = NumValuesOf(type, page);
        const void* values = ValuesOf(type, page);
        // written without a measure where the values take the bytes of the type's first value
        if (type.plan->WriteBytesOfSize(values, numValues, type.valueBytes, out.data() + page.at)) {
            page.numBytes = type.valueBytes * numValues;
            return;
        }
        otherSizes.store(true);
        page.numBytes = type.plan->MeasureBytes(values, numValues);
    });
    const std::vector<uint64_t>& listHashes = hashes.Finish();
    for (size_t t = 0; t < types.size(); ++t) types[t].hash = listHashes[t];
    if (otherSizes.load()) {
        out.resize_noinit(start);
        out.resize_noinit(layOut(true));
        ParallelForN("CaptureRewrite", numTypes + isize(pages), 1, [&](int i) {
            if (i < numTypes) return writeAside(types[size_t(i)]);
            const CapturedPage& page = pages[size_t(i - numTypes)];
            const CapturedType& type = types[page.type];
            [[maybe_unused]] const uint8_t* end =
                type.plan->WriteBytes(ValuesOf(type, page), NumValuesOf(type, page), out.data() + page.at);
            TAVIK_ASSERT(end == out.data() + page.at + page.numBytes, "A page wrote other bytes than it measured");
        });
    }
    for (const CapturedType& type : types) {
        if (type.dataSize > kMaxDataSize) return SetError(error, "Data size too large for the current binary format");
        const ComponentHeader header{type.info->reflectionInfo->typeId, type.hash, uint32_t(type.dataSize),
                                     uint32_t(type.count)};
        std::memcpy(out.data() + type.headerAt, &header, sizeof(header));
    }
    numComponents = types.size();
}

std::vector<Refusal> CheckInParallel(std::vector<CheckedRecord>& records, Span<const uint8_t> blob) {
    // A record whose values all take the same bytes (equal counts, mostly) has its pages where
    // that size puts them: they are checked over the threads each from there, and the check holds
    // when each page ends where the next begins, so that every page was checked from its true
    // start. Other records, and records whose pages do not meet so, are checked page after page.
    struct Page {
        uint32_t record;
        uint32_t page;
        uint64_t end = 0;  // offset of the end of its checked bytes; 0 when refused
    };
    std::vector<Page> pages;
    std::vector<uint32_t> sequential;
    std::vector<Refusal> refusals(records.size(), Refusal::None);
    std::vector<uint8_t> refused(records.size(), 0);
    std::vector<const Storage*> storages;
    for (const CheckedRecord& record : records) storages.push_back(record.storage);
    ParallelEntityHashes hashes(std::move(storages));
    for (size_t r = 0; r < records.size(); ++r) {
        CheckedRecord& record = records[r];
        if (!record.plan || record.checkedBySize) continue;
        if (record.numValues == 0 || record.dataSize % record.numValues != 0) {
            sequential.push_back(uint32_t(r));
            continue;
        }
        const uint64_t pageBytes = record.dataSize / record.numValues * kPageSize;
        for (uint64_t first = 0, p = 0; first < record.numValues; first += kPageSize, ++p) {
            record.pages.push_back({record.dataOffset + p * pageBytes, 0});
            pages.push_back({uint32_t(r), uint32_t(p)});
        }
    }
    // the hashes of the entity lists beside the pages, as the capture makes them
    const int numRecords = isize(records);
    const int numPages = isize(pages);
    ParallelForN("RestoreCheck", numRecords + numPages + isize(sequential), 1, [&](int i) {
        if (i < numRecords) return hashes.Hash(size_t(i));
        i -= numRecords;
        if (i >= numPages) {
            const uint32_t r = sequential[size_t(i - numPages)];
            refused[r] = !CheckPlannedValues(records[r], blob);
            return;
        }
        Page& page = pages[size_t(i)];
        CheckedRecord& record = records[page.record];
        CheckedPage& checked = record.pages[page.page];
        const uint64_t first = uint64_t(page.page) * kPageSize;
        const uint8_t* end = record.plan->CheckObjects(
            blob.data() + checked.offset, record.dataOffset + record.dataSize - checked.offset,
            std::min(kPageSize, record.numValues - first), &checked.uniformBlocks);
        page.end = end ? uint64_t(end - blob.data()) : 0;
    });
    for (size_t p = 0; p < pages.size(); ++p) {
        CheckedRecord& record = records[pages[p].record];
        const size_t next = size_t(pages[p].page) + 1;
        const uint64_t nextBegin =
            next < record.pages.size() ? record.pages[next].offset : record.dataOffset + record.dataSize;
        if (pages[p].end == nextBegin) continue;
        // the record's pages did not meet: its own walk decides, and finds its pages
        const uint32_t r = pages[p].record;
        refused[r] = !CheckPlannedValues(record, blob);
        while (p + 1 < pages.size() && pages[p + 1].record == r) ++p;
    }
    // within a record the entities are checked before the values, as on one thread
    const std::vector<uint64_t>& listHashes = hashes.Finish();
    for (size_t r = 0; r < records.size(); ++r)
        refusals[r] = records[r].storage != nullptr && listHashes[r] != records[r].entitiesHash ? Refusal::Entities
                      : refused[r]                            ? Refusal::Values
                                                              : Refusal::None;
    return refusals;
}

bool WriteComponentsInParallel(const std::vector<CheckedRecord>& records, Span<const uint8_t> blob) {
    struct Page {
        uint32_t record;
        uint32_t page;
    };
    std::vector<Page> pages;
    bool written = true;
    for (size_t r = 0; r < records.size(); ++r) {
        if (!records[r].plan) {
            written = WriteRecord(records[r], blob, false) && written;
            continue;
        }
        for (size_t p = 0; p < records[r].pages.size(); ++p) pages.push_back({uint32_t(r), uint32_t(p)});
    }
    std::atomic<bool> refused{false};
    ParallelForN("RestoreWrite", isize(pages), 1, [&](int i) {
        const CheckedRecord& record = records[pages[size_t(i)].record];
        const size_t p = pages[size_t(i)].page;
        const CheckedPage& page = record.pages[p];
        const uint64_t end =
            p + 1 < record.pages.size() ? record.pages[p + 1].offset : record.dataOffset + record.dataSize;
        const uint64_t first = uint64_t(p) * kPageSize;
        void* target = ValueAt(record.destination, first, record.info->reflectionInfo->sizeInBytes);
        if (!record.plan->ReadBytes(blob.data() + page.offset, end - page.offset, target,
                                    std::min(kPageSize, record.numValues - first), page.uniformBlocks))
            refused.store(true);
    });
    return written && !refused.load();
}

}  // namespace tavik::capture::records
