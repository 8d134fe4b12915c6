/*
 * Moves whole matrices between objects, JSON and byte streams, whatever their storage order and
 * leading dimension. Each operation starts from GetLayout, which normalises the leading dimension,
 * and treats storage as lines that are handled in one block when packed and one by one otherwise.
 * Reading and assigning pass through EnsureDimensions, which may resize the target and refreshes
 * the caller's layout, so data pointers are fetched only after it. The byte form needs a
 * memcpy-safe inner type, while JSON goes through the inner type element by element.
 */
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/matrix_type_info.h>
#include <typlex/stream.h>
#include <typlex/type_info_schema.h>

#include "report.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Typlex {

namespace {

constexpr const char* kNullData = "Nullptr detected on a matrix of non-zero size.";

// Storage as lines: rows of a row-major matrix, columns of a column-major one.
struct Lines {
    uint64_t count;   // number of lines
    uint64_t length;  // elements per line
    uint64_t stride;  // elements from the start of one line to the next
    // Packed lines leave no gap, so the matrix is one run of count * length elements. A row-major
    // 3 x 4 matrix is packed with a leading dimension of 4, but has two unused elements after each
    // row with 6.
    bool IsPacked() const { return stride == length; }
};

Lines LinesOf(const MatrixLayout& layout, bool isRowMajor) {
    if (isRowMajor) return {layout.numRows, layout.numColumns, layout.leadingDimension};
    return {layout.numColumns, layout.numRows, layout.leadingDimension};
}

bool IsEmpty(const MatrixLayout& layout) { return layout.numRows == 0 || layout.numColumns == 0; }

// Counts in elements, not bytes; callers multiply by the element size. With a leading dimension of
// 5, row 2 and column 3 give 3 + 5 * 2 = 13 in row-major order and 2 + 5 * 3 = 17 in column-major
// order.
uint64_t ElementOffset(const MatrixLayout& layout, bool isRowMajor, uint64_t row, uint64_t column) {
    return isRowMajor ? column + layout.leadingDimension * row : row + layout.leadingDimension * column;
}

// Guards the paths that move elements as raw bytes, where the inner type's own SetInner or byte
// functions are not called.
void RequireMemCopySafe(const TypeInfo& innerType, const char* message) {
    if (!innerType.IsMemCopySafe()) throw std::runtime_error(message);
}

// Whether `rows` x `columns` elements of `elementSize` bytes can still come from `reader`; keeps a
// corrupt count from sizing storage before the read fails. Without elements, a count read from the
// bytes (`dynamicRows`, `dynamicColumns`) still claims a byte per row or column, so that no count
// is larger than the bytes could be.
bool ElementBytesAvailable(const StreamReader& reader, uint64_t rows, uint64_t columns, uint64_t elementSize,
                           bool dynamicRows, bool dynamicColumns) {
    const uint64_t claimable = reader.GetNumBytesClaimable();
    // A 0 x 1000 matrix with both counts dynamic needs 1000 claimable bytes to pass, although it
    // has no elements to read.
    if (rows == 0 || columns == 0)
        return (!dynamicRows || rows <= claimable) && (!dynamicColumns || columns <= claimable);
    // Divides instead of multiplying, since the product of corrupt counts could wrap to a small
    // number. With 100 claimable bytes, 5 columns and 4-byte elements, 100 / 5 / 4 allows up to 5
    // rows. Passing also proves that rows * columns * elementSize fits in 64 bits, which the
    // caller relies on. The max keeps an element size of 0 from dividing by zero.
    return rows <= claimable / columns / std::max<uint64_t>(1, elementSize);
}

// Reads `numBytes` bytes into `bytes` in chunks, so that what it holds follows what came; false
// when the reader runs short.
bool ReadChunked(StreamReader& reader, uint64_t numBytes, std::vector<uint8_t>& bytes) {
    // Storage grows by at most 32768 bytes before each read: 70000 bytes come as 32768, 32768 and
    // 4464.
    constexpr uint64_t kChunkBytes = 1 << 15;
    while (bytes.size() < numBytes) {
        const size_t done = bytes.size();
        const size_t chunk = size_t(std::min<uint64_t>(numBytes - done, kChunkBytes));
        bytes.resize(done + chunk);
        if (!reader.Read(bytes.data() + done, chunk)) return false;
    }
    return true;
}

}  // namespace

