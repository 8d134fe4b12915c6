#pragma once
// What the step records of each actor while the scene records: named datasets (typed arrays with
// a shape) and named attributes (short typed arrays), which the scene recorder writes with the
// step's event and then clears.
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

namespace scene_recorder {

// Registers CRecordingData and RecordingParams.
void InitializeOnce(entt::registry& registry);

}  // namespace scene_recorder

}  // namespace tavik
