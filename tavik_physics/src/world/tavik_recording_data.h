#pragma once
// What the step records of each actor while the scene records: named datasets (typed arrays with
// a shape) and named attributes (short typed arrays), which the scene recorder writes with the
// step's event and then clears.
#include <tavik/error.h>
#include <tavik/quaternion.h>
#include <tavik/recording_params.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class GroupWriter;

// Registry-context tag, present while the scene records; RecordingParams is present with it.
struct TagSceneRecordingEnabled {};

// On every actor while recording: this step's entries by key (byte-wise order), and the
// recording's settings (all false from the default constructor).
struct CRecordingData : NoCopy {
    struct Entry {
        int32_t valueType = 1;  // 0 double, 1 float, 2 int32
        bool isAttribute = false;
        std::vector<uint64_t> dims;
        std::vector<std::byte> data;  // the values' bytes, native order
    };

    CRecordingData() : params{false, false, false, false, false, false, false, false, false} {}
    explicit CRecordingData(const RecordingParams& recordingParams) : params(recordingParams) {}

    std::map<std::string, Entry, std::less<>> entries;
    RecordingParams params;
};

// Stores the dataset `key` of shape `dims` (float: value type 1, int: 2); `values` must not be
// empty and the key must not hold a dataset yet this step.
template <typename T>
void RecordDataset(std::string_view key, Span<const int> dims, Span<const T> values, CRecordingData& record);
// Stores or replaces the one-dimensional attribute `key` (float: value type 1, int: 2).
template <typename T>
void RecordAttribute(std::string_view key, Span<const T> values, CRecordingData& record);
// A compressed-sparse-row matrix as the float dataset `key` {nnz} with the int attributes
// "numRows", "numCols", "numNonZeros", and the datasets key + "_rowOffsets" {numRows + 1} and
// key + "_colIndices" {nnz}; without non-zeros as RecordEmptySparseMatrixCSR.
template <typename T>
void RecordDatasetSparseMatrixCSR(std::string_view key, int numRows, int numCols, Span<const int> rowOffsets,
                                  Span<const int> colIndices, Span<const T> nonZeroValues, CRecordingData& record);
// A matrix without non-zeros: the dataset `key` holding one 0 and the three attributes.
template <typename T>
void RecordEmptySparseMatrixCSR(std::string_view key, int numRows, int numCols, CRecordingData& record);
// The translation (3 floats) and rotation quaternion (x, y, z, w) of `transform` as attributes.
void WriteTransformAttributes(const std::string& translationKey, const std::string& rotationKey,
                              const TransformRT& transform, CRecordingData& record);

// Writes the entries of `record` into the writer's current group. Pass 0: the attributes without
// a slash in their key, which land on the group; pass 1: the datasets, each followed by its
// "dataset/attribute" entries. Call pass 0 first, so that no dataset precedes the group's
// attributes. Writer failures go to `error`, after which nothing more is written.
void WriteRecordingData(const CRecordingData& record, GroupWriter& writer, Error& error, int pass);

namespace scene_recorder {

// Registers CRecordingData and RecordingParams.
void InitializeOnce(entt::registry& registry);

}  // namespace scene_recorder

}  // namespace tavik
