/*
 * Checks how the Typlex type information of a float column vector with a growable row count
 * describes, saves, loads and manages that vector. Small helpers convert between the matrix and
 * std::vector and run the byte and JSON paths, so the tests can compare plain values. The later
 * tests use the same type information directly, to resize, create, clone and assign vectors, with
 * counting allocators showing which memory calls result and which allocator a vector keeps. The
 * last test repeats the round trips with the vector as a field of a reflected record.
 */
#include <gtest/gtest.h>
#include <tavik/log_channel.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>

#include <typlex/attribute.h>
#include <typlex/city_hash.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/stream.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"
#include "support/typlex_io.h"

namespace linear_algebra_test {

// a record holding the reflected vector as a field
struct Samples {
    float scale = 1;
    tavik::Matrix<float, -1, 1> values;
};

}  // namespace linear_algebra_test

// The range attribute belongs to the field declared just before it, so it limits values and leaves
// scale free. IsValid applies it, while loading does not: the record test reads elements of 3, 4
// and 5 without an issue.
TX_BeginStruct(linear_algebra_test::Samples, "linear_algebra_test::Samples", false)
    TX_Field(scale)
    TX_Field(values)
    TX_Attribute(Typlex::Attribute_FloatRange(0, 1))
TX_EndStruct

namespace tavik {
namespace matrix_reflection_test {

using krylov::Direction;
using krylov::Ownership;
using test::Alloc;
using test::AllocatorCall;
using test::CountingAllocator;
using Typlex::DeserializeFlags;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;

using VectorXf = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;

// The downcast holds because the type information of a matrix is a MatrixTypeInfo. It returns a
// reference to the registered object itself, which lets a test compare addresses.
const Typlex::MatrixTypeInfo& VectorInfo() {
    return static_cast<const Typlex::MatrixTypeInfo&>(*TyplexTypeTraits<VectorXf>::GetTypeInfo());
}

// Resize has to come first, since the element writes need storage to land in. An empty list gives
// a vector of zero rows, and the loop is skipped.
VectorXf Vector(std::vector<float> values) {
    VectorXf vector;
    vector.Resize(int(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) vector(int(i), 0) = values[i];
    return vector;
}

// With a single column the elements lie one after another, so Rows() floats from data() are the
// whole content. The empty case returns early because there is no buffer to read.
std::vector<float> Values(const VectorXf& vector) {
    if (vector.Rows() == 0) return {};
    return {vector.data(), vector.data() + vector.Rows()};
}

// The result is copied out because the writer and its buffer end with this function. A failed
// write marks the test as failed but still returns whatever bytes were produced.
std::vector<uint8_t> Bytes(const void* object, const Typlex::TypeInfo& info) {
    Typlex::VecStreamWriter writer;
    EXPECT_TRUE(Typlex::detail::ToBytes(object, info, writer));
    const auto bytes = writer.GetBytes();
    return {bytes.begin(), bytes.end()};
}

// Success also requires that the input is used up, so a reader that stops early counts as a
// failure.
bool FromBytes(const std::vector<uint8_t>& bytes, void* object, const Typlex::TypeInfo& info) {
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    return Typlex::detail::FromBytes(reader, object, info) && !reader.HasUnreadBytes();
}

// Returns the log text printed during the load and passes the issue count back through the
// reference. Callers start the count at -1, so a 0 proves that the loader wrote it.
std::string Load(void* object, const Typlex::TypeInfo& info, const std::string& text, int& issues) {
    return tavik::test::CaptureLog(
        [&] { LoadFromJsonString(object, info, text, DeserializeFlags::ReportMissingFields, issues); });
}

TEST(MatrixReflection, VectorIsDescribedUnderItsTemplateName) {
    const Typlex::MatrixTypeInfo& info = VectorInfo();
    EXPECT_EQ(TyplexTypeTraits<VectorXf>::GetTypeInfo(), &info);
    EXPECT_STREQ(info.nameWithNamespace,
                 "tavik::Matrix<float,-1,1,tavik::krylov::Direction::ColMajor,tavik::krylov::Ownership::Owner,0>");
    EXPECT_STREQ(info.name, "Matrix<float,-1,1,Direction::ColMajor,Ownership::Owner,0>");
    // The id is a hash of the fully qualified name, so changing a namespace or template argument
    // in that name changes the id too.
    EXPECT_EQ(info.typeId, Typlex::CityHash64(info.nameWithNamespace, std::strlen(info.nameWithNamespace)));
    EXPECT_EQ(info.coreType, Typlex::CT_matrix);
    EXPECT_EQ(info.sizeInBytes, sizeof(VectorXf));
    EXPECT_EQ(info.alignment, alignof(VectorXf));
    EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_float));
    EXPECT_FALSE(info.isRowMajor);
    // A template size of -1 sets the dynamic flag and is reported as 0 rows, while the fixed
    // column count stays 1.
    EXPECT_TRUE(info.isNumRowsDynamic);
    EXPECT_FALSE(info.isNumColumnsDynamic);
    EXPECT_EQ(info.numRows, 0u);
    EXPECT_EQ(info.numColumns, 1u);
    EXPECT_FALSE(info.IsMemCopySafe());
    EXPECT_TRUE(info.attributes.empty());
}

TEST(MatrixReflection, SchemaOfTheVector) {
    picojson::value root;
    const std::string text = VectorInfo().TypeInfoToJson(false);
    ASSERT_EQ(picojson::parse(root, text), "");
    const char* name = VectorInfo().nameWithNamespace;
    // Sixteen hexadecimal digits, padded with zeros, plus the terminator.
    char id[17];
    std::snprintf(id, sizeof(id), "%016" PRIx64, VectorInfo().typeId);
    // picojson keeps object keys sorted, so the expected text lists them alphabetically and not in
    // declaration order.
    EXPECT_EQ(root.get(name).serialize(),
              std::string(R"({"alignment":8,"coreType":"CT_matrix","innerType":"float","isNumColumnsDynamic":false,)"
                          R"("isNumRowsDynamic":true,"isRowMajor":false,"name":")") +
                  VectorInfo().name + R"(","nameWithNamespace":")" + name + R"(","numColumns":1,"sizeInBytes":32,)"
                  R"("typeId":")" + id + R"("})");
    // One entry is the matrix and the other its element type.
    EXPECT_EQ(root.get<picojson::object>().size(), 2u);
    EXPECT_TRUE(root.contains("float"));
}