// A leading dimension of 0 stands for packed storage and is replaced here, so the other methods
// can use it as a stride directly. For a row-major 3 x 4 matrix, 0 becomes 4, 6 is kept and 3
// throws, because rows would overlap.
MatrixLayout MatrixTypeInfo::GetLayout(const void* object) const {
    MatrixLayout layout = GetLayoutImpl(object);
    const uint64_t minimum = isRowMajor ? layout.numColumns : layout.numRows;
    if (layout.leadingDimension == 0)
        layout.leadingDimension = minimum;
    else if (layout.leadingDimension < minimum)
        throw std::runtime_error(
            "Invalid leading dimension. Must be >= the number of rows (for column-major) or columns (for row-major).");
    return layout;
}

void* MatrixTypeInfo::GetElement(void* object, uint64_t row, uint64_t column) const {
    const MatrixLayout layout = GetLayout(object);
    // Checked before the data pointer, so an empty matrix reports bad coordinates rather than null
    // data.
    if (row >= layout.numRows || column >= layout.numColumns) throw std::runtime_error("Coordinates out-of-bounds");
    auto* data = static_cast<char*>(GetData(object));
    if (!data) throw std::runtime_error(kNullData);
    return data + innerType->sizeInBytes * ElementOffset(layout, isRowMajor, row, column);
}

const void* MatrixTypeInfo::GetElement(const void* object, uint64_t row, uint64_t column) const {
    return GetElement(const_cast<void*>(object), row, column);
}

// On entry `layout` must describe `object` as it is now; on success it describes the matrix after
// any resize. Matching dimensions return at once, so a fixed-size matrix passes without TryResize
// being called.
bool MatrixTypeInfo::EnsureDimensions(void* object, MatrixLayout& layout, uint64_t rows, uint64_t columns) const {
    if (layout.numRows == rows && layout.numColumns == columns) return true;
    if (!TryResize(object, rows, columns)) {
        TYPLEX_REPORT(Error, "Incompatible matrix dimensions. Expected (%zu x %zu) but got (%zu x %zu).",
                      size_t(layout.numRows), size_t(layout.numColumns), size_t(rows), size_t(columns));
        return false;
    }
    // Read again rather than patched, because a resize can change the leading dimension as well as
    // the counts.
    layout = GetLayout(object);
    if (layout.numRows != rows || layout.numColumns != columns)
        throw std::runtime_error("TryResize reported success incorrectly. The dimensions were not resized.");
    return true;
}

void MatrixTypeInfo::SetInner(const void* source, void* destination) const {
    RequireMemCopySafe(*innerType, "Expected an inner type that is memcpy safe (e.g. a scalar).");
    const MatrixLayout from = GetLayout(source);
    MatrixLayout to = GetLayout(destination);
    if (!EnsureDimensions(destination, to, from.numRows, from.numColumns))
        throw std::runtime_error("Incompatible matrix dimensions");
    // An empty matrix may have null data, so this return has to come before the null check. The
    // destination already has the right dimensions by now.
    if (IsEmpty(from)) return;
    const auto* sourceData = static_cast<const char*>(GetData(source));
    auto* destinationData = static_cast<char*>(GetData(destination));
    if (!sourceData || !destinationData) throw std::runtime_error(kNullData);

    const uint64_t elementSize = innerType->sizeInBytes;
    // Both sides share isRowMajor and, after EnsureDimensions, the same dimensions, so count and
    // length agree and only the strides can differ.
    const Lines fromLines = LinesOf(from, isRowMajor);
    const Lines toLines = LinesOf(to, isRowMajor);
    // memmove: a matrix assigned to itself is its own source
    if (fromLines.IsPacked() && toLines.IsPacked()) {
        std::memmove(destinationData, sourceData, fromLines.count * fromLines.length * elementSize);
        return;
    }
    // Copies only the elements of each line; whatever lies in the destination's gaps between lines
    // is left as it was.
    for (uint64_t line = 0; line < fromLines.count; ++line)
        std::memmove(destinationData + line * toLines.stride * elementSize,
                     sourceData + line * fromLines.stride * elementSize, fromLines.length * elementSize);
}

// The attributes given for the matrix are applied to its elements, and the first invalid one ends
// the search. An empty matrix is valid even with null data.
bool MatrixTypeInfo::IsValidInner(const void* object, const AttributeList& attributes) const {
    const MatrixLayout layout = GetLayout(object);
    if (IsEmpty(layout)) return true;
    const auto* data = static_cast<const char*>(GetData(object));
    if (!data) throw std::runtime_error(kNullData);
    // the layout once, not per element: a matrix read from bytes may hold millions of them
    const uint64_t elementSize = innerType->sizeInBytes;
    for (uint64_t row = 0; row < layout.numRows; ++row)
        for (uint64_t column = 0; column < layout.numColumns; ++column)
            if (!innerType->IsValidInner(data + elementSize * ElementOffset(layout, isRowMajor, row, column), attributes))
                return false;
    return true;
}

