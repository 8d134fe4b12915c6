/*
 * Checks the matrix support of Typlex against a small test matrix whose shape, stride and resize
 * behaviour each case can choose. TestMatrixInfo supplies the data pointer, the layout and the
 * resize, and the library's base class builds JSON, byte, copy, validity and element access on top
 * of these three. A type with a dimension fixed at 1 is treated as a vector and has a flat JSON
 * form; others are written as an array of rows. Dynamic dimensions are resized through the adapter
 * before elements are stored, so the cases look closely at what a failed operation leaves behind
 * in the destination.
 */
#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/matrix_type_info.h>
#include <typlex/primitive_type_info.h>
#include <typlex/stream.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_traits.h>

#include "support/typlex_io.h"

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace matrix_type_info_test {

using Typlex::DeserializeFlags;
using Typlex::MatrixLayout;
using Typlex::detail::LoadFromJsonString;
using Typlex::detail::SaveToJsonString;
using tavik::test::CaptureLog;
using tavik::test::ExpectThrowText;
using tavik::test::ToBytes;

// A matrix object of the test adapter: a shape (dynamic dimensions only) and storage of any length.
template <typename T>
struct TestMatrix {
    // For a fixed dimension the adapter reports the type's number and ignores the one stored here.
    uint64_t rows = 0;
    uint64_t columns = 0;
    // 0 stands for packed storage. Otherwise it is the distance in elements between the starts of
    // two neighbouring columns, or rows when row-major.
    uint64_t leadingDimension = 0;  // as the adapter reports it
    // Its length is not tied to the shape, so a test can leave room for padding or build a 2x2
    // matrix that has no storage at all.
    std::vector<T> storage;
};

// The two failing modes let a test reach the base class's handling of a resize that does not
// happen.
enum class Resize {
    Resizes,  // gives the matrix the dimensions asked for
    Refuses,  // answers false to any change
    Lies,     // answers true without resizing
};

// Shape a TestMatrixInfo describes.
struct Shape {
    uint64_t fixedRows = 0;     // 0: dynamic
    uint64_t fixedColumns = 0;  // 0: dynamic
    bool isRowMajor = false;
    Resize resize = Resize::Resizes;
};

// Adapter over TestMatrix<T>: a resize refuses a fixed dimension other than the type's and makes
// packed storage of default values.
template <typename T>
class TestMatrixInfo final : public Typlex::MatrixTypeInfo {
public:
    // A 0 in the shape means dynamic, so {1, 0, true} is a row vector of any length and not a
    // matrix fixed at zero columns. The element info can be passed in for elements whose info is
    // built by hand, such as Sample.
    explicit TestMatrixInfo(const Shape& shape, const Typlex::TypeInfo* element = TyplexTypeTraits<T>::GetTypeInfo())
        : _resize(shape.resize) {
        coreType = Typlex::CT_matrix;
        nameWithNamespace = "typlex_matrix_test::TestMatrix";
        sizeInBytes = sizeof(TestMatrix<T>);
        alignment = alignof(TestMatrix<T>);
        innerType = element;
        isRowMajor = shape.isRowMajor;
        isNumRowsDynamic = shape.fixedRows == 0;
        isNumColumnsDynamic = shape.fixedColumns == 0;
        numRows = shape.fixedRows;
        numColumns = shape.fixedColumns;
    }

    // An empty vector may return any pointer from data(), so null is returned explicitly. The
    // tests of missing storage need that null.
    void* GetData(void* object) const override {
        auto& matrix = *static_cast<TestMatrix<T>*>(object);
        return matrix.storage.empty() ? nullptr : matrix.storage.data();
    }
    bool TryResize(void* object, uint64_t rows, uint64_t columns) const override {
        // Fixed dimensions are checked before the resize mode, so even the Lies mode answers false
        // when a fixed dimension would change.
        if ((!isNumRowsDynamic && rows != numRows) || (!isNumColumnsDynamic && columns != numColumns)) return false;
        if (_resize != Resize::Resizes) return _resize == Resize::Lies;
        auto& matrix = *static_cast<TestMatrix<T>*>(object);
        // Replaces the whole object: old values are lost, new ones are value-initialized, and the
        // leading dimension goes back to 0. A resized matrix is therefore packed, whatever stride
        // it had before.
        matrix = {rows, columns, 0, std::vector<T>(rows * columns)};
        return true;
    }
    MatrixLayout GetLayoutImpl(const void* object) const override {
        // fixed dimensions are the type's, as in a class that holds no field for them
        const auto& matrix = *static_cast<const TestMatrix<T>*>(object);
        return {isNumRowsDynamic ? matrix.rows : numRows, isNumColumnsDynamic ? matrix.columns : numColumns,
                matrix.leadingDimension};
    }

private:
    Resize _resize;
};

using FloatMatrix = TestMatrix<float>;
using FloatMatrixInfo = TestMatrixInfo<float>;

// Rows are dynamic and the column count is fixed at 1. As in the next three functions, the info is
// built on first use, after the element infos can be reached, and lives to the end of the program,
// so case tables may hold references to it.
const FloatMatrixInfo& ColumnVectorInfo() {
    static const FloatMatrixInfo s_info({0, 1, false});
    return s_info;
}
const FloatMatrixInfo& Fixed2x2RowMajorInfo() {
    static const FloatMatrixInfo s_info({2, 2, true});
    return s_info;
}
const FloatMatrixInfo& Fixed2x2ColumnMajorInfo() {
    static const FloatMatrixInfo s_info({2, 2, false});
    return s_info;
}
const FloatMatrixInfo& DynamicRowMajorInfo() {
    static const FloatMatrixInfo s_info({0, 0, true});
    return s_info;
}

// The rows are the number of values, and the zero leading dimension makes the storage packed.
FloatMatrix ColumnVector(std::vector<float> values) { return {values.size(), 1, 0, values}; }

// The count is independent of the number of values, so a test can claim more elements than follow.
// Both parts are copied in the machine's own byte order, which matches the name on a little-endian
// machine.
std::vector<uint8_t> LittleEndian(uint64_t count, std::vector<float> values) {
    std::vector<uint8_t> bytes(8 + 4 * values.size());
    std::memcpy(bytes.data(), &count, 8);
    std::memcpy(bytes.data() + 8, values.data(), 4 * values.size());
    return bytes;
}

// Reads `text` into `matrix`; the printed lines are returned, the count stored in `issues`.
template <typename T>
std::string Load(TestMatrix<T>& matrix, const Typlex::TypeInfo& info, const std::string& text, int& issues,
                 DeserializeFlags flags = DeserializeFlags::None) {
    return CaptureLog([&] { LoadFromJsonString(&matrix, info, text, flags, issues); });
}

// Only the dynamic row count is written; the fixed column count is not. 1.5f is 0x3FC00000 and
// appears low byte first as 00 00 C0 3F.
TEST(TyplexMatrixForms, ColumnVectorIsAFlatArrayAndACountFollowedByTheFloats) {
    const FloatMatrix vector = ColumnVector({1.5f, 2.f, -3.f});
    EXPECT_EQ(SaveToJsonString(&vector, ColumnVectorInfo(), false), "[1.5,2,-3]");
    const std::vector<uint8_t> expected = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F,
                                           0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0xC0};
    EXPECT_EQ(ToBytes(ColumnVectorInfo(), &vector), expected);

    FloatMatrix back;
    Typlex::SpanStreamReader reader({expected.data(), expected.size()});
    EXPECT_TRUE(ColumnVectorInfo().DeserializeFromBytes(reader, &back));
    // Nothing may be left over: 8 bytes of count and 3 * 4 bytes of floats make up the 20 given.
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_EQ(back.rows, 3u);
    EXPECT_EQ(back.storage, vector.storage);
}