TEST(MatrixReflection, StorageOrderAndOwnershipAreReflectedEnumerations) {
    const auto& direction =
        static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<Direction>::GetTypeInfo());
    const auto& ownership =
        static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<Ownership>::GetTypeInfo());
    EXPECT_STREQ(direction.nameWithNamespace, "tavik::krylov::Direction");
    EXPECT_STREQ(ownership.nameWithNamespace, "tavik::krylov::Ownership");
    EXPECT_EQ(direction.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    EXPECT_EQ(ownership.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    std::vector<std::pair<std::string, uint64_t>> items;
    for (const auto* info : {&direction, &ownership})
        for (const Typlex::EnumItem& item : info->items) items.emplace_back(item.name, item.value);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, uint64_t>>{
                         {"RowMajor", 0}, {"ColMajor", 1}, {"Owner", 0}, {"View", 1}, {"Cuda", 2}, {"CudaView", 3}}));
}

// The least that makes the abstract type information concrete, so that the naming code can be run
// on sizes and arguments with no matrix type behind them. The overrides are inert.
class NamedOnly final : public Typlex::MatrixTypeInfo {
public:
    void* GetData(void*) const override { return nullptr; }
    bool TryResize(void*, uint64_t, uint64_t) const override { return false; }
    Typlex::MatrixLayout GetLayoutImpl(const void*) const override { return {}; }
};

TEST(MatrixReflection, InitDescribesAnyInstance) {
    NamedOnly info;
    // Nine doubles of 8 bytes give the size of 72.
    details::InitMatrixTypeInfo(72, 8, *Typlex::GetPrimitiveInfo(Typlex::CT_double), 3, 3, Direction::RowMajor,
                                Ownership::View, -1, &info);
    EXPECT_STREQ(info.name, "Matrix<double,3,3,Direction::RowMajor,Ownership::View,-1>");
    EXPECT_STREQ(info.nameWithNamespace,
                 "tavik::Matrix<double,3,3,tavik::krylov::Direction::RowMajor,tavik::krylov::Ownership::View,-1>");
    EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(info.nameWithNamespace));
    EXPECT_EQ(info.sizeInBytes, 72u);
    EXPECT_EQ(info.alignment, 8u);
    EXPECT_TRUE(info.isRowMajor);
    EXPECT_FALSE(info.isNumRowsDynamic);
    EXPECT_FALSE(info.isNumColumnsDynamic);
    EXPECT_EQ(info.numRows, 3u);
    EXPECT_EQ(info.numColumns, 3u);
}

