// Hostile input for every reader of outside data, one row per failure class: a clear refusal,
// the target as it was, and no large allocation on the way.
#include <tavik/prefab.h>
#include <tavik/recording_params.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/server_info.h>
#include <tavik_core/utils/vector_component.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/json.h>
#include <typlex/json_value_type_info.h>
#include <typlex/map_type_info.h>
#include <typlex/optional_type_info.h>
#include <typlex/pair_type_info.h>

#include "world/recording_params_reflection.h"
#include "support/typlex_io.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Every request of this binary to operator new passes here, so that a test can see the largest
// one a read makes. Requests beyond kRefusedBytes fail as if memory had run out, so that a
// regression shows as a failed check rather than a process that the sanitizer stops.
namespace hostile_input_test {

constexpr size_t kRefusedBytes = size_t(1) << 30;
thread_local bool t_watching = false;
thread_local size_t t_largest = 0;

void* Allocate(size_t bytes, size_t alignment) {
    if (t_watching) {
        t_largest = std::max(t_largest, bytes);
        if (bytes > kRefusedBytes) throw std::bad_alloc();
    }
    // aligned_alloc wants a multiple of the alignment
    const size_t rounded = (std::max<size_t>(bytes, 1) + alignment - 1) / alignment * alignment;
    void* block = alignment <= alignof(std::max_align_t) ? std::malloc(rounded) : std::aligned_alloc(alignment, rounded);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace hostile_input_test

void* operator new(size_t bytes) { return hostile_input_test::Allocate(bytes, alignof(std::max_align_t)); }
void* operator new[](size_t bytes) { return hostile_input_test::Allocate(bytes, alignof(std::max_align_t)); }
void* operator new(size_t bytes, std::align_val_t alignment) { return hostile_input_test::Allocate(bytes, size_t(alignment)); }
void* operator new[](size_t bytes, std::align_val_t alignment) { return hostile_input_test::Allocate(bytes, size_t(alignment)); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }

namespace tavik::test {

// A memcpy-safe block holding a bool.
struct FlagBlock {
    int32_t id = 0;
    bool enabled = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Fields of every JSON number kind the readers bound.
struct NumberRecord {
    float scale = 1;
    int32_t id = 0;
    uint16_t port = 0;
    dbg::StepMode mode = dbg::StepMode::Pause;
    picojson::value extra;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A record whose byte form is empty: its one field is never serialized.
struct NoBytesRecord {
    std::string note;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A record of 4 KiB whose JSON form may be "{}".
struct WideRecord {
    tavik::NdArray<float, 1024> values{};

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik::test

TX_BeginMemberStruct(tavik::test::FlagBlock, "tavik::test::FlagBlock", true)
    TX_Field(id)
    TX_Field(enabled)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::test::NoBytesRecord, "tavik::test::NoBytesRecord", false)
    TX_Field(note)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::test::WideRecord, "tavik::test::WideRecord", true)
    TX_Field(values)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::test::NumberRecord, "tavik::test::NumberRecord", false)
    TX_Field(scale)
    TX_Field(id)
    TX_Field(port)
    TX_Field(mode)
    TX_Field(extra)
TX_EndMemberStruct

namespace hostile_input_test {

using tavik::test::Bytes;
using tavik::test::Hex;
using tavik::test::NewObject;
using tavik::test::ObjectPtr;
using tavik::VectorXf;

// The largest request to operator new that `call` makes on this thread.
template <typename F>
size_t LargestAllocation(F&& call) {
    t_largest = 0;
    t_watching = true;
    std::forward<F>(call)();
    t_watching = false;
    return t_largest;
}

// anything a read of a few dozen bytes may fairly allocate
constexpr size_t kSmallBytes = 1 << 16;

Bytes Count(uint64_t count) {
    Bytes bytes(sizeof(count));
    std::memcpy(bytes.data(), &count, sizeof(count));
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

template <typename T>
const Typlex::TypeInfo* InfoOf() {
    return TyplexTypeTraits<T>::GetTypeInfo();
}

// The 35 bytes of a scene sync reply whose mesh data claims 2^40 coordinates: request id, scene,
// an empty error, no actors, mesh data present, the count, one byte.
Bytes HugeMeshReply() {
    return Join({Count(9), Count(3), Count(0), Hex("00 01"), Count(uint64_t(1) << 40), Hex("00")});
}

struct ByteRow {
    const char* name;
    const Typlex::TypeInfo* (*type)();
    std::function<void(void*)> fill;  // the target's content before the read
    Bytes input;
    bool unknownEnd;  // read through a source that does not know how many bytes are left
    // for records read field by field, which keep the fields read before the refused one: whether
    // the refused field is as it was; null for the other kinds, which must keep all their bytes
    std::function<bool(const void*)> refusedFieldKept = nullptr;
};

std::vector<ByteRow> ByteRows() {
    const uint64_t twoTo30 = uint64_t(1) << 30;
    const auto none = [](void*) {};
    const auto noMeshData = [](const void* object) {
        return !static_cast<const tavik::dbg::protocol::SceneSyncReply*>(object)->meshData.has_value();
    };
    const auto threeVectors = [](void* object) { static_cast<tavik::DynamicArray<VectorXf>*>(object)->resize(3); };
    const auto oneFlag = [](void* object) {
        static_cast<tavik::DynamicArray<tavik::test::FlagBlock>*>(object)->resize(1, {5, true});
    };
    // set, not only sized: the unchanged target is checked byte for byte
    const auto threeRows = [](void* object) {
        static_cast<VectorXf*>(object)->Resize(3);
        static_cast<VectorXf*>(object)->Fill(1.5f);
    };
    const auto weightsKept = [](const void* object) {
        return static_cast<const tavik::CActorConvergenceWeights*>(object)->values.Rows() == 3;
    };
    const uint64_t twoTo24 = uint64_t(1) << 24;
    const Bytes zeros53(53, 0);
    return {
        // 2^24 rows of floats are the 64 MiB ceiling of a source without a known end: a vector,
        // in every container, sizes its storage only as its bytes come
        {"vector rows, 2^24 in 9 bytes", InfoOf<VectorXf>, threeRows, Join({Count(twoTo24), Hex("00")}), false},
        {"vector rows, 2^24 without a known end", InfoOf<VectorXf>, threeRows, Join({Count(twoTo24), Hex("00")}),
         true},
        {"the 61-byte form of convergence weights, 2^24 rows without a known end",
         tavik::CActorConvergenceWeights::GetTypeInfo,
         [threeRows](void* object) { threeRows(&static_cast<tavik::CActorConvergenceWeights*>(object)->values); },
         Join({Count(twoTo24), zeros53}), true, weightsKept},
        {"the 61-byte form of convergence weights, 2^24 rows", tavik::CActorConvergenceWeights::GetTypeInfo,
         [threeRows](void* object) { threeRows(&static_cast<tavik::CActorConvergenceWeights*>(object)->values); },
         Join({Count(twoTo24), zeros53}), false, weightsKept},
        {"vector rows in an array, 2^24 without a known end", InfoOf<tavik::DynamicArray<VectorXf>>, threeVectors,
         Join({Count(1), Count(twoTo24), Hex("00")}), true},
        {"vector rows in an optional, 2^24 without a known end", InfoOf<std::optional<VectorXf>>, none,
         Join({Hex("01"), Count(twoTo24), Hex("00")}), true},
        {"vector rows in a map, 2^24 without a known end", InfoOf<std::map<int32_t, VectorXf>>, none,
         Join({Count(1), Hex("05 00 00 00"), Count(twoTo24), Hex("00")}), true},
        // elements without bytes claim their storage: 2^25 of them would be 1 GiB of strings
        {"records without bytes, 2^30 in 9 bytes", InfoOf<std::vector<tavik::test::NoBytesRecord>>, none,
         Join({Count(twoTo30), Hex("00")}), false},
        {"records without bytes, 2^25 without a known end", InfoOf<std::vector<tavik::test::NoBytesRecord>>, none,
         Join({Count(uint64_t(1) << 25), Hex("00")}), true},
        {"strings, 2^23 without a known end", InfoOf<std::vector<std::string>>, none,
         Join({Count(uint64_t(1) << 23), Hex("00")}), true},
        {"optionals, 2^26 without a known end", InfoOf<std::vector<std::optional<int32_t>>>, none,
         Join({Count(uint64_t(1) << 26), Hex("01")}), true},
        {"matrix elements, 2^30 in 9 bytes", InfoOf<tavik::DynamicArray<VectorXf>>, threeVectors,
         Join({Count(twoTo30), Hex("00")}), false},
        {"matrix elements, 2^30 without a known end", InfoOf<tavik::DynamicArray<VectorXf>>, threeVectors,
         Join({Count(twoTo30), Hex("00")}), true},
        {"pair elements, 2^30 in 9 bytes", InfoOf<std::vector<std::pair<uint8_t, uint8_t>>>,
         [](void* object) { static_cast<std::vector<std::pair<uint8_t, uint8_t>>*>(object)->assign(2, {1, 2}); },
         Join({Count(twoTo30), Hex("00")}), false},
        {"JSON value elements, 2^30 in 9 bytes", InfoOf<std::vector<picojson::value>>, none,
         Join({Count(twoTo30), Hex("00")}), false},
        // counts within the ceiling whose elements take many times their bytes in memory
        {"JSON value elements, 2^20 without a known end", InfoOf<std::vector<picojson::value>>, none,
         Join({Count(uint64_t(1) << 20), Hex("00")}), true},
        {"matrix elements, 2^20 without a known end", InfoOf<tavik::DynamicArray<VectorXf>>, threeVectors,
         Join({Count(uint64_t(1) << 20), Hex("00")}), true},
        {"scene names, 2^23 in a debugger scene list without a known end",
         tavik::dbg::protocol::SceneList::GetTypeInfo, none, Join({Count(0), Count(uint64_t(1) << 23), Hex("00")}),
         true, [](const void* object) {
             return static_cast<const tavik::dbg::protocol::SceneList*>(object)->names.empty();
         }},
        {"map entries, 2^30 without a known end", InfoOf<std::map<int32_t, int32_t>>,
         [](void* object) { (*static_cast<std::map<int32_t, int32_t>*>(object))[4] = 2; },
         Join({Count(twoTo30), Hex("00")}), true},
        {"bits, 2^30 without a known end", InfoOf<std::vector<bool>>,
         [](void* object) { static_cast<std::vector<bool>*>(object)->assign(5, true); },
         Join({Count(twoTo30), Hex("01")}), true},
        {"characters, 2^40 without a known end", InfoOf<tavik::DynamicString>,
         [](void* object) { *static_cast<tavik::DynamicString*>(object) = "kept"; },
         Join({Count(uint64_t(1) << 40), Hex("61")}), true},
        {"elements that run short after their count", InfoOf<std::vector<int32_t>>,
         [](void* object) { static_cast<std::vector<int32_t>*>(object)->assign(2, 7); },
         Join({Count(2), Hex("01 00 00 00 02")}), false},
        {"bool byte 2 in a raw block", InfoOf<tavik::DynamicArray<tavik::test::FlagBlock>>, oneFlag,
         Join({Count(1), Hex("07 00 00 00 02 00 00 00")}), false},
        {"bool byte 2 in the raw recording settings", InfoOf<tavik::RecordingParams>, none,
         Hex("02 00 00 00 00 00 00 00 00"), false},
        {"huge mesh count in a debugger message", InfoOf<tavik::dbg::protocol::SceneSyncReply>, none,
         HugeMeshReply(), false, noMeshData},
        {"huge mesh count in a debugger message without a known end", InfoOf<tavik::dbg::protocol::SceneSyncReply>,
         none, HugeMeshReply(), true, noMeshData},
    };
}

TEST(TyplexHostileInput, ByteReadersRefuseWithTheTargetUnchangedAndNoLargeAllocation) {
    for (const ByteRow& row : ByteRows()) {
        SCOPED_TRACE(row.name);
        const Typlex::TypeInfo& type = *row.type();
        ObjectPtr target = NewObject(type);
        row.fill(target.get());
        const Bytes before = tavik::test::ToBytes(type, target.get());
        bool read = true;
        const size_t largest = LargestAllocation([&] {
            if (row.unknownEnd) {
                tavik::test::UnsizedReader reader(row.input);
                read = type.DeserializeFromBytes(reader, target.get());
            } else {
                read = tavik::test::ReadBytes(type, target.get(), row.input);
            }
        });
        EXPECT_FALSE(read);
        EXPECT_LT(largest, kSmallBytes);
        if (row.refusedFieldKept)
            EXPECT_TRUE(row.refusedFieldKept(target.get()));
        else
            EXPECT_EQ(tavik::test::ToBytes(type, target.get()), before);
    }
}

// Only elements whose byte form is empty for certain claim their storage: a JSON value's form is
// its text, shorter than the value in memory, and two of them still read from their 18 bytes.
TEST(TyplexHostileInput, ElementsOfShortByteFormsStillReadFromExactlyTheirBytes) {
    std::vector<picojson::value> values;
    const Bytes two = Join({Count(2), Count(1), Hex("30"), Count(1), Hex("31")});
    EXPECT_TRUE(tavik::test::ReadBytes(*InfoOf<std::vector<picojson::value>>(), &values, two));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].serialize(), "1");
}

TEST(TyplexHostileInput, TheCeilingOfASourceWithoutAKnownEndIsASettingOfTheSource) {
    const Typlex::TypeInfo& type = *InfoOf<std::vector<uint8_t>>();
    const Bytes fiveBytes = Join({Count(5), Hex("01 02 03 04 05")});
    const struct {
        uint64_t limit;
        bool read;
    } cases[] = {{Typlex::StreamReader::kDefaultUnknownEndByteLimit, true}, {5, true}, {4, false}, {0, false}};
    for (const auto& c : cases) {
        tavik::test::UnsizedReader reader(fiveBytes);
        EXPECT_EQ(reader.GetUnknownEndByteLimit(), Typlex::StreamReader::kDefaultUnknownEndByteLimit);
        reader.SetUnknownEndByteLimit(c.limit);
        EXPECT_EQ(reader.GetNumBytesClaimable(), c.limit);
        std::vector<uint8_t> values{9};
        EXPECT_EQ(type.DeserializeFromBytes(reader, &values), c.read) << c.limit;
        EXPECT_EQ(values, c.read ? std::vector<uint8_t>({1, 2, 3, 4, 5}) : std::vector<uint8_t>{9}) << c.limit;
    }
    // a source that knows its end is bounded by the bytes it has, whatever the setting
    Typlex::SpanStreamReader sized({fiveBytes.data(), fiveBytes.size()});
    sized.SetUnknownEndByteLimit(0);
    EXPECT_EQ(sized.GetNumBytesClaimable(), fiveBytes.size());
}

struct JsonRow {
    const char* text;
    std::string printed;  // the "[Typlex] " lines
};

TEST(TyplexHostileInput, JsonNumbersBeyondTheirTargetAreRefusedAsIssues) {
    const std::string field = "Failure while getting json field '%s': '%s'. Is the field type correct? Is there an "
                              "extra comma in the json?";
    const auto fieldFailure = [&](const std::string& name, const std::string& error) {
        std::string text = "[Typlex] " + field;
        text.replace(text.find("%s"), 2, name);
        text.replace(text.find("%s"), 2, error);
        return text + "\n";
    };
    const std::string overflow =
        "[Typlex] Attempting to parse malformed JSON.\n  error: a number is beyond the range of double\n\n";
    const JsonRow rows[] = {
        {R"({"extra":1e999})", overflow},
        {R"({"scale":-1e999})", overflow},
        {R"({"scale":1e39})", fieldFailure("scale", "Number 1e+39 is out of range for float")},
        {R"({"id":4294967297})", fieldFailure("id", "Number 4294967297 is out of range for int32")},
        {R"({"port":65536})", fieldFailure("port", "Number 65536 is out of range for uint16")},
        {R"({"port":-1})", fieldFailure("port", "Number -1 is out of range for uint16")},
        {R"({"mode":4294967297})", fieldFailure("mode", "Number 4294967297 is out of range for int32")},
        {R"({"mode":"4294967297"})", fieldFailure("mode", "Number 4294967297 is out of range for int32")},
    };
    const Typlex::TypeInfo& type = *tavik::test::NumberRecord::GetTypeInfo();
    for (const JsonRow& row : rows) {
        SCOPED_TRACE(row.text);
        tavik::test::NumberRecord record;
        record.scale = 2;
        record.id = 3;
        record.port = 4;
        record.mode = tavik::dbg::StepMode::Play;
        const std::string before = tavik::test::ToJson(record);
        tavik::test::ReadResult result;
        const size_t largest = LargestAllocation([&] {
            result = tavik::test::ReadJsonPrinted(type, &record, row.text, Typlex::DeserializeFlags::None);
        });
        EXPECT_EQ(result.issues, 1);
        EXPECT_EQ(result.printed, row.printed);
        EXPECT_EQ(tavik::test::ToJson(record), before);
        EXPECT_LT(largest, kSmallBytes);
    }
}

// `count` copies of `item` joined by commas, between `open` and `close`
std::string Repeated(const char* open, const std::function<std::string(size_t)>& item, size_t count,
                     const char* close) {
    std::string text = open;
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + item(i);
    return text + close;
}

// The storage a JSON read sizes follows its text: empty records, two characters each, whose
// memory is beyond what the text allows are refused with the target as it was.
TEST(TyplexHostileInput, JsonContainersOfEmptyRecordsBeyondTheMemoryOfTheirTextAreRefused) {
    using Wide = tavik::test::WideRecord;
    const auto empty = [](size_t) { return std::string("{}"); };
    const auto keyed = [](size_t i) { return "\"" + std::to_string(i) + "\":{}"; };
    const struct {
        const char* name;
        const Typlex::TypeInfo* (*type)();
        std::string text;
        bool refused;
        size_t bound;  // a largest allocation the read stays below
    } rows[] = {
        {"4096 records of 4 KiB in an array", InfoOf<tavik::DynamicArray<Wide>>, Repeated("[", empty, 4096, "]"),
         false, size_t(1) << 25},
        {"5000 records of 4 KiB in an array", InfoOf<tavik::DynamicArray<Wide>>, Repeated("[", empty, 5000, "]"), true,
         size_t(1) << 20},
        {"5000 records of 4 KiB in a vector", InfoOf<std::vector<Wide>>, Repeated("[", empty, 5000, "]"), true,
         size_t(1) << 20},
        {"5000 records of 4 KiB in a map", InfoOf<std::map<int32_t, Wide>>, Repeated("{", keyed, 5000, "}"), true,
         size_t(1) << 20},
        {"a million pose controllers in a scene description", tavik::prefab::ScenePrefab::GetTypeInfo,
         Repeated(R"({"controllers":[)", empty, 1000000, "]}"), true, size_t(1) << 25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Typlex::TypeInfo& type = *row.type();
        ObjectPtr target = NewObject(type);
        const std::string before = Typlex::detail::SaveToJsonString(target.get(), type, false);
        tavik::test::ReadResult result;
        const size_t largest = LargestAllocation([&] {
            result = tavik::test::ReadJsonPrinted(type, target.get(), row.text, Typlex::DeserializeFlags::None);
        });
        EXPECT_LT(largest, row.bound);
        if (!row.refused) {
            EXPECT_EQ(result.issues, 0) << result.printed;
            continue;
        }
        EXPECT_GE(result.issues, 1);
        EXPECT_NE(result.printed.find("[Typlex] Refusing a JSON "), std::string::npos) << result.printed;
        EXPECT_NE(result.printed.find(" characters of text sizes at most "), std::string::npos) << result.printed;
        // compared without printing: the refused form would be megabytes
        EXPECT_TRUE(Typlex::detail::SaveToJsonString(target.get(), type, false) == before);
    }
}

TEST(TyplexHostileInput, JsonNumbersAtTheEdgesOfTheirTargetStillRead) {
    tavik::test::NumberRecord record;
    const auto result = tavik::test::ReadJsonPrinted(
        record, R"({"scale":3.4028234e38,"id":-2147483648,"port":65535,"mode":"2"})", Typlex::DeserializeFlags::None);
    EXPECT_EQ(result.issues, 0) << result.printed;
    EXPECT_EQ(record.scale, 3.4028234e38f);
    EXPECT_EQ(record.id, -2147483648);
    EXPECT_EQ(record.port, 65535);
    EXPECT_EQ(record.mode, tavik::dbg::StepMode::FastForward);
}

TEST(TyplexHostileInput, ServerInfoWithANumberBeyondDoubleIsAnIssueNotAnException) {
    tavik::net::ServerInfo info;
    info.port = 7;
    const auto result = tavik::test::ReadJsonPrinted(*tavik::net::ServerInfo::GetTypeInfo(), &info,
                                                     R"({"port":1e999})", Typlex::DeserializeFlags::ReportUnknownFields);
    EXPECT_EQ(result.issues, 1);
    EXPECT_EQ(info.port, 7);
}

TEST(TyplexHostileInput, MapKeysAndJsonValueBytesBeyondDoubleAreRefused) {
    std::map<int32_t, int32_t> map{{1, 2}};
    const auto keys = tavik::test::ReadJsonPrinted(map, R"({"1e999":3})", Typlex::DeserializeFlags::None);
    EXPECT_GE(keys.issues, 1);
    EXPECT_NE(keys.printed.find("a number is beyond the range of double"), std::string::npos) << keys.printed;

    picojson::value value(int64_t(5));
    const std::string text = "[1e999]";
    EXPECT_FALSE(tavik::test::ReadBytes(*InfoOf<picojson::value>(), &value,
                                        Join({Count(text.size()), Bytes(text.begin(), text.end())})));
    EXPECT_EQ(value.serialize(), "5");
}

TEST(TyplexHostileInput, BitsReadAnyNonZeroByteAsTrueLikeAPlainBool) {
    std::vector<bool> bits;
    EXPECT_TRUE(tavik::test::ReadBytes(*InfoOf<std::vector<bool>>(), &bits, Join({Count(4), Hex("00 01 02 FF")})));
    EXPECT_EQ(bits, std::vector<bool>({false, true, true, true}));
    bool plain = false;
    EXPECT_TRUE(tavik::test::ReadBytes(*InfoOf<bool>(), &plain, Hex("02")));
    EXPECT_TRUE(plain);
}

TEST(TyplexHostileInput, AnOptionalThatWasEmptyStaysEmptyWhenItsValueIsRefused) {
    std::optional<std::vector<int32_t>> values;
    EXPECT_FALSE(tavik::test::ReadBytes(*InfoOf<std::optional<std::vector<int32_t>>>(), &values,
                                        Join({Hex("01"), Count(3), Hex("01 00 00 00")})));
    EXPECT_FALSE(values.has_value());
}

}  // namespace hostile_input_test