// A dimension fixed at 1 gives a flat array, anything else an array of rows. Three elements in a
// fixed single row become [1,2,3]; the same row in a matrix with a dynamic row count becomes
// [[1,2,3]]. Rows are the outer level for column-major storage too, so the JSON does not depend on
// the storage order.
void MatrixTypeInfo::SerializeInner(const void* object, picojson::value& json) const {
    const MatrixLayout layout = GetLayout(object);
    const auto elementJson = [&](uint64_t row, uint64_t column) {
        picojson::value element;
        innerType->SerializeInner(GetElement(object, row, column), element);
        return element;
    };
    picojson::array result;
    if (layout.numRows == 1 && !isNumRowsDynamic) {
        for (uint64_t column = 0; column < layout.numColumns; ++column) result.push_back(elementJson(0, column));
    } else if (layout.numColumns == 1 && !isNumColumnsDynamic) {
        for (uint64_t row = 0; row < layout.numRows; ++row) result.push_back(elementJson(row, 0));
    } else {
        for (uint64_t row = 0; row < layout.numRows; ++row) {
            picojson::array rowJson;
            for (uint64_t column = 0; column < layout.numColumns; ++column) rowJson.push_back(elementJson(row, column));
            result.emplace_back(std::move(rowJson));
        }
    }
    json = picojson::value(std::move(result));
}

void MatrixTypeInfo::DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                                      int& issues) const {
    constexpr const char* kNotArrays = "Failed to deserialize matrix. Expected an array of arrays in JSON.";
    if (!json.is<picojson::array>()) {
        TYPLEX_REPORT(Error, "%s", kNotArrays);
        ++issues;
        return;
    }
    const picojson::array& items = json.get<picojson::array>();
    MatrixLayout layout = GetLayout(object);
    // Only a dimension fixed at 1 makes a vector. A dynamic one that happens to be 1 now says
    // nothing about the JSON to come.
    const bool isRowVector = !isNumRowsDynamic && layout.numRows == 1;
    const bool isColumnVector = !isNumColumnsDynamic && layout.numColumns == 1;

    // the empty flat form of a vector reads back as an empty vector
    uint64_t rows = 0;
    uint64_t columns = 0;
    // The first item decides the form, so a vector is also accepted as nested rows, such as
    // [[1],[2]] for a column.
    const bool isFlat = !items.empty() && (isRowVector || isColumnVector) && !items.front().is<picojson::array>();
    if (items.empty()) {
        rows = isRowVector && !isColumnVector ? 1 : 0;
        columns = isColumnVector ? 1 : 0;
    } else if (isFlat) {
        // a matrix fixed at 1 x 1 reads only the first element
        rows = isColumnVector && !isRowVector ? items.size() : 1;
        columns = isRowVector && !isColumnVector ? items.size() : 1;
    } else {
        // Every row is checked before the matrix is touched, so ragged or mixed input leaves both
        // its size and its elements unchanged.
        for (const picojson::value& item : items) {
            if (!item.is<picojson::array>()) {
                TYPLEX_REPORT(Error, "%s", kNotArrays);
                ++issues;
                return;
            }
            if (item.get<picojson::array>().size() != items.front().get<picojson::array>().size()) {
                TYPLEX_REPORT(Error, "Failed to deserialize matrix. Inconsistent row width.");
                ++issues;
                return;
            }
        }
        rows = items.size();
        columns = items.front().get<picojson::array>().size();
    }
    // the dimensions count JSON values that exist, so their product does not wrap
    if ((isNumRowsDynamic || isNumColumnsDynamic) &&
        !detail::TakeJsonMemory(rows * columns, innerType->sizeInBytes, "matrix")) {
        ++issues;
        return;
    }
    if (!EnsureDimensions(object, layout, rows, columns)) {
        ++issues;
        return;
    }
    // The resize above was the whole job for an empty array; the code below would look for a first
    // item.
    if (items.empty()) return;

    // elements before the first one with issues keep their new values
    const auto readElement = [&](const picojson::value& item, uint64_t row, uint64_t column) {
        // Counted apart from `issues`, which may already hold issues from elsewhere; those must
        // not stop this matrix from being read.
        int elementIssues = 0;
        innerType->DeserializeInner(item, GetElement(object, row, column), flags, elementIssues);
        issues += elementIssues;
        return elementIssues == 0;
    };
    if (isFlat) {
        // One of the two dimensions is 1 here, so the product is the vector's length and the
        // single index runs along the other dimension.
        const uint64_t count = rows * columns;
        for (uint64_t index = 0; index < count; ++index)
            if (!readElement(items[index], rows == 1 ? 0 : index, rows == 1 ? index : 0)) return;
        return;
    }
    for (uint64_t row = 0; row < rows; ++row) {
        const picojson::array& rowItems = items[row].get<picojson::array>();
        for (uint64_t column = 0; column < columns; ++column)
            if (!readElement(rowItems[column], row, column)) return;
    }
}

