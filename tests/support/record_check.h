#pragma once
// Table checks of reflected records: one row per record names its type info, its expected name
// and flags, a check of its default value and a filler that gives every serialized field a
// non-default value. The routine checks that a value made through the type info is the record's
// default, that copying is offered as expected and deep where offered, and that JSON and byte
// forms round-trip.
#include <gtest/gtest.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavik::test {

struct RecordRow {
    std::string fullName;
    const Typlex::TypeInfo* info;
    bool memCopySafe;
    bool hasCopy;
    std::function<void(const void*)> expectDefault;  // checks a value that should be the default
    std::function<void(void*)> fill;                 // writes non-default values
};

// A row for T; `expectDefault` and `fill` take T.
template <typename T>
RecordRow Row(std::string fullName, bool memCopySafe, bool hasCopy, std::function<void(const T&)> expectDefault,
              std::function<void(T&)> fill) {
    return {std::move(fullName), TyplexTypeTraits<T>::GetTypeInfo(), memCopySafe, hasCopy,
            [expectDefault](const void* object) { expectDefault(*static_cast<const T*>(object)); },
            [fill](void* object) { fill(*static_cast<T*>(object)); }};
}

inline std::vector<uint8_t> RecordBytes(const Typlex::TypeInfo& info, const void* object) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(info.SerializeToBytes(object, writer));
    const auto span = writer.GetBytes();
    return std::vector<uint8_t>(span.begin(), span.end());
}

inline std::string RecordJson(const Typlex::TypeInfo& info, const void* object) {
    picojson::value json;
    info.Serialize(object, json);
    return json.serialize();
}

// Everything a row promises; failures name the record.
inline void CheckRecord(const RecordRow& row) {
    SCOPED_TRACE(row.fullName);
    const Typlex::TypeInfo& info = *row.info;
    EXPECT_STREQ(info.nameWithNamespace, row.fullName.c_str());
    EXPECT_EQ(info.IsMemCopySafe(), row.memCopySafe);
    EXPECT_EQ(info._copyConstructInPlace != nullptr, row.hasCopy);

    void* fresh = info.New();
    ASSERT_NE(fresh, nullptr);
    row.expectDefault(fresh);
    const std::string defaultJson = RecordJson(info, fresh);

    void* filled = info.New();
    row.fill(filled);
    const std::string json = RecordJson(info, filled);
    const std::vector<uint8_t> bytes = RecordBytes(info, filled);
    EXPECT_NE(json, defaultJson) << "the filler changes no serialized field";

    // JSON: read into a default value, the same text comes back, and so do the bytes
    void* fromJson = info.New();
    picojson::value parsed;
    ASSERT_EQ(picojson::parse(parsed, json), "");
    int issues = -1;
    info.Deserialize(parsed, fromJson, Typlex::DeserializeFlags::ReportMissingFields | Typlex::DeserializeFlags::ReportUnknownFields,
                     issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(RecordJson(info, fromJson), json);
    EXPECT_EQ(RecordBytes(info, fromJson), bytes);

    // bytes: read back whole, nothing left over
    void* fromBytes = info.New();
    Typlex::SpanStreamReader reader(Typlex::Span<const uint8_t>(bytes.data(), bytes.size()));
    EXPECT_TRUE(info.DeserializeFromBytes(reader, fromBytes));
    EXPECT_EQ(reader.GetNumBytesRead(), bytes.size());
    EXPECT_EQ(RecordBytes(info, fromBytes), bytes);
    EXPECT_EQ(RecordJson(info, fromBytes), json);

    // copies equal their source and survive it
    void* copy = info.Clone(filled);
    EXPECT_EQ(copy != nullptr, row.hasCopy);
    if (copy) {
        info.Delete(filled);
        filled = nullptr;
        EXPECT_EQ(RecordJson(info, copy), json);
        EXPECT_EQ(RecordBytes(info, copy), bytes);
        info.Delete(copy);
    }
    info.Delete(filled);
    info.Delete(fromJson);
    info.Delete(fromBytes);
    info.Delete(fresh);
}

}  // namespace tavik::test
