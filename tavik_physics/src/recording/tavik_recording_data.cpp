/*
 * Copies typed arrays into an actor's record for the step as raw bytes, together with a value type
 * code, a shape and a flag that tells attributes from datasets. Both kinds share one map, so a key
 * names either a dataset or an attribute. The templates are defined here and instantiated for
 * float and int alone; InitializeOnce makes the two component types known to the registry.
 */
#include <recording/tavik_recording_data.h>

#include <recording/recording_params_reflection.h>
#include <ecs/tavik_ecs_register_component.h>

#include <tavik_core/utils/debug_inl.h>

#include <cstring>
#include <type_traits>

namespace tavik {

namespace {

template <typename T>
constexpr int32_t kValueType = std::is_same_v<T, float> ? 1 : 2;

// The entry of `key`, made when missing.
CRecordingData::Entry& EntryOf(std::string_view key, CRecordingData& record) {
    // The map's transparent comparator takes the string_view as it is; a std::string is built only
    // for a new key.
    auto found = record.entries.find(key);
    if (found == record.entries.end()) found = record.entries.emplace(std::string(key), CRecordingData::Entry{}).first;
    return found->second;
}

template <typename T>
void SetValues(Span<const T> values, CRecordingData::Entry& entry) {
    entry.valueType = kValueType<T>;
    entry.data.resize(values.size() * sizeof(T));
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(entry.data.data(), values.data(), entry.data.size());
}

}  // namespace

template <typename T>
void RecordDataset(std::string_view key, Span<const int> dims, Span<const T> values, CRecordingData& record) {
    TAVIK_ASSERT(!values.empty(), "Empty datasets are not allowed");
    CRecordingData::Entry& outEntry = EntryOf(key, record);
    // The stored bytes mark the key as taken, so a non-empty attribute under the same key trips
    // this too.
    TAVIK_ASSERT(outEntry.data.empty(),
                 "RecordDataset called twice with the same key in a single step. Dataset keys must be unique per "
                 "step.");
    outEntry.isAttribute = false;
    outEntry.dims.assign(dims.begin(), dims.end());
    SetValues(values, outEntry);
}

template <typename T>
void RecordAttribute(std::string_view key, Span<const T> values, CRecordingData& record) {
    CRecordingData::Entry& entry = EntryOf(key, record);
    entry.isAttribute = true;
    entry.dims.assign(1, uint64_t(values.size()));
    SetValues(values, entry);
}

template void RecordDataset<float>(std::string_view, Span<const int>, Span<const float>, CRecordingData&);
template void RecordDataset<int>(std::string_view, Span<const int>, Span<const int>, CRecordingData&);
template void RecordAttribute<float>(std::string_view, Span<const float>, CRecordingData&);
template void RecordAttribute<int>(std::string_view, Span<const int>, CRecordingData&);

namespace scene_recorder {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CRecordingData>(registry);
    ecs::RegisterComponent<RecordingParams>(registry);
}

}  // namespace scene_recorder

}  // namespace tavik
