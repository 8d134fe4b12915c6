// Every reader of an engine record agrees on its enumerations: an integer that names no item is
// refused from JSON (as a number or as digits), from the byte form and from a debugger message,
// and what the library writes of a default record reads back through each of them.
#include <tavik/coordinate_space.h>
#include <tavik/solver_params.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/message_serialization.h>
#include <tavik_core/utils/coordinate_space_reflection.h>

#include <typlex/json.h>
#include <typlex/stream.h>

#include "support/typlex_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace enum_readers_test {

using tavik::test::Bytes;
using tavik::test::CaptureLog;

struct Row {
    const char* record;
    const Typlex::TypeInfo* type;
    const char* key;     // the enumeration field
    uint64_t offset;     // of the field, 32 bits or less
    uint64_t size;       // of the field
    int64_t noItem;      // a value that names none of its items
    const char* detail;  // what the JSON readers say of it
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> s_rows = {
        {"CoordinateSpace", tavik::CoordinateSpace::GetTypeInfo(), "axes", offsetof(tavik::CoordinateSpace, axes), 2, 1,
         "Number 1 names no item of tavik::CoordinateSpaceAxes"},
        {"SolverParams", tavik::SolverParams::GetTypeInfo(), "integrationMethod",
         offsetof(tavik::SolverParams, integrationMethod), 4, 140, "Number 140 names no item of tavik::IntegrationMethod"},
        {"SolverParams", tavik::SolverParams::GetTypeInfo(), "integrationMethod",
         offsetof(tavik::SolverParams, integrationMethod), 4, -1, "Number -1 names no item of tavik::IntegrationMethod"},
        {"CTargetOwners", tavik::CTargetOwners::GetTypeInfo(), "velOwner", offsetof(tavik::CTargetOwners, velOwner), 4,
         32, "Number 32 names no item of tavik::TargetOwner"},
        {"CTargetOwners", tavik::CTargetOwners::GetTypeInfo(), "newPoseOwner",
         offsetof(tavik::CTargetOwners, newPoseOwner), 4, -5, "Number -5 names no item of tavik::TargetOwner"},
    };
    return s_rows;
}

std::string FieldFailure(const Row& row) {
    return std::string("[Typlex] Failure while getting json field '") + row.key + "': '" + row.detail +
           "'. Is the field type correct? Is there an extra comma in the json?\n";
}

// The default record's JSON with the field's value replaced by `value`.
std::string WithValue(const Row& row, const std::string& value) {
    const tavik::test::ObjectPtr object = tavik::test::NewObject(*row.type);
    picojson::value json;
    row.type->Serialize(object.get(), json);
    picojson::value parsed;
    EXPECT_EQ(Typlex::detail::ParseJson(value, parsed), "");
    json.get<picojson::object>()[row.key] = parsed;
    return json.serialize();
}

TEST(EnumReaders, JsonIntegersAndDigitsThatNameNoItemAreRefused) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(std::string(row.record) + "." + row.key + " " + std::to_string(row.noItem));
        const std::string number = std::to_string(row.noItem);
        std::vector<std::string> texts = {WithValue(row, number)};
        if (row.noItem >= 0) texts.push_back(WithValue(row, "\"" + number + "\""));
        for (const std::string& text : texts) {
            const tavik::test::ObjectPtr object = tavik::test::NewObject(*row.type);
            const Bytes before = tavik::test::ToBytes(*row.type, object.get());
            int issues = 0;
            EXPECT_EQ(CaptureLog([&] {
                          Typlex::detail::LoadFromJsonString(object.get(), *row.type, text,
                                                             Typlex::DeserializeFlags::None, issues);
                      }),
                      FieldFailure(row))
                << text;
            EXPECT_EQ(issues, 1);
            EXPECT_EQ(tavik::test::ToBytes(*row.type, object.get()), before);
        }
    }
}

TEST(EnumReaders, BytesThatNameNoItemAreRefusedNamingTheValue) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(std::string(row.record) + "." + row.key);
        const tavik::test::ObjectPtr object = tavik::test::NewObject(*row.type);
        Bytes bytes = tavik::test::ToBytes(*row.type, object.get());
        // a memcpy-safe record's byte form is its memory
        ASSERT_EQ(bytes.size(), row.type->sizeInBytes);
        std::memcpy(bytes.data() + row.offset, &row.noItem, row.size);
        const tavik::test::ObjectPtr into = tavik::test::NewObject(*row.type);
        EXPECT_EQ(CaptureLog([&] { EXPECT_FALSE(tavik::test::ReadBytes(*row.type, into.get(), bytes)); }),
                  std::string("[Typlex] ") + row.detail + "\n");
    }
}

// A log line whose channel names no item is refused by the message reader, which names the value.
TEST(EnumReaders, AMessageWhoseChannelNamesNoItemIsRefused) {
    tavik::dbg::protocol::LogMessage log;
    log.message = "hello";
    tavik::DynamicArray<uint8_t> bytes;
    tavik::net::SerializeMessage(log, bytes);
    const int32_t noItem = 4;
    std::memcpy(bytes.data() + 8, &noItem, sizeof(noItem));
    const auto lookup = [](Typlex::TypeId id) {
        const Typlex::TypeInfo* type = tavik::dbg::protocol::LogMessage::GetTypeInfo();
        return id == type->typeId ? type : nullptr;
    };
    tavik::Error error;
    tavik::net::Message* message = nullptr;
    EXPECT_EQ(CaptureLog([&] { message = tavik::net::DeserializeMessage(bytes.data(), bytes.size(), lookup, error); }),
              "[Typlex] Number 4 names no item of tavik::LogChannel\n");
    EXPECT_EQ(message, nullptr);
    EXPECT_STREQ(error.message, "Malformed message payload");
}

// What the library makes of a default record names items: it reads back from its JSON and bytes.
TEST(EnumReaders, DefaultRecordsReadBackThroughEveryReader) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.record);
        const tavik::test::ObjectPtr object = tavik::test::NewObject(*row.type);
        const tavik::test::ObjectPtr fromJson = tavik::test::NewObject(*row.type);
        int issues = -1;
        Typlex::detail::LoadFromJsonString(fromJson.get(), *row.type,
                                           Typlex::detail::SaveToJsonString(object.get(), *row.type, false),
                                           Typlex::DeserializeFlags::None, issues);
        EXPECT_EQ(issues, 0);
        const tavik::test::ObjectPtr fromBytes = tavik::test::NewObject(*row.type);
        EXPECT_TRUE(tavik::test::ReadBytes(*row.type, fromBytes.get(), tavik::test::ToBytes(*row.type, object.get())));
    }
}

}  // namespace enum_readers_test