TEST(MatrixReflection, UnnamedEnumValuesFailTheirChecks) {
    // The capture must exist before the call. Two reports from one call show that the first failed
    // check does not end it.
    test::AssertCapture capture;
    NamedOnly info;
    details::InitMatrixTypeInfo(8, 8, *Typlex::GetPrimitiveInfo(Typlex::CT_float), -1, -1, Direction(7),
                                Ownership(9), 0, &info);
    const std::vector<test::AssertReport> reports = capture.Reports();
    // A hard stop here keeps the indexing below within bounds.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "majorDirStr");
    EXPECT_EQ(reports[0].message, "Unknown krylov::Direction enum value");
    EXPECT_EQ(reports[1].expression, "ownershipStr");
    EXPECT_EQ(reports[1].message, "Unknown krylov::Ownership enum value");
}

TEST(MatrixReflection, VectorExampleInJsonAndBytes) {
    const VectorXf vector = Vector({1.5f, 2, -3});
    const std::string json = SaveToJsonString(&vector, VectorInfo(), false);
    EXPECT_EQ(json, "[1.5,2,-3]");
    const std::vector<uint8_t> bytes = Bytes(&vector, VectorInfo());
    // The row count 3 comes first as 8 little-endian bytes, then the floats: 1.5 is 0x3FC00000, 2
    // is 0x40000000 and -3 is 0xC0400000. The fixed column count is not stored, so the total is 8
    // + 12 = 20 bytes.
    const std::vector<uint8_t> expected = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F,
                                           0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0xC0};
    EXPECT_EQ(bytes, expected);

    // The targets start with one and four elements, so loading three has to grow one and shrink
    // the other.
    VectorXf fromJson = Vector({9});
    int issues = -1;
    EXPECT_EQ(Load(&fromJson, VectorInfo(), json, issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(Values(fromJson), Values(vector));

    VectorXf fromBytes = Vector({9, 9, 9, 9});
    EXPECT_TRUE(FromBytes(bytes, &fromBytes, VectorInfo()));
    EXPECT_EQ(Values(fromBytes), Values(vector));
}

TEST(MatrixReflection, EmptyVectorRoundTripsIntoAnyVector) {
    const VectorXf empty;
    EXPECT_EQ(SaveToJsonString(&empty, VectorInfo(), false), "[]");
    const std::vector<uint8_t> bytes = Bytes(&empty, VectorInfo());
    // Only the row count is written, and it is zero.
    EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0));

    VectorXf fromJson = Vector({1, 2, 3, 4, 5});
    int issues = -1;
    EXPECT_EQ(Load(&fromJson, VectorInfo(), "[]", issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(fromJson.Rows(), 0);

    VectorXf fromBytes = Vector({1, 2});
    EXPECT_TRUE(FromBytes(bytes, &fromBytes, VectorInfo()));
    EXPECT_EQ(fromBytes.Rows(), 0);
}

TEST(MatrixReflection, JsonReadingOfTheVector) {
    // Nested rows and a flat list are both accepted for a single column. Each rejected input logs
    // one line, counts one issue and leaves the starting values 7 and 8 untouched.
    const struct {
        const char* json;
        std::vector<float> values;
        std::string output;
    } cases[] = {
        {"[[1],[2],[3]]", {1, 2, 3}, ""},
        {"[4,5]", {4, 5}, ""},
        {"[[1,2],[3,4]]", {7, 8}, "[Typlex] Incompatible matrix dimensions. Expected (2 x 1) but got (2 x 2).\n"},
        {"[[1,2],[3]]", {7, 8}, "[Typlex] Failed to deserialize matrix. Inconsistent row width.\n"},
        {"{}", {7, 8}, "[Typlex] Failed to deserialize matrix. Expected an array of arrays in JSON.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        VectorXf vector = Vector({7, 8});
        int issues = -1;
        EXPECT_EQ(Load(&vector, VectorInfo(), c.json, issues), c.output);
        EXPECT_EQ(issues, c.output.empty() ? 0 : 1);
        EXPECT_EQ(Values(vector), c.values);
    }
}

TEST(MatrixReflection, AdapterReportsTheLayoutAndResizesOnlyTheRows) {
    const auto& info = static_cast<const tavik::MatrixTypeInfo<VectorXf>&>(VectorInfo());
    CountingAllocator allocator;
    // The allocator is declared before the vector so that it outlives the buffer it must take
    // back.
    VectorXf vector(Vector({1, 2, 3}), &allocator);
    const Typlex::MatrixLayout layout = info.GetLayoutImpl(&vector);
    EXPECT_EQ(layout.numRows, 3u);
    EXPECT_EQ(layout.numColumns, 1u);
    // In column-major order the step from one column to the next equals the number of rows.
    EXPECT_EQ(layout.leadingDimension, 3u);
    EXPECT_EQ(info.GetData(static_cast<const void*>(&vector)), vector.data());

    // Forgets the calls made while building the vector, so that only those from resizing are
    // compared.
    allocator.ClearCalls();
    EXPECT_FALSE(info.TryResize(&vector, 3, 2));
    // One past the largest int, 2147483648 rows for a 32-bit int, must be refused and not narrowed
    // to a wrong size.
    EXPECT_FALSE(info.TryResize(&vector, uint64_t(std::numeric_limits<int>::max()) + 1, 1));
    EXPECT_TRUE(info.TryResize(&vector, 3, 1));
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(Values(vector), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(info.TryResize(&vector, 5, 1));
    // Three floats (12 bytes) are released before five (20 bytes) are requested, so the old
    // elements cannot be taken over from the old buffer. The resize to the current size above made
    // no calls and kept them.
    EXPECT_EQ(allocator.Calls(), (std::vector<AllocatorCall>{test::Dealloc(12, 4), Alloc(20, 4)}));
    EXPECT_EQ(vector.Rows(), 5);

    const VectorXf empty;
    EXPECT_EQ(info.GetData(static_cast<const void*>(&empty)), nullptr);
}

TEST(MatrixReflection, LifetimeOperationsFollowTheMatrix) {
    const Typlex::TypeInfo& info = VectorInfo();
    // New and Clone hand over ownership, so each result goes back through Delete of the same type
    // information.
    auto* made = static_cast<VectorXf*>(info.New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Rows(), 0);
    EXPECT_EQ(made->GetAllocator(), GetDefaultAllocator());
    info.Delete(made);

    CountingAllocator allocator;
    const VectorXf source(Vector({1, 2}), &allocator);
    auto* clone = static_cast<VectorXf*>(info.Clone(&source));
    ASSERT_NE(clone, nullptr);
    // A clone takes over the allocator of its source, unlike the assignment below.
    EXPECT_EQ(clone->GetAllocator(), &allocator);
    EXPECT_EQ(Values(*clone), Values(source));
    info.Delete(clone);

    // assignment through the type info keeps the destination's allocator
    CountingAllocator destinationAllocator;
    VectorXf destination(VectorXf(), &destinationAllocator);
    info.Set(&source, &destination);
    EXPECT_EQ(destination.GetAllocator(), &destinationAllocator);
    EXPECT_EQ(Values(destination), Values(source));
}

TEST(MatrixReflection, VectorAsARecordField) {
    linear_algebra_test::Samples samples;
    samples.scale = 0.5f;
    samples.values = Vector({0.25f, 1});
    const Typlex::TypeInfo& info = *TyplexTypeTraits<linear_algebra_test::Samples>::GetTypeInfo();
    EXPECT_FALSE(info.IsMemCopySafe());
    EXPECT_EQ(SaveToJsonString(&samples, info, false), R"({"scale":0.5,"values":[0.25,1]})");

    // the field's range applies to every element
    EXPECT_TRUE(info.IsValid(&samples));
    samples.values(1, 0) = 1.5f;
    EXPECT_FALSE(info.IsValid(&samples));

    const std::vector<uint8_t> bytes = Bytes(&samples, info);
    // Four bytes for scale, eight for the row count and two floats of four bytes each.
    EXPECT_EQ(bytes.size(), 4u + 8u + 8u);
    linear_algebra_test::Samples back;
    EXPECT_TRUE(FromBytes(bytes, &back, info));
    EXPECT_EQ(back.scale, 0.5f);
    // The 1.5 comes back although it lies outside the field's range, so reading bytes does not
    // enforce it.
    EXPECT_EQ(Values(back.values), (std::vector<float>{0.25f, 1.5f}));

    int issues = -1;
    EXPECT_EQ(Load(&back, info, R"({"scale":2,"values":[[3],[4],[5]]})", issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(Values(back.values), (std::vector<float>{3, 4, 5}));
}

}  // namespace matrix_reflection_test
}  // namespace tavik
