#pragma once
// Matrix type infos (kind CT_matrix): dense matrices of memcpy-safe elements, reached through three
// slots that an adapter of one matrix class implements (data pointer, layout, resize). On top of
// them this kind copies, validates and writes and reads the JSON and byte forms of any storage
// order, fixed or dynamic dimensions and leading dimension.
#include <typlex/type_info.h>

#include <cstdint>

namespace Typlex {

// Shape of one matrix object. `leadingDimension` is the distance in elements between the first
// elements of consecutive rows (row-major) or columns (column-major); 0 from an adapter means packed.
struct MatrixLayout {
    uint64_t numRows = 0;
    uint64_t numColumns = 0;
    uint64_t leadingDimension = 0;
};

class MatrixTypeInfo : public TypeInfo {
public:
    const TypeInfo* innerType = nullptr;  // element type; copies and bytes need it memcpy-safe
    bool isRowMajor = false;              // the elements of a row are contiguous
    bool isNumRowsDynamic = false;        // the row count is chosen at run time
    bool isNumColumnsDynamic = false;     // the column count is chosen at run time
    uint64_t numRows = 0;                 // fixed row count, 0 when dynamic
    uint64_t numColumns = 0;              // fixed column count, 0 when dynamic

    // Copies the elements; the destination takes the source's dimensions through TryResize.
    void SetInner(const void* source, void* destination) const override;
    // Every element, row by row, valid under innerType with `attributes`.
    bool IsValidInner(const void* object, const AttributeList& attributes) const override;
    // A flat array for a fixed single row or column, otherwise an array of rows.
    void SerializeInner(const void* object, picojson::value& json) const override;
    // Reads the flat or nested form; problems are reported and counted, the size kept on refusal.
    void DeserializeInner(const picojson::value& json, void* object, DeserializeFlags flags,
                          int& issues) const override;
    // The dynamic counts as 64-bit values, then the elements in storage order.
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    // Mirror of SerializeToBytesInner; false when the bytes run short or the size is refused.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    // The common keys, then "innerType", the three flags and the fixed counts that are not 0.
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;

    // Pointer to the first element; null when the matrix holds no storage.
    virtual void* GetData(void* object) const = 0;
    // Gives the matrix `rows` x `columns` if its class allows it; whether it now has them. The
    // element values after a resize are not defined.
    virtual bool TryResize(void* object, uint64_t rows, uint64_t columns) const = 0;
    // The layout as the matrix stores it (leadingDimension may be 0 for packed storage).
    virtual MatrixLayout GetLayoutImpl(const void* object) const = 0;

    // GetData for a read-only object.
    const void* GetData(const void* object) const { return GetData(const_cast<void*>(object)); }
    // The layout with a packed leading dimension made explicit; throws std::runtime_error when a
    // non-zero leading dimension is below the row count (column-major) or column count (row-major).
    MatrixLayout GetLayout(const void* object) const;
    // Address of element (row, column); throws "Coordinates out-of-bounds" outside the dimensions
    // and "Nullptr detected on a matrix of non-zero size." without storage.
    void* GetElement(void* object, uint64_t row, uint64_t column) const;
    const void* GetElement(const void* object, uint64_t row, uint64_t column) const;

private:
    // Asks TryResize for `rows` x `columns` unless `layout` has them; logs and answers false on
    // refusal, throws when the resize is reported but not made. `layout` is updated.
    bool EnsureDimensions(void* object, MatrixLayout& layout, uint64_t rows, uint64_t columns) const;
    // Sizes the matrix to `rows` x `columns` and reads its elements' raw bytes from `reader`.
    bool ReadElements(StreamReader& reader, void* object, MatrixLayout& layout, uint64_t rows, uint64_t columns) const;
};

}  // namespace Typlex
