/*
 * Gathers a step's named arrays into a record and later writes them out through a GroupWriter. The
 * recording functions store typed values as raw bytes with a shape and a type number, and
 * WriteRecordingData uses that number to view the bytes as typed values again. Keys carry the
 * structure: "dataset/attribute" ties an attribute to its dataset. The sorted map puts a dataset
 * ahead of its attributes, which the second writing pass depends on.
 */
#include <world/tavik_recording_data.h>

#include <world/recording_params_reflection.h>
#include <ecs/tavik_ecs_register_component.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/group_rw.h>

#include <cstring>
#include <type_traits>

namespace tavik {

namespace {

// Every type other than float gets 2, so T must be float or a 4-byte integer. Three doubles, for
// example, would be stored as 24 bytes under type 2, while WriteRecordingData expects 4 * 3 = 12.
template <typename T>
constexpr int32_t kValueType = std::is_same_v<T, float> ? 1 : 2;

// The entry of `key`, made when missing.
CRecordingData::Entry& EntryOf(std::string_view key, CRecordingData& record) {
    // The map compares with std::less<>, so the lookup takes the string_view as it is and a
    // std::string is built just for a new key. Map nodes do not move, so the returned reference
    // survives later insertions.
    auto found = record.entries.find(key);
    if (found == record.entries.end()) found = record.entries.emplace(std::string(key), CRecordingData::Entry{}).first;
    return found->second;
}

template <typename T>
void SetValues(Span<const T> values, CRecordingData::Entry& entry) {
    entry.valueType = kValueType<T>;
    entry.data.resize(values.size() * sizeof(T));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(entry.data.data(), values.data(), entry.data.size());
}

}  // namespace

template <typename T>
void RecordDataset(std::string_view key, Span<const int> dims, Span<const T> values, CRecordingData& record) {
    TAVIK_ASSERT(!values.empty(), "Empty datasets are not allowed");
    CRecordingData::Entry& outEntry = EntryOf(key, record);
    // A fresh entry has no bytes, so bytes found here mean that the key is already taken, by an
    // attribute as much as by a dataset.
    TAVIK_ASSERT(outEntry.data.empty(),
                 "RecordDataset called twice with the same key in a single step. Dataset keys must be unique per "
                 "step.");
    outEntry.isAttribute = false;
    outEntry.dims.assign(dims.begin(), dims.end());
    SetValues(values, outEntry);
}

// Overwrites an earlier value without a check, unlike RecordDataset. The element count becomes the
// single dimension: three floats give dims {3} and 12 bytes. The values should not be empty, since
// WriteRecordingData asserts that an entry has data.
template <typename T>
void RecordAttribute(std::string_view key, Span<const T> values, CRecordingData& record) {
    CRecordingData::Entry& entry = EntryOf(key, record);
    entry.isAttribute = true;
    entry.dims.assign(1, uint64_t(values.size()));
    SetValues(values, entry);
}

template <typename T>
void RecordDatasetSparseMatrixCSR(std::string_view key, int numRows, int numCols, Span<const int> rowOffsets,
                                  Span<const int> colIndices, Span<const T> nonZeroValues, CRecordingData& record) {
    const int nnz = static_cast<int>(nonZeroValues.size());
    // Without values the offsets and column indices are not looked at, and no _rowOffsets or
    // _colIndices entries are made.
    if (nnz == 0) return RecordEmptySparseMatrixCSR<T>(key, numRows, numCols, record);
    TAVIK_ASSERT(isize(nonZeroValues) > 0, "Empty dataset not allowed");
    TAVIK_ASSERT(isize(rowOffsets) == (numRows + 1), "Expected offsets for each row plus one");
    TAVIK_ASSERT(isize(colIndices) == isize(nonZeroValues), "Expected 1 col index per value");
    // the values replace what the key held: the matrix is one group of entries
    CRecordingData::Entry& values = EntryOf(key, record);
    values.isAttribute = false;
    values.dims.assign(1, uint64_t(nnz));
    SetValues(nonZeroValues, values);
    // For a 2 x 3 matrix under M with row offsets {0, 2, 3} and column indices {0, 2, 1}, the map
    // order is M, M/numCols, M/numNonZeros, M/numRows, M_colIndices, M_rowOffsets. The underscore
    // sorts after the slash, so the index datasets do not come between M and its attributes.
    const std::string name(key);
    RecordAttribute<int>(name + "/numRows", Span<const int>(&numRows, 1), record);
    RecordAttribute<int>(name + "/numCols", Span<const int>(&numCols, 1), record);
    RecordAttribute<int>(name + "/numNonZeros", Span<const int>(&nnz, 1), record);
    const int offsetsDims[1] = {numRows + 1};
    RecordDataset<int>(name + "_rowOffsets", offsetsDims, rowOffsets, record);
    const int indicesDims[1] = {nnz};
    RecordDataset<int>(name + "_colIndices", indicesDims, colIndices, record);
}

template <typename T>
void RecordEmptySparseMatrixCSR(std::string_view key, int numRows, int numCols, CRecordingData& record) {
    // a dataset is never empty: one zero stands for the matrix
    CRecordingData::Entry& values = EntryOf(key, record);
    // The dataset has dims {1} although numNonZeros says 0, so a reader must go by numNonZeros and
    // not by the dataset's length.
    const T zero[1] = {T(0)};
    values.isAttribute = false;
    values.dims.assign(1, 1);
    SetValues(Span<const T>(zero), values);
    const std::string name(key);
    const int noValues = 0;
    RecordAttribute<int>(name + "/numRows", Span<const int>(&numRows, 1), record);
    RecordAttribute<int>(name + "/numCols", Span<const int>(&numCols, 1), record);
    RecordAttribute<int>(name + "/numNonZeros", Span<const int>(&noValues, 1), record);
}

void WriteTransformAttributes(const std::string& translationKey, const std::string& rotationKey,
                              const TransformRT& transform, CRecordingData& record) {
    const float t[3] = {transform.translation[0], transform.translation[1], transform.translation[2]};
    const float q[4] = {transform.rotation.x, transform.rotation.y, transform.rotation.z, transform.rotation.w};
    RecordAttribute<float>(translationKey, t, record);
    RecordAttribute<float>(rotationKey, q, record);
}

namespace {

// T must match the entry's valueType, as the bytes are reinterpreted unchecked; the count comes
// from the byte size, not from dims.
template <typename T>
Span<const T> ValuesOf(const CRecordingData::Entry& entry) {
    return {reinterpret_cast<const T*>(entry.data.data()), entry.data.size() / sizeof(T)};
}

template <typename T>
void WriteEntry(const CRecordingData::Entry& entry, std::string_view datasetName, std::string_view attributeName,
                GroupWriter& writer, Error& error) {
    if (entry.isAttribute)
        writer.WriteAttribute(attributeName, ValuesOf<T>(entry), error);
    else
        writer.WriteDataSet(datasetName, ValuesOf<T>(entry), Span<const uint64_t>(entry.dims), error);
}

}  // namespace

void WriteRecordingData(const CRecordingData& record, GroupWriter& writer, Error& error, int pass) {
    std::string_view prevDatasetName;
    for (const auto& [name, entry] : record.entries) {
        if (!error.IsOK()) return;
        const size_t slash = name.find('/');
        const bool inPass0 = entry.isAttribute && slash == std::string::npos;
        // The two passes share out the entries without overlap, and any pass other than 0 counts
        // as pass 1. Skipped entries leave prevDatasetName as it was.
        if (inPass0 != (pass == 0)) continue;
        uint64_t valueSize = 0;
        switch (entry.valueType) {
        case 0: valueSize = sizeof(double); break;
        case 1: valueSize = sizeof(float); break;
        case 2: valueSize = sizeof(int32_t); break;
        default:
            TAVIK_ASSERT(false, "CRecordingData entry has unknown value type");
            continue;
        }
        // Starting from 1 makes an entry without dims count as one value; floats of dims {2, 3}
        // must hold 4 * 6 = 24 bytes.
        uint64_t totalDims = 1;
        for (uint64_t d : entry.dims) totalDims *= d;
        TAVIK_ASSERT(!name.empty(), "CRecordingData entries must have a name");
        TAVIK_ASSERT(!entry.data.empty(), "CRecordingData entry has no data");
        TAVIK_ASSERT(entry.data.size() == valueSize * totalDims, "CRecordingData data size mismatch");
        TAVIK_ASSERT((entry.dims.size() <= 1) || !entry.isAttribute,
                     "Multi-dimensional attribute data not supported. Must be a data set instead.");
        std::string_view datasetName;
        std::string_view attributeName;
        if (slash == std::string::npos) {
            (entry.isAttribute ? attributeName : datasetName) = name;
        } else {
            TAVIK_ASSERT(entry.isAttribute, "Only attributes are allowed to contains a forward slash character");
            // The first slash splits the key, so a/b/c is attribute b/c of dataset a. A dataset
            // name that continues a with a character sorting below the slash, such as a.x or a-x,
            // would come between a and a/b and trip the assertion below.
            datasetName = std::string_view(name).substr(0, slash);
            attributeName = std::string_view(name).substr(slash + 1);
            // by the writer's placement rule the attribute lands on the dataset written last
            TAVIK_ASSERT(prevDatasetName == datasetName, "Dataset not found for attribute");
        }
        switch (entry.valueType) {
        case 0: WriteEntry<double>(entry, datasetName, attributeName, writer, error); break;
        case 1: WriteEntry<float>(entry, datasetName, attributeName, writer, error); break;
        default: WriteEntry<int32_t>(entry, datasetName, attributeName, writer, error); break;
        }
        // For an attribute this is the same dataset name again, so several attributes in a row
        // pass the check.
        prevDatasetName = datasetName;
    }
}

// The templates are defined in this source file, so callers elsewhere can link just to the types
// instantiated here; a new type also needs its own number in kValueType.
template void RecordDataset<float>(std::string_view, Span<const int>, Span<const float>, CRecordingData&);
template void RecordDataset<int>(std::string_view, Span<const int>, Span<const int>, CRecordingData&);
template void RecordAttribute<float>(std::string_view, Span<const float>, CRecordingData&);
template void RecordAttribute<int>(std::string_view, Span<const int>, CRecordingData&);
template void RecordDatasetSparseMatrixCSR<float>(std::string_view, int, int, Span<const int>, Span<const int>,
                                                  Span<const float>, CRecordingData&);
template void RecordEmptySparseMatrixCSR<float>(std::string_view, int, int, CRecordingData&);

namespace scene_recorder {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CRecordingData>(registry);
    ecs::RegisterComponent<RecordingParams>(registry);
}

}  // namespace scene_recorder

}  // namespace tavik