// Writes the dynamic counts as 64-bit values, rows before columns, then the elements in storage
// order without the gaps between lines. Fixed dimensions are not written. A 2 x 3 float matrix
// with only its row count dynamic takes 8 + 24 = 32 bytes.
bool MatrixTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    RequireMemCopySafe(*innerType, "Expected an inner type that is memcpy safe.");
    const MatrixLayout layout = GetLayout(object);
    if (isNumRowsDynamic && !writer.Write(&layout.numRows, sizeof(uint64_t))) return false;
    if (isNumColumnsDynamic && !writer.Write(&layout.numColumns, sizeof(uint64_t))) return false;
    if (IsEmpty(layout)) return true;
    const auto* data = static_cast<const char*>(GetData(object));
    if (!data) throw std::runtime_error(kNullData);

    const uint64_t elementSize = innerType->sizeInBytes;
    const Lines lines = LinesOf(layout, isRowMajor);
    // element padding goes out as zero
    if (lines.IsPacked()) return WriteRawBlock(writer, *innerType, data, lines.count * lines.length);
    for (uint64_t line = 0; line < lines.count; ++line)
        if (!WriteRawBlock(writer, *innerType, data + line * lines.stride * elementSize, lines.length)) return false;
    return true;
}

// Must take the counts in the order SerializeToBytesInner writes them. Fixed dimensions keep the
// values of the object's present layout, and the counts are checked against the reader before
// anything is resized.
bool MatrixTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    RequireMemCopySafe(*innerType, "Expected an inner type that is memcpy safe.");
    MatrixLayout layout = GetLayout(object);
    uint64_t rows = layout.numRows;
    uint64_t columns = layout.numColumns;
    if (isNumRowsDynamic && !reader.Read(&rows, sizeof(uint64_t))) return false;
    if (isNumColumnsDynamic && !reader.Read(&columns, sizeof(uint64_t))) return false;
    const uint64_t elementSize = innerType->sizeInBytes;
    if (!ElementBytesAvailable(reader, rows, columns, elementSize, isNumRowsDynamic, isNumColumnsDynamic))
        return false;
    // a source that cannot tell its size may claim the ceiling in a few bytes: its elements come
    // aside chunk by chunk before the matrix is sized, so that storage follows the bytes that come
    if (reader.GetNumBytesRemaining() == UINT64_MAX) {
        std::vector<uint8_t> aside;
        if (!ReadChunked(reader, rows * columns * elementSize, aside)) return false;
        SpanStreamReader asideReader({aside.data(), aside.size()});
        return ReadElements(asideReader, object, layout, rows, columns);
    }
    return ReadElements(reader, object, layout, rows, columns);
}

// Shared end of both reading paths: `reader` is either the caller's stream or the bytes set aside
// from it, placed at the first element. A short read can leave the matrix resized and partly
// filled.
bool MatrixTypeInfo::ReadElements(StreamReader& reader, void* object, MatrixLayout& layout, uint64_t rows,
                                  uint64_t columns) const {
    if (!EnsureDimensions(object, layout, rows, columns)) return false;
    if (IsEmpty(layout)) return true;
    auto* data = static_cast<char*>(GetData(object));
    if (!data) throw std::runtime_error(kNullData);

    // element types whose raw bytes can hold no value are checked before the bytes are taken
    const uint64_t elementSize = innerType->sizeInBytes;
    const Lines lines = LinesOf(layout, isRowMajor);
    if (lines.IsPacked()) return ReadRawBlock(reader, *innerType, data, lines.count * lines.length);
    for (uint64_t line = 0; line < lines.count; ++line)
        if (!ReadRawBlock(reader, *innerType, data + line * lines.stride * elementSize, lines.length)) return false;
    return true;
}

void MatrixTypeInfo::SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(entry, root);
    picojson::object& keys = entry.get<picojson::object>();
    keys["innerType"] = detail::SchemaReference(innerType, root);
    keys["isRowMajor"] = picojson::value(isRowMajor);
    keys["isNumRowsDynamic"] = picojson::value(isNumRowsDynamic);
    keys["isNumColumnsDynamic"] = picojson::value(isNumColumnsDynamic);
    // A size of 0 is left out of the schema instead of being written as a number.
    if (numRows != 0) keys["numRows"] = detail::SchemaNumber(numRows);
    if (numColumns != 0) keys["numColumns"] = detail::SchemaNumber(numColumns);
}

}  // namespace Typlex