// The form depends on the type and not on the current size: a dynamic matrix that happens to be
// 1x3 is still written as nested rows. Rows come out in reading order for either storage order, so
// the column-major {1, 3, 2, 4} gives [[1,2],[3,4]]. The padding values 99 must not show up in the
// text.
TEST(TyplexMatrixForms, JsonShapeFollowsTheFixedDimensions) {
    const struct {
        const char* what;
        Shape shape;
        FloatMatrix matrix;
        const char* json;
    } cases[] = {
        {"fixed 1x3 row", {1, 3, true}, {1, 3, 0, {1, 2, 3}}, "[1,2,3]"},
        {"fixed 3x1 column", {3, 1, false}, {3, 1, 0, {1, 2, 3}}, "[1,2,3]"},
        {"dynamic 1x3 row-major", {0, 0, true}, {1, 3, 0, {1, 2, 3}}, "[[1,2,3]]"},
        {"dynamic 2x2 column-major", {0, 0, false}, {2, 2, 0, {1, 3, 2, 4}}, "[[1,2],[3,4]]"},
        {"dynamic 2x0", {0, 0, true}, {2, 0, 0, {}}, "[[],[]]"},
        {"empty column vector", {0, 1, false}, {0, 1, 0, {}}, "[]"},
        {"empty row vector", {1, 0, true}, {1, 0, 0, {}}, "[]"},
        {"column-major 2x2 in columns of 3", {2, 2, false}, {2, 2, 3, {1, 3, 99, 2, 4, 99}}, "[[1,2],[3,4]]"},
        {"row-major 2x2 in rows of 3", {2, 2, true}, {2, 2, 3, {1, 2, 99, 3, 4, 99}}, "[[1,2],[3,4]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatMatrixInfo info(c.shape);
        const std::string text = SaveToJsonString(&c.matrix, info, false);
        EXPECT_EQ(text, c.json);

        // reading back into an empty matrix of the type gives the same values
        FloatMatrix back;
        // A fully fixed type reports its shape even for an empty object, so no resize will create
        // the storage and it has to exist beforehand: four slots for 2x2. With a dynamic dimension
        // the product is 0 and the load does the sizing.
        back.storage.resize(info.numRows * info.numColumns);
        int issues = -1;
        EXPECT_EQ(Load(back, info, text, issues), "");
        EXPECT_EQ(issues, 0);
        // Texts are compared instead of storage because the matrix read back is packed while the
        // original may be strided.
        EXPECT_EQ(SaveToJsonString(&back, info, false), c.json);
    }
}

// Starting with five rows forces a resize in these cases. "[]" gives zero rows, but the fixed
// column count still reads as 1.
TEST(TyplexMatrixForms, VectorReadsTheFlatAndTheNestedForm) {
    const struct {
        const char* json;
        std::vector<float> values;
    } cases[] = {
        {"[1,2]", {1, 2}},
        {"[[1],[2]]", {1, 2}},
        {"[[1],[2],[3]]", {1, 2, 3}},
        {"[]", {}},
        {"[-0.5]", {-0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        FloatMatrix vector = ColumnVector({9, 9, 9, 9, 9});
        int issues = -1;
        EXPECT_EQ(Load(vector, ColumnVectorInfo(), c.json, issues), "");
        EXPECT_EQ(issues, 0);
        EXPECT_EQ(vector.rows, c.values.size());
        EXPECT_EQ(vector.columns, 1u);
        EXPECT_EQ(vector.storage, c.values);
    }
}

TEST(TyplexMatrixForms, FixedSizesReadTheirOwnShapesOnly) {
    FloatMatrix row{1, 3, 0, {0, 0, 0}};
    const FloatMatrixInfo rowInfo({1, 3, true});
    int issues = -1;
    EXPECT_EQ(Load(row, rowInfo, "[4,5,6]", issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(row.storage, (std::vector<float>{4, 5, 6}));

    // a matrix fixed at 1x1 takes the first element of a flat array
    FloatMatrix scalar{1, 1, 0, {0}};
    const FloatMatrixInfo scalarInfo({1, 1, true});
    // The surplus 8 is passed over without an issue, unlike a surplus column in a nested array.
    EXPECT_EQ(Load(scalar, scalarInfo, "[7,8]", issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(scalar.storage, std::vector<float>{7});
}

// The whole shape is examined before an element is stored, so the values remain. The expected size
// in the messages is the object's current one: a vector of five rows prints (5 x 1) although its
// row count is dynamic. "[[]]" counts as one row of no columns and is refused, whereas "[]" is an
// empty vector.
TEST(TyplexMatrixForms, UnfitJsonIsReportedOnceAndLeavesTheMatrixAlone) {
    const std::string kPrefix = "[Typlex] Failed to deserialize matrix. ";
    const struct {
        const char* what;
        // A reference is enough here because the infos are function statics that outlive the
        // table.
        const FloatMatrixInfo& info;
        FloatMatrix matrix;
        const char* json;
        std::string output;
    } cases[] = {
        {"ragged rows", Fixed2x2RowMajorInfo(), {2, 2, 0, {1, 2, 3, 4}}, "[[1,2],[3]]",
         kPrefix + "Inconsistent row width.\n"},
        {"flat form of a square matrix", Fixed2x2RowMajorInfo(), {2, 2, 0, {1, 2, 3, 4}}, "[1,2,3,4]",
         kPrefix + "Expected an array of arrays in JSON.\n"},
        {"mixed rows", Fixed2x2RowMajorInfo(), {2, 2, 0, {1, 2, 3, 4}}, "[[1,2],3]",
         kPrefix + "Expected an array of arrays in JSON.\n"},
        {"not an array", Fixed2x2RowMajorInfo(), {2, 2, 0, {1, 2, 3, 4}}, "{\"a\":1}",
         kPrefix + "Expected an array of arrays in JSON.\n"},
        {"wider than the type", Fixed2x2RowMajorInfo(), {2, 2, 0, {1, 2, 3, 4}}, "[[1,2,3],[4,5,6]]",
         "[Typlex] Incompatible matrix dimensions. Expected (2 x 2) but got (2 x 3).\n"},
        {"rows into a vector", ColumnVectorInfo(), ColumnVector({1, 2, 3, 4, 5}), "[[1,2],[3,4]]",
         "[Typlex] Incompatible matrix dimensions. Expected (5 x 1) but got (2 x 2).\n"},
        {"empty row into a vector", ColumnVectorInfo(), ColumnVector({1, 2, 3, 4, 5}), "[[]]",
         "[Typlex] Incompatible matrix dimensions. Expected (5 x 1) but got (1 x 0).\n"},
        {"scalar", ColumnVectorInfo(), ColumnVector({1, 2, 3, 4, 5}), "3",
         kPrefix + "Expected an array of arrays in JSON.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The load works on a copy, leaving the table's matrix as the reference for the comparison
        // below.
        FloatMatrix matrix = c.matrix;
        int issues = -1;
        EXPECT_EQ(Load(matrix, c.info, c.json, issues), c.output);
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(matrix.rows, c.matrix.rows);
        EXPECT_EQ(matrix.storage, c.matrix.storage);
    }
}

TEST(TyplexMatrixForms, ElementErrorsEndTheReadingAndKeepTheLaterElements) {
    // a float reader meeting a string raises picojson's mismatch; the top level reports it
    FloatMatrix vector = ColumnVector({9, 9, 9});
    int issues = -1;
    const std::string output = Load(vector, ColumnVectorInfo(), R"([1,"x",3])", issues);
    EXPECT_EQ(output,
              "[Typlex] Failure while deserializing type 'typlex_matrix_test::TestMatrix': \"type mismatch! call "
              "is<type>() before get<type>()\" && is<double>()\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(vector.storage, (std::vector<float>{1, 9, 9}));
}

// a record element that is not memcpy-safe
struct Sample {
    // Defaults other than zero tell a field that was never read from one that was read as 0.
    int a = 9;
    int b = 8;
};

// Builds the struct info once, during the first call, and keeps it for the rest of the program
// because matrix infos hold a pointer to it.
const Typlex::TypeInfo& SampleInfo() {
    static const Typlex::StructTypeInfo* s_info = [] {
        // The fields are added to the new info before FinalizeStruct closes it, so a further field
        // belongs above that call.
        auto* info = Typlex::detail::MakeStructImpl("typlex_matrix_test::Sample", typeid(Sample), sizeof(Sample),
                                                    alignof(Sample), false);
        Typlex::InitTypeInfoFunctionPointers<Sample>(*info);
        Typlex::detail::AddField(*info, "a", offsetof(Sample, a), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        Typlex::detail::AddField(*info, "b", offsetof(Sample, b), *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        Typlex::FinalizeStruct(*info);
        return info;
    }();
    return *s_info;
}

// The vector has three rows from the start, so the resize that would reset its elements is not
// needed.
TEST(TyplexMatrixForms, RecordElementWithIssuesStopsTheReading) {
    const TestMatrixInfo<Sample> info({0, 1, false}, &SampleInfo());
    TestMatrix<Sample> vector{3, 1, 0, {{}, {}, {}}};
    int issues = -1;
    const std::string output =
        CaptureLog([&] { info.DeserializeInner(picojson::value(), &vector, DeserializeFlags::None, issues); });
    ASSERT_EQ(output, "[Typlex] Failed to deserialize matrix. Expected an array of arrays in JSON.\n");

    // DeserializeInner is called directly, without the top-level load around it, so the counter is
    // set by hand before the count is compared.
    issues = 0;
    picojson::value json;
    ASSERT_TRUE(picojson::parse(json, R"([{"a":1,"b":2},{"a":3},{"a":5,"b":6}])").empty());
    // The second record lacks b, which is an issue only because missing fields are to be reported.
    // The reading stops there, and the third record keeps 9 and 8 although the JSON has 5 and 6
    // for it.
    EXPECT_EQ(CaptureLog([&] { info.DeserializeInner(json, &vector, DeserializeFlags::ReportMissingFields, issues); }),
              "[Typlex] Missing json field 'b' in typlex_matrix_test::Sample object\n");
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(vector.storage[0].a, 1);
    EXPECT_EQ(vector.storage[0].b, 2);
    EXPECT_EQ(vector.storage[1].a, 3);  // the element with the issue is read as far as it goes
    EXPECT_EQ(vector.storage[1].b, 8);
    EXPECT_EQ(vector.storage[2].a, 9);
    EXPECT_EQ(vector.storage[2].b, 8);
}

// Both dimensions are fixed, so there is no count and the bytes are just the four floats, 16 in
// all, column after column.
TEST(TyplexMatrixBytes, StridedStorageTravelsAsOneBlockPerLine) {
    // column-major 2x2 in columns of 3: the third slot of each column is not part of the matrix
    const FloatMatrix strided{2, 2, 3, {1, 2, -1, 3, 4, -1}};
    const std::vector<uint8_t> bytes = ToBytes(Fixed2x2ColumnMajorInfo(), &strided);
    std::vector<uint8_t> expected(16);
    const float values[] = {1, 2, 3, 4};
    std::memcpy(expected.data(), values, 16);
    EXPECT_EQ(bytes, expected);

    // The sevens sit in the padding slots and must survive the read, which would fail if six
    // floats were written in one block.
    FloatMatrix back{2, 2, 3, {0, 0, 7, 0, 0, 7}};
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    EXPECT_TRUE(Fixed2x2ColumnMajorInfo().DeserializeFromBytes(reader, &back));
    EXPECT_EQ(back.storage, (std::vector<float>{1, 2, 7, 3, 4, 7}));

    // a copy keeps each side's own leading dimension
    FloatMatrix packed{2, 2, 0, {0, 0, 0, 0}};
    Fixed2x2ColumnMajorInfo().Set(&strided, &packed);
    EXPECT_EQ(packed.storage, (std::vector<float>{1, 2, 3, 4}));
    // Each column now starts four slots after the last one, so the copy fills slots 0, 1, 4 and 5
    // and leaves the sevens in the others.
    FloatMatrix otherStrided{2, 2, 4, std::vector<float>(8, 7)};
    Fixed2x2ColumnMajorInfo().Set(&packed, &otherStrided);
    EXPECT_EQ(otherStrided.storage, (std::vector<float>{1, 2, 7, 7, 3, 4, 7, 7}));
}

// Two counts of eight bytes come first, rows 2 and then columns 3, followed by six floats of four
// bytes.
TEST(TyplexMatrixBytes, DynamicDimensionsAreWrittenRowsFirst) {
    const FloatMatrix matrix{2, 3, 0, {1, 2, 3, 4, 5, 6}};
    const std::vector<uint8_t> bytes = ToBytes(DynamicRowMajorInfo(), &matrix);
    ASSERT_EQ(bytes.size(), 16u + 24u);
    uint64_t counts[2];
    std::memcpy(counts, bytes.data(), 16);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 3u);

    FloatMatrix back;
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    EXPECT_TRUE(DynamicRowMajorInfo().DeserializeFromBytes(reader, &back));
    EXPECT_EQ(back.rows, 2u);
    EXPECT_EQ(back.columns, 3u);
    EXPECT_EQ(back.storage, matrix.storage);

    // no elements: the counts alone, and nothing after them is read
    const FloatMatrix empty{0, 4, 0, {}};
    // The four columns are still recorded although there is no element to write.
    EXPECT_EQ(ToBytes(DynamicRowMajorInfo(), &empty).size(), 16u);
}

// A count is untrusted until it has been held against the bytes left: 2^60 floats would take 2^62
// bytes, and the byte size of the largest count does not fit into 64 bits. Both must be refused
// before the resize tries to allocate. The failures here are told by the return value alone,
// without a printed line.
TEST(TyplexMatrixBytes, BadBytesAreRefusedBeforeAnythingIsSized) {
    const std::vector<uint8_t> good = LittleEndian(3, {1, 2, 3});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool keepsValues;  // false: sized before the elements ran short
    } cases[] = {
        {"no count", {}, true},
        {"short count", {3, 0, 0}, true},
        {"short elements", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
        {"count beyond the bytes", LittleEndian(uint64_t(1) << 60, {1, 2, 3}), true},
        {"count that overflows", LittleEndian(~uint64_t(0), {1, 2, 3}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FloatMatrix vector = ColumnVector({5, 6});
        Typlex::SpanStreamReader reader({c.bytes.data(), c.bytes.size()});
        // Starts as true, so that the false expected below can only come from the call.
        bool ok = true;
        EXPECT_EQ(CaptureLog([&] { ok = ColumnVectorInfo().DeserializeFromBytes(reader, &vector); }), "");
        EXPECT_FALSE(ok);
        // With one byte cut off, the vector has been resized to three rows by the time the
        // elements run short, so its old values cannot be expected.
        if (c.keepsValues) {
            EXPECT_EQ(vector.storage, (std::vector<float>{5, 6}));
        }
    }

    // fixed dimensions are not in the bytes: only the elements are read
    FloatMatrix square{2, 2, 0, {0, 0, 0, 0}};
    const float values[] = {1, 2, 3, 4};
    Typlex::SpanStreamReader reader({reinterpret_cast<const uint8_t*>(values), sizeof(values)});
    EXPECT_TRUE(Fixed2x2RowMajorInfo().DeserializeFromBytes(reader, &square));
    EXPECT_EQ(square.storage, (std::vector<float>{1, 2, 3, 4}));

    // a fixed row count with a dynamic column count: only the column count is in the bytes
    const FloatMatrixInfo fixedRows({2, 0, true});
    FloatMatrix twoRows{2, 1, 0, {1, 2}};
    // The count 3 is taken as the width, which turns 2x1 into 2x3 and calls for the six floats
    // that follow.
    const std::vector<uint8_t> widthOnly = LittleEndian(3, {1, 2, 3, 4, 5, 6});
    Typlex::SpanStreamReader widthReader({widthOnly.data(), widthOnly.size()});
    bool ok = true;
    EXPECT_EQ(CaptureLog([&] { ok = fixedRows.DeserializeFromBytes(widthReader, &twoRows); }), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(twoRows.columns, 3u);

    // a count the class refuses is printed and refused
    const FloatMatrixInfo refuser({0, 1, false, Resize::Refuses});
    FloatMatrix one = ColumnVector({5});
    Typlex::SpanStreamReader goodReader({good.data(), good.size()});
    EXPECT_EQ(CaptureLog([&] { ok = refuser.DeserializeFromBytes(goodReader, &one); }),
              "[Typlex] Incompatible matrix dimensions. Expected (1 x 1) but got (3 x 1).\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(one.storage, std::vector<float>{5});
}

// a one-byte element whose odd bytes are no value
class EvenByteInfo final : public Typlex::TypeInfo {
public:
    EvenByteInfo() {
        sizeInBytes = 1;
        alignment = 1;
    }
    bool IsMemCopySafe() const override { return true; }
    // Announces that IsValidRawCopy has to be asked; being memcpy-safe alone does not say so.
    bool ChecksRawCopies() const override { return true; }
    bool IsValidRawCopy(const void* object) const override { return *static_cast<const uint8_t*>(object) % 2 == 0; }
    void SetInner(const void* s, void* d) const override { *static_cast<uint8_t*>(d) = *static_cast<const uint8_t*>(s); }
    bool IsValidInner(const void*, const Typlex::AttributeList&) const override { return true; }
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, DeserializeFlags, int&) const override {}
    bool SerializeToBytesInner(const void*, Typlex::StreamWriter&) const override { return false; }
    // Reports failure on purpose: the valid case below can succeed only if the matrix takes the
    // elements as a block and does not call this per element.
    bool DeserializeFromBytesInner(Typlex::StreamReader&, void*) const override { return false; }
};

// In {2, 3} the first byte is valid and only the second is odd, yet both old values stay, so the
// whole block is checked before any of it is stored. The count equals the current two rows, which
// keeps a resize from clearing them.
TEST(TyplexMatrixBytes, ElementBytesThatAreNoValueAreRefusedBeforeTheyAreTaken) {
    const EvenByteInfo even;
    const TestMatrixInfo<uint8_t> info({0, 1, false}, &even);
    const struct {
        std::vector<uint8_t> elements;
        bool ok;
        std::vector<uint8_t> result;
    } cases[] = {{{2, 8}, true, {2, 8}}, {{2, 3}, false, {4, 6}}, {{1, 2}, false, {4, 6}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = {2, 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), c.elements.begin(), c.elements.end());
        TestMatrix<uint8_t> vector{2, 1, 0, {4, 6}};
        Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
        EXPECT_EQ(info.DeserializeFromBytes(reader, &vector), c.ok);
        EXPECT_EQ(vector.storage, c.result);
    }
}

TEST(TyplexMatrixBytes, AFullWriterFails) {
    const FloatMatrix vector = ColumnVector({1, 2, 3});
    // The full output needs 20 bytes. 0 and 7 are too small for the count, 8 holds the count but
    // no element, and 19 is one byte short of the last float.
    for (size_t capacity : {0, 7, 8, 19}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> buffer(capacity);
        Typlex::SpanStreamWriter writer({buffer.data(), buffer.size()});
        EXPECT_FALSE(ColumnVectorInfo().SerializeToBytes(&vector, writer));
    }
}

TEST(TyplexMatrixCopy, DestinationTakesTheSourceShape) {
    const FloatMatrix source = ColumnVector({1, 2, 3});
    FloatMatrix destination = ColumnVector({7});
    // The source comes first. The single-row destination is resized to three rows before the
    // values are copied.
    ColumnVectorInfo().Set(&source, &destination);
    EXPECT_EQ(destination.rows, 3u);
    EXPECT_EQ(destination.storage, source.storage);

    // self-assignment keeps the values
    ColumnVectorInfo().Set(&destination, &destination);
    EXPECT_EQ(destination.storage, source.storage);

    const FloatMatrix empty = ColumnVector({});
    // An empty source is a valid one and shrinks the destination to no rows.
    ColumnVectorInfo().Set(&empty, &destination);
    EXPECT_EQ(destination.rows, 0u);
}

// Set has no return value to report a failure, so a refused resize is printed and then thrown. The
// destination keeps its value.
TEST(TyplexMatrixCopy, MisuseThrowsWithItsText) {
    const FloatMatrixInfo refuser({0, 1, false, Resize::Refuses});
    FloatMatrix vector = ColumnVector({1});
    const FloatMatrix longer = ColumnVector({1, 2});
    const std::string output = CaptureLog(
        [&] { ExpectThrowText([&] { refuser.Set(&longer, &vector); }, "Incompatible matrix dimensions"); });
    EXPECT_EQ(output, "[Typlex] Incompatible matrix dimensions. Expected (1 x 1) but got (2 x 1).\n");
    EXPECT_EQ(vector.storage, std::vector<float>{1});

    // The shape has to be read again after a resize that reports success. Without that check two
    // floats would be copied into storage for one.
    const FloatMatrixInfo liar({0, 1, false, Resize::Lies});
    ExpectThrowText([&] { liar.Set(&longer, &vector); },
                    "TryResize reported success incorrectly. The dimensions were not resized.");

    // Copying and the byte form move elements as raw memory and refuse a record element even when
    // the shapes agree. The JSON form reads elements one by one and does accept records.
    const TestMatrixInfo<Sample> records({0, 1, false}, &SampleInfo());
    TestMatrix<Sample> a{1, 1, 0, {{}}};
    TestMatrix<Sample> b = a;
    ExpectThrowText([&] { records.Set(&a, &b); }, "Expected an inner type that is memcpy safe (e.g. a scalar).");

    static const std::string kNotSafe = "Expected an inner type that is memcpy safe.";
    Typlex::VecStreamWriter writer;
    ExpectThrowText([&] { records.SerializeToBytes(&a, writer); }, kNotSafe);
    // The reader has no bytes, so the exception shows that the element type is checked before the
    // count is read; a missing count would only return false.
    Typlex::SpanStreamReader reader({});
    ExpectThrowText([&] { records.DeserializeFromBytes(reader, &b); }, kNotSafe);
}

TEST(TyplexMatrixLayout, LeadingDimensionRuleAppliesToEveryOperation) {
    const std::string kInvalid =
        "Invalid leading dimension. Must be >= the number of rows (for column-major) or columns (for row-major).";
    // Each column has two rows but a stride of 1, so the columns would overlap. A stride of 0 is
    // exempt, as it means packed.
    FloatMatrix bad{2, 2, 1, {1, 2, 3, 4}};
    FloatMatrix good{2, 2, 0, {1, 2, 3, 4}};
    const auto& info = Fixed2x2ColumnMajorInfo();
    Typlex::VecStreamWriter writer;
    const std::vector<uint8_t> bytes(16);
    Typlex::SpanStreamReader reader({bytes.data(), bytes.size()});
    picojson::value json;
    ASSERT_TRUE(picojson::parse(json, "[[1,2],[3,4]]").empty());
    int issues = 0;
    // The bad matrix appears as source and as destination, because Set has to check both sides.
    // Each operation must throw by itself, without a prior GetLayout call by the user.
    const std::function<void()> operations[] = {
        [&] { info.GetLayout(&bad); },
        [&] { info.GetElement(&bad, 0, 0); },
        [&] { info.Set(&good, &bad); },
        [&] { info.Set(&bad, &good); },
        [&] { info.IsValid(&bad); },
        [&] { info.Serialize(&bad, json); },
        [&] { info.DeserializeInner(json, &bad, DeserializeFlags::None, issues); },
        [&] { info.SerializeToBytes(&bad, writer); },
        [&] { info.DeserializeFromBytes(reader, &bad); },
    };
    for (size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(i);
        ExpectThrowText(operations[i], kInvalid);
    }
    // None of the operations that write may have stored an element before the layout was checked.
    EXPECT_EQ(bad.storage, (std::vector<float>{1, 2, 3, 4}));

    // a row-major matrix measures its leading dimension against the column count
    const FloatMatrix rowMajor{3, 2, 2, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(Fixed2x2RowMajorInfo().GetLayout(&rowMajor).leadingDimension, 2u);
    // The stride 2 would be enough for the two rows but not for the three columns, so this case
    // tells the two measures apart.
    const FloatMatrix tooNarrow{2, 3, 2, {}};
    ExpectThrowText([&] { DynamicRowMajorInfo().GetLayout(&tooNarrow); }, kInvalid);
}

TEST(TyplexMatrixLayout, ElementAccessChecksBoundsAndStorage) {
    // Rows start four slots apart with -1 as padding. Element (1, 2) is at 1 * 4 + 2 = 6, which
    // holds 12.
    FloatMatrix rowMajor{2, 3, 4, {0, 1, 2, -1, 10, 11, 12, -1}};
    const auto& info = DynamicRowMajorInfo();
    EXPECT_EQ(*static_cast<float*>(info.GetElement(&rowMajor, 1, 2)), 12.f);
    EXPECT_EQ(*static_cast<const float*>(info.GetElement(static_cast<const void*>(&rowMajor), 0, 1)), 1.f);
    ExpectThrowText([&] { info.GetElement(&rowMajor, 2, 0); }, "Coordinates out-of-bounds");
    // Slot 3 exists in the storage but is padding, so the limit has to be the column count and not
    // the storage length.
    ExpectThrowText([&] { info.GetElement(&rowMajor, 0, 3); }, "Coordinates out-of-bounds");

    // Claims four elements without having any storage, so the adapter returns null for the data.
    FloatMatrix hollow{2, 2, 0, {}};
    const std::string kNull = "Nullptr detected on a matrix of non-zero size.";
    ExpectThrowText([&] { info.GetElement(&hollow, 0, 0); }, kNull);
    Typlex::VecStreamWriter writer;
    ExpectThrowText([&] { info.SerializeToBytes(&hollow, writer); }, kNull);
    FloatMatrix source{2, 2, 0, {1, 2, 3, 4}};
    // The shapes already agree, so no resize gives the destination its storage, and the null has
    // to be caught before the copy.
    ExpectThrowText([&] { info.Set(&source, &hollow); }, kNull);
}

// Both ends of the range are allowed, and so is NaN, which compares as neither below nor above a
// bound. One value outside is enough to make the matrix invalid, and an empty matrix is valid.
TEST(TyplexMatrixValidity, RangesApplyToEveryElement) {
    const Typlex::Attribute_FloatRange range(0, 1);
    const Typlex::AttributeList list = {{Typlex::Attribute_FloatRange::GetTypeId(), &range}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> values;
        bool valid;
    } cases[] = {
        {{}, true}, {{0.5f}, true}, {{0, 1, nan}, true}, {{0.5f, 1.5f}, false}, {{-0.1f, 0.5f}, false},
    };
    for (const auto& c : cases) {
        const FloatMatrix vector = ColumnVector(c.values);
        EXPECT_EQ(ColumnVectorInfo().IsValidInner(&vector, list), c.valid);
        // Without attributes there is no range to break, so even 1.5 and -0.1 pass.
        EXPECT_TRUE(ColumnVectorInfo().IsValidInner(&vector, {}));
    }
}

}  // namespace matrix_type_info_test
