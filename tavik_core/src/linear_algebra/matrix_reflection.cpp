/*
 * Builds the run-time type description of a dense matrix type from its scalar type, extents,
 * direction, ownership and leading dimension. InitMatrixTypeInfo looks up the two enumeration
 * names through reflection, formats a short and a qualified type name, and fills the caller's
 * record. The accessor for VectorXf requests its record once and hands out the same pointer
 * afterwards.
 */
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/utils/debug_inl.h>

#include <typlex/type_name.h>

#include <cstdio>

namespace tavik::details {

namespace {

// Name of the item of a reflected enumeration with `value`, or null.
template <typename E>
const char* ItemName(E value) {
    const auto* info = static_cast<const Typlex::EnumTypeInfo*>(TyplexTypeTraits<E>::GetTypeInfo());
    const Typlex::EnumItem* item = info->FindItemByValue(Typlex::detail::EnumBits(value));
    return item ? item->name : nullptr;
}

}  // namespace

void InitMatrixTypeInfo(size_t size, size_t alignment, const Typlex::TypeInfo& scalarTypeInfo, int rows, int cols,
                        krylov::Direction direction, krylov::Ownership ownership, int leadingDim,
                        Typlex::MatrixTypeInfo* matrixTypeInfo) {
    const char* majorDirStr = ItemName(direction);
    TAVIK_ASSERT(majorDirStr, "Unknown krylov::Direction enum value");
    const char* ownershipStr = ItemName(ownership);
    TAVIK_ASSERT(ownershipStr, "Unknown krylov::Ownership enum value");
    // A null pointer passed for %s is undefined behaviour in snprintf, so an empty string replaces
    // a name that was not found.
    if (!majorDirStr) majorDirStr = "";
    if (!ownershipStr) ownershipStr = "";

    // longer names are cut to 255 characters
    char shortName[256] = {};
    std::snprintf(shortName, sizeof(shortName), "Matrix<%s,%d,%d,Direction::%s,Ownership::%s,%d>",
                  scalarTypeInfo.name, rows, cols, majorDirStr, ownershipStr, leadingDim);
    char fullName[256] = {};
    std::snprintf(fullName, sizeof(fullName),
                  "tavik::Matrix<%s,%d,%d,tavik::krylov::Direction::%s,tavik::krylov::Ownership::%s,%d>",
                  scalarTypeInfo.name, rows, cols, majorDirStr, ownershipStr, leadingDim);

    Typlex::MatrixTypeInfo& info = *matrixTypeInfo;
    info.coreType = Typlex::CT_matrix;
    info.alignment = alignment;
    info.sizeInBytes = size;
    info.name = Typlex::detail::MakeTypeName(shortName, "", "", "", "", "");
    info.nameWithNamespace = Typlex::detail::MakeTypeName(fullName, "", "", "", "", "");
    // The id is computed from the qualified name, so nameWithNamespace has to be set first.
    info.typeId = Typlex::ComputeTypeId(info.nameWithNamespace);
    info.innerType = &scalarTypeInfo;
    info.isRowMajor = direction == krylov::Direction::RowMajor;
    // A negative extent means the size is known only at run time: it raises the flag and is stored
    // as 0. VectorXf, with extents -1 and 1, gets isNumRowsDynamic true, numRows 0 and numColumns
    // 1.
    info.isNumRowsDynamic = rows < 0;
    info.isNumColumnsDynamic = cols < 0;
    info.numRows = rows > 0 ? uint64_t(rows) : 0;
    info.numColumns = cols > 0 ? uint64_t(cols) : 0;
}

}  // namespace tavik::details

using VectorXf = tavik::Matrix<float, -1, 1, tavik::krylov::Direction::ColMajor, tavik::krylov::Ownership::Owner, 0>;

const Typlex::TypeInfo* TyplexTypeTraits<VectorXf>::GetTypeInfo() {
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static const Typlex::TypeInfo* s_typeInfo = tavik::details::MakeMatrixTypeInfo<VectorXf>();
    return s_typeInfo;
}
