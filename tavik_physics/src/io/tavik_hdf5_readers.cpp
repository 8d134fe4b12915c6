/*
 * Reads HDF5 datasets and attributes into the engine's arrays, vectors and matrices, and walks the
 * groups below a group. The dataset loaders all go through LoadFlat, which checks size and rank
 * and reads the values as one flat block that the loader then reshapes. The functions take the
 * HDF5 lock themselves and are also called with it held, so the mutex must be recursive. H5
 * exceptions in the loads, attribute reads and group visits become errors, and those functions do
 * nothing when called with an error already set.
 */
#include <io/tavik_hdf5_readers.h>

#include <tavik_core/utils/hdf5_utils.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace tavik::hdf5 {

namespace {

// Whatever is not float is read as int32, so a new T would have to be a 4-byte integer or get its
// own branch.
template <typename T>
const H5::PredType& NativeType() {
    if constexpr (std::is_same_v<T, float>) return H5::PredType::NATIVE_FLOAT;
    else return H5::PredType::NATIVE_INT32;
}

// the extent of `dataSet`, refused past what its file holds and past what int-sized arrays and
// matrices hold, `elementBytes` being the size of the type it is read into
std::optional<std::vector<hsize_t>> Extent(const H5::DataSet& dataSet, size_t elementBytes, Error& error) {
    std::optional<std::vector<hsize_t>> dims = DataSetShape(dataSet, elementBytes, error);
    if (!dims) return std::nullopt;
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
    uint64_t count = 1;
    bool fits = true;
    for (hsize_t d : *dims) {
        fits &= d <= kMax;
        // The cap keeps the running product from overflowing: 65536 x 65536 would be 4294967296,
        // is held at 2147483648 and is refused. A zero dimension brings the count to 0, and for
        // that reason each dimension is also tested alone: 3000000000 x 0 does not pass.
        count = std::min<uint64_t>(count * d, kMax + 1);
    }
    if (!fits || count > kMax) {
        error.SetFirstError("Dataset is too large to read.", __FILE__, __LINE__);
        return std::nullopt;
    }
    return dims;
}

// the dataset `name` read whole as T after its rank is found `rank`, else `rankMessage`
template <typename T>
std::optional<DynamicArray<T>> LoadFlat(const H5::Group& group, const char* name, size_t rank, const char* rankMessage,
                                        std::vector<hsize_t>& dims, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    std::lock_guard lock(GetMutex());
    try {
        const H5::DataSet dataSet = group.openDataSet(name);
        std::optional<std::vector<hsize_t>> extent = Extent(dataSet, sizeof(T), error);
        if (!extent) return std::nullopt;
        // The rank is settled before `dims` is handed out, so callers may index it up to `rank`
        // after a success.
        if (extent->size() != rank) {
            error.SetFirstError(rankMessage, __FILE__, __LINE__);
            return std::nullopt;
        }
        dims = *extent;
        size_t count = 1;
        for (hsize_t d : dims) count *= static_cast<size_t>(d);
        DynamicArray<T> values(count);
        // An empty dataset is a valid result with no values, and HDF5 is not asked to read into an
        // empty array.
        if (count != 0) dataSet.read(values.data(), NativeType<T>());
        return values;
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return std::nullopt;
}

// Scalar means rank 0: an array attribute with a single element has rank 1 and is refused.
bool IsScalar(const H5::Attribute& attribute) { return attribute.getSpace().getSimpleExtentNdims() == 0; }

// the attribute `name`, refused when absent or not scalar
std::optional<H5::Attribute> OpenScalarAttribute(const H5::H5Object& object, const char* name, Error& error) {
    // Asking first gives an absent attribute its own message, where opening it would throw.
    if (!object.attrExists(name)) {
        error.SetFirstError("Missing required H5 attribute", __FILE__, __LINE__);
        return std::nullopt;
    }
    H5::Attribute attribute = object.openAttribute(name);
    if (!IsScalar(attribute)) {
        error.SetFirstError("Expected a scalar.", __FILE__, __LINE__);
        return std::nullopt;
    }
    return attribute;
}

// H5Lvisit takes the link-info type of the library's default API in 1.10 and 1.14 alike (the
// object visit changed its arguments between them). Only the paths are collected here: nothing
// may throw through the library's frames.
herr_t CollectHardLink(hid_t, const char* path, const H5L_info_t* info, void* data) {
    // Soft and external links are left out, so the walk reports only objects linked directly. A
    // return of 0 goes on; the -1 below ends the walk and makes H5Lvisit fail.
    if (info->type != H5L_TYPE_HARD) return 0;
    try {
        static_cast<std::vector<std::string>*>(data)->emplace_back(path);
    } catch (...) {
        return -1;
    }
    return 0;
}

}  // namespace

template <typename T>
std::optional<DynamicArray<T>> LoadArray(const H5::Group& group, const char* name, Error& error) {
    std::vector<hsize_t> dims;
    return LoadFlat<T>(group, name, 1, "Array has incorrect number of dimensions.", dims, error);
}
// The template body is known only in this source file, so another element type needs its own line
// here before callers can link to it.
template std::optional<DynamicArray<int>> LoadArray<int>(const H5::Group&, const char*, Error&);
template std::optional<DynamicArray<float>> LoadArray<float>(const H5::Group&, const char*, Error&);

std::optional<RomVector> LoadVector(const H5::Group& group, const char* name, Error& error) {
    std::optional<DynamicArray<float>> values = LoadArray<float>(group, name, error);
    if (!values) return std::nullopt;
    RomVector vector;
    // The narrowing to int cannot lose anything, as Extent refuses more than 2147483647 elements.
    vector.Resize(static_cast<int>(values->size()));
    for (size_t i = 0; i < values->size(); ++i) vector(static_cast<int>(i)) = (*values)[i];
    return vector;
}

std::optional<RomMatrix> LoadMatrix(const H5::Group& group, const char* name, Error& error, const char* rankMessage) {
    std::vector<hsize_t> dims;
    std::optional<DynamicArray<float>> values = LoadFlat<float>(group, name, 2, rankMessage, dims, error);
    if (!values) return std::nullopt;
    RomMatrix matrix;
    matrix.Resize(static_cast<int>(dims[0]), static_cast<int>(dims[1]));
    // HDF5 delivers the values row by row and they are copied as one block, so the matrix has to
    // store its rows the same way: in a 2 x 3 dataset, element (1, 0) is the fourth value.
    if (!values->empty()) std::copy(values->begin(), values->end(), matrix.data());
    return matrix;
}

template <int N>
std::optional<DynamicArray<NdArray<int, N>>> LoadVectorOfNdArray(const H5::Group& group, const char* name, Error& error) {
    std::vector<hsize_t> dims;
    std::optional<DynamicArray<int>> values =
        LoadFlat<int>(group, name, 2, "Array has incorrect number of dimensions.", dims, error);
    if (!values) return std::nullopt;
    // The width is known only after the load, so a wrong one throws away values already read; a
    // dataset of 0 rows must still be N wide.
    if (dims[1] != hsize_t(N)) {
        error.SetFirstError("Second dimension of array has wrong size.", __FILE__, __LINE__);
        return std::nullopt;
    }
    DynamicArray<NdArray<int, N>> rows(static_cast<size_t>(dims[0]));
    // The flat values are cut into rows: for N = 3, row 2 and column 1 come from position 2 * 3 +
    // 1 = 7.
    for (size_t i = 0; i < rows.size(); ++i)
        for (int j = 0; j < N; ++j) rows[i][static_cast<size_t>(j)] = (*values)[i * N + static_cast<size_t>(j)];
    return rows;
}
template std::optional<DynamicArray<NdArray<int, 2>>> LoadVectorOfNdArray<2>(const H5::Group&, const char*, Error&);
template std::optional<DynamicArray<NdArray<int, 3>>> LoadVectorOfNdArray<3>(const H5::Group&, const char*, Error&);

std::optional<std::string> ReadStringAttribute(const H5::H5Object& object, const char* name, Error& error) {
    if (!error.IsOK()) return std::nullopt;
    std::lock_guard lock(GetMutex());
    try {
        std::optional<H5::Attribute> attribute = OpenScalarAttribute(object, name, error);
        if (!attribute) return std::nullopt;
        const H5::StrType type = attribute->getStrType();
        // a fixed length sizes the buffer the text is read into; its value lies in the file
        if (!type.isVariableStr() && type.getSize() > FileBytes(object)) {
            error.SetFirstError("String attribute is longer than its file.", __FILE__, __LINE__);
            return std::nullopt;
        }
        H5std_string text;
        attribute->read(type, text);
        // a fixed-length string keeps its padding zeros: the text ends at the first
        return std::string(text.c_str());
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return std::nullopt;
}

template <typename T>
void ReadScalarAttribute(const H5::H5Object& object, const char* name, T& value, Error& error) {
    if (!error.IsOK()) return;
    std::lock_guard lock(GetMutex());
    try {
        std::optional<H5::Attribute> attribute = OpenScalarAttribute(object, name, error);
        if (!attribute) return;
        // The value is read aside and handed over last, so a failed read leaves the caller's
        // default in place, such as the -1 of a layer index.
        T read{};
        attribute->read(NativeType<T>(), &read);
        value = read;
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
}
template void ReadScalarAttribute<int32_t>(const H5::H5Object&, const char*, int32_t&, Error&);
template void ReadScalarAttribute<float>(const H5::H5Object&, const char*, float&, Error&);

uint8_t ReadTransformLayer(const H5::Group& group, Error& error) {
    // A missing attribute means the same as "none". A failure gives 0 too, so only the error tells
    // the two apart.
    if (!error.IsOK() || !HasAttribute(group, "transform_layer")) return 0;
    const std::optional<std::string> kind = ReadStringAttribute(group, "transform_layer", error);
    if (!kind) return 0;
    if (*kind == "pivot") return 1;
    if (*kind != "none") error.SetFirstError("Unrecognized transform layer type.", __FILE__, __LINE__);
    return 0;
}

bool HasLink(const H5::Group& group, const char* name) {
    std::lock_guard lock(GetMutex());
    // The C call answers with a negative number when it fails; that counts as absent, and no error
    // is set.
    return H5Lexists(group.getId(), name, H5P_DEFAULT) > 0;
}

bool HasAttribute(const H5::H5Object& object, const char* name) {
    std::lock_guard lock(GetMutex());
    return H5Aexists(object.getId(), name) > 0;
}

// Works in two passes: the paths are collected first, and the groups are opened after the
// library's walk has ended, so `visit` may throw or make HDF5 calls of its own.
void VisitGroups(const H5::Group& walked, const std::function<void(const H5::Group&, const std::string&)>& visit,
                 Error& error) {
    if (!error.IsOK()) return;
    std::lock_guard lock(GetMutex());
    std::vector<std::string> paths;
    if (H5Lvisit(walked.getId(), H5_INDEX_NAME, H5_ITER_NATIVE, CollectHardLink, &paths) < 0) {
        // The C function returns a code and throws nothing, so an exception is made here to report
        // the failure the same way as the others.
        ReportException(H5::GroupIException("H5Lvisit", "visiting the groups failed"), error);
        return;
    }
    for (const std::string& path : paths) {
        // An error set by `visit` ends the walk before the next group is opened.
        if (!error.IsOK()) return;
        try {
            if (walked.childObjType(path) != H5O_TYPE_GROUP) continue;
            // The visitor gets the last part of the path, so "decoder/layer0" arrives as "layer0";
            // a direct child has no slash and keeps its whole path.
            const size_t slash = path.rfind('/');
            visit(walked.openGroup(path), slash == std::string::npos ? path : path.substr(slash + 1));
        } catch (const H5::Exception& e) {
            // `visit` runs inside the try block, so an H5 exception it lets out is reported here
            // too and stops the loop at its next test.
            ReportException(e, error);
        }
    }
}

}  // namespace tavik::hdf5
