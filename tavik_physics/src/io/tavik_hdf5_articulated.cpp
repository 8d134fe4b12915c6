/*
 * Fills caller-owned arrays with the links and joints of an articulated shape held in an HDF5
 * image. The two count functions give the body count N and the joint count J; the caller sizes its
 * spans with them and then calls ReadMeshTransformsBytes, which compares the spans with each other
 * and each dataset with its span before reading it. Every call opens the image anew, and nothing
 * is kept between calls. The helpers report through the shared Error and let H5 exceptions pass up
 * to the entry points, which hold the HDF5 lock and turn them into errors.
 */
#include <io/tavik_hdf5_articulated.h>

#include <io/tavik_hdf5_readers.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/log.h>

#include <H5Cpp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

namespace tavik::hdf5 {

namespace hdf5_articulated_local {

// Read2D writes packed rows of 3 or 4 floats straight over these types through Floats, so padding
// or an extra member would shift the values after the first row.
static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float) && sizeof(Quaternion) == 4 * sizeof(float));
static_assert(sizeof(ArticulatedCycleJoint) == 2 * sizeof(int32_t));

// `first` when it exists (with a warning when `second` exists too), else `second` when it does,
// else null after `missing`.
const char* ChooseName(const H5::Group& root, const char* first, const char* second, const char* missing,
                       Error& error) {
    // Both links are looked up even when the first is there, because the warning depends on the
    // second.
    const bool hasFirst = HasLink(root, first), hasSecond = HasLink(root, second);
    if (hasFirst && hasSecond)
        TAVIK_LOG(LogChannel::Warning, "Both '%s' and '%s' found in HDF5. Using '%s'.", first, second, first);
    if (hasFirst) return first;
    if (hasSecond) return second;
    // Callers test the returned pointer before opening anything, since null is the only result
    // without a usable name.
    error.SetFirstError(missing, __FILE__, __LINE__);
    return nullptr;
}

// the shape of `dataSet` read as elements of `elementBytes`, empty once refused: the counts size
// the caller's arrays, so they are bounded by the bytes of the file first
std::vector<hsize_t> Dims(const H5::DataSet& dataSet, size_t elementBytes, Error& error) {
    // The empty vector alone does not tell a refusal from a real shape, so callers test the error
    // before they look at the rank.
    std::optional<std::vector<hsize_t>> shape = DataSetShape(dataSet, elementBytes, error);
    return shape ? std::move(*shape) : std::vector<hsize_t>();
}

// the length of a one-dimensional int dataset, -1 past what an int holds
int Length1D(const H5::DataSet& dataSet, Error& error) {
    const std::vector<hsize_t> dims = Dims(dataSet, sizeof(int32_t), error);
    if (!error.IsOK()) return 0;
    if (dims.size() != 1) {
        error.SetFirstError("Dataset has incorrect number of dimensions.", __FILE__, __LINE__);
        return 0;
    }
    // The -1 leaves the error unset: a length of 2147483648 comes back as -1 with the error still
    // OK, so callers have to test the sign as well.
    return dims[0] > hsize_t(std::numeric_limits<int>::max()) ? -1 : int(dims[0]);
}

// Views a span of packed elements as its floats: N quaternions become 4N floats in the component
// order of the file. It holds only for the types whose size is asserted above.
template <typename T>
float* Floats(Span<T> values) {
    return reinterpret_cast<float*>(values.data());
}

// the rows x width dataset `name` as T into `out`; skipped once an error is set
template <typename T>
void Read2D(const H5::Group& root, const char* name, size_t rows, size_t width, T* out, Error& error) {
    // Not even the dataset is opened after an error, so a caller can line up several reads and
    // test the error once at the end.
    if (!error.IsOK()) return;
    const H5::DataSet dataSet = root.openDataSet(name);
    const std::vector<hsize_t> dims = Dims(dataSet, sizeof(T), error);
    if (!error.IsOK()) return;
    if (dims.size() != 2) return error.SetFirstError("Dataset has incorrect number of dimensions.", __FILE__, __LINE__);
    // HDF5 writes the whole dataset to `out` without knowing its room, so both dimensions must
    // match first: a 5 x 3 dataset read into space for 4 rows would run past the end.
    if (dims[0] != rows) return error.SetFirstError("Invalid number of data set elements.", __FILE__, __LINE__);
    if (dims[1] != width) return error.SetFirstError("Invalid number of dimension for data set.", __FILE__, __LINE__);
    // An empty dataset still has to have the right rank and width, but HDF5 is not given the
    // pointer of an empty span, which may be null.
    if (rows == 0) return;
    if constexpr (std::is_same_v<T, float>) dataSet.read(out, H5::PredType::NATIVE_FLOAT);
    else dataSet.read(out, H5::PredType::NATIVE_INT32);
}

// The entries of a one-dimensional fixed-length string dataset of `count` entries, each cut at
// its first NUL (null-terminated or null-padded) or stripped of its trailing spaces
// (space-padded); the three messages are the dataset's own.
std::vector<std::string> ReadStrings(const H5::DataSet& dataSet, size_t count, const char* notString,
                                     const char* badCount, const char* badPadding, Error& error) {
    std::vector<std::string> entries;
    // The entry size is unknown until the type has been examined, so this first bound counts one
    // byte per entry.
    const std::vector<hsize_t> dims = Dims(dataSet, 1, error);
    if (!error.IsOK()) return entries;
    if (dims.size() != 1) {
        error.SetFirstError("Dataset has incorrect number of dimensions.", __FILE__, __LINE__);
        return entries;
    }
    if (dataSet.getTypeClass() != H5T_STRING) {
        error.SetFirstError(notString, __FILE__, __LINE__);
        return entries;
    }
    if (dims[0] != count) {
        error.SetFirstError(badCount, __FILE__, __LINE__);
        return entries;
    }
    // The string type can be asked for only after the class test above; on another class the call
    // throws.
    const H5::StrType type = dataSet.getStrType();
    if (type.isVariableStr()) {
        error.SetFirstError("Variable-length string datasets are not supported.", __FILE__, __LINE__);
        return entries;
    }
    const size_t size = type.getSize();
    if (size == 0) {
        error.SetFirstError("String dataset has invalid string size.", __FILE__, __LINE__);
        return entries;
    }
    // The bound is repeated with the real entry size, because `count * size` sizes the buffer
    // below. Only the error matters here; the shape is already known.
    if (!DataSetShape(dataSet, size, error)) return entries;
    const H5T_str_t padding = type.getStrpad();
    if (padding != H5T_STR_NULLTERM && padding != H5T_STR_NULLPAD && padding != H5T_STR_SPACEPAD) {
        error.SetFirstError(badPadding, __FILE__, __LINE__);
        return entries;
    }
    // One flat block with entry i at byte i * size: with 8-byte entries the third starts at byte
    // 16. Reading with the dataset's own type keeps the padding as stored, for the loop to remove.
    std::vector<char> buffer(count * size);
    if (count != 0) dataSet.read(buffer.data(), type);
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string_view entry(buffer.data() + i * size, size);
        if (padding == H5T_STR_SPACEPAD) {
            // For "ab  " the last non-space is at 1 and two characters are kept; an entry of
            // spaces alone finds none and becomes empty.
            const size_t end = entry.find_last_not_of(' ');
            entry = end == std::string_view::npos ? std::string_view() : entry.substr(0, end + 1);
        } else {
            // An entry that fills its slot has no NUL, and `find` gives npos; the minimum turns
            // that into the full size, so "hinge" in a 5-byte slot keeps all five characters.
            entry = entry.substr(0, std::min(entry.find('\0'), entry.size()));
        }
        entries.emplace_back(entry);
    }
    return entries;
}

// the joint type of a file name; false for an unknown one
bool JointTypeOf(std::string_view name, ArticulatedJointType& type) {
    struct Entry {
        const char* name;
        ArticulatedJointType type;
    };
    // "hard" and "fixed" give the same type. Names are compared whole and with case, so "Revolute"
    // is unknown, and `type` is then left as it was.
    static constexpr Entry kTypes[] = {{"free", ArticulatedJointType::Free},         {"hard", ArticulatedJointType::Hard},
                                       {"fixed", ArticulatedJointType::Hard},        {"revolute", ArticulatedJointType::Revolute},
                                       {"prismatic", ArticulatedJointType::Prismatic}, {"spherical", ArticulatedJointType::Spherical},
                                       {"cycle", ArticulatedJointType::Cycle}};
    for (const Entry& e : kTypes)
        if (name == e.name) {
            type = e.type;
            return true;
        }
    return false;
}

// the names of `dataSet` into zero-filled 64-byte slots, at most 63 characters each
void ReadNames(const H5::Group& root, const char* name, Span<ArticulatedName> out, Error& error) {
    // ReadStrings refuses a dataset whose length differs from `out.size()`, which is what keeps
    // `names[i]` in range below.
    const std::vector<std::string> names =
        ReadStrings(root.openDataSet(name), out.size(), "Error: Dataset is not a string dataset.",
                    "Invalid number of elements.", "Unsupported string padding mode in dataset.", error);
    if (!error.IsOK()) return;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].fill('\0');
        // Copying at most 63 bytes leaves the last zero of the slot in place, so the result is
        // always terminated; a name of 70 characters loses its last 7 without an error.
        std::memcpy(out[i].data(), names[i].data(), std::min(names[i].size(), out[i].size() - 1));
    }
}

// a count function's body: `count(root)` over the opened image, 0 on any failure
template <typename Count>
int CountIn(Span<const char> bytes, Error& error, Count&& count) {
    if (!error.IsOK()) return 0;
    // Held until the file has been closed again, since `file` dies inside the try block. HasLink
    // takes the same mutex once more under `count`, so it has to be recursive.
    std::lock_guard lock(GetMutex());
    try {
        const H5::H5File file = OpenFileImage(bytes, error);
        if (!error.IsOK()) return 0;
        const int n = count(file.openGroup("/"));
        // The -1 of an oversized length passes through here, because it comes without an error.
        return error.IsOK() ? n : 0;
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
    return 0;
}

}  // namespace hdf5_articulated_local

// The names are tried in the same order as in ReadMeshTransformsBytes, so the count and the later
// read concern the same dataset.
int ReadMeshTransformsBytesBodyCount(Span<const char> bytes, Error& error) {
    using namespace hdf5_articulated_local;
    return CountIn(bytes, error, [&](const H5::Group& root) {
        const char* name = ChooseName(root, "link_parents", "joint_parents", "Missing 'link_parents' dataset", error);
        return name != nullptr ? Length1D(root.openDataSet(name), error) : 0;
    });
}

// Only the rank and the first dimension are looked at; that the rows are 3 wide is tested when the
// axes are read.
int ReadMeshTransformsBytesJointCount(Span<const char> bytes, Error& error) {
    using namespace hdf5_articulated_local;
    return CountIn(bytes, error, [&](const H5::Group& root) {
        const char* name = ChooseName(root, "joint_axes", "joint_axiss", "Missing 'joint_axes' dataset", error);
        if (name == nullptr) return 0;
        const std::vector<hsize_t> dims = Dims(root.openDataSet(name), sizeof(float), error);
        if (!error.IsOK()) return 0;
        if (dims.size() != 2) {
            error.SetFirstError("Dataset has incorrect number of dimensions.", __FILE__, __LINE__);
            return 0;
        }
        return dims[0] > hsize_t(std::numeric_limits<int>::max()) ? -1 : int(dims[0]);
    });
}

// Stops at the first error and leaves in the spans what was written before it, so the caller
// should use them only when the error is OK. The three flags are assigned near the end: after an
// earlier return they still hold the caller's values.
void ReadMeshTransformsBytes(Span<const char> bytes, Span<Quaternion> rotations, Span<NdArray<float, 3>> translations,
                             Span<int> parents, Span<ArticulatedJointType> jointTypes,
                             Span<ArticulatedCycleJoint> cycleJoints, Span<NdArray<float, 3>> jointAxes,
                             Span<NdArray<float, 3>> jointXyzs, bool& hasLimits, Span<NdArray<float, 3>> jointLowers,
                             Span<NdArray<float, 3>> jointUppers, bool& hasJointNames, Span<ArticulatedName> jointNames,
                             bool& hasLinkNames, Span<ArticulatedName> linkNames, Error& error) {
    using namespace hdf5_articulated_local;
    if (!error.IsOK()) return;
    std::lock_guard lock(GetMutex());
    try {
        const H5::H5File file = OpenFileImage(bytes, error);
        if (!error.IsOK()) return;
        const H5::Group root = file.openGroup("/");
        const size_t N = rotations.size(), J = jointTypes.size();
        // `J < N` comes before `J - N` because the sizes are unsigned: N = 3 and J = 2 would wrap
        // to a huge count. With N = 4 and J = 5 the file must describe one cycle joint. The limit
        // and name spans need their full length even when the file has no such data.
        if (translations.size() != N || parents.size() != N || linkNames.size() != N || J < N ||
            cycleJoints.size() != J - N || jointAxes.size() != J || jointXyzs.size() != J || jointLowers.size() != J ||
            jointUppers.size() != J || jointNames.size() != J)
            return error.SetFirstError("Span size inconsistent.", __FILE__, __LINE__);

        Read2D(root, "rotations", N, 4, Floats(rotations), error);
        Read2D(root, "translations", N, 3, Floats(translations), error);
        Read2D(root, "joint_xyzs", J, 3, Floats(jointXyzs), error);
        if (!error.IsOK()) return;
        const char* axes = ChooseName(root, "joint_axes", "joint_axiss", "Missing both 'joint_axiss' and 'joint_axes' dataset", error);
        if (axes != nullptr) Read2D(root, axes, J, 3, Floats(jointAxes), error);
        if (!error.IsOK()) return;

        const std::vector<std::string> types =
            ReadStrings(root.openDataSet("joint_types"), J, "Error: joint_types is not a string dataset.",
                        "Invalid number of joints.", "Unsupported string padding mode in joint_types dataset.", error);
        if (!error.IsOK()) return;
        for (size_t j = 0; j < J; ++j)
            if (!JointTypeOf(types[j], jointTypes[j])) return error.SetFirstError("Unknown joint type", __FILE__, __LINE__);

        // With J equal to N the dataset is not looked for, so a shape without loops may leave it
        // out.
        if (J > N) {
            std::vector<int32_t> rows(2 * (J - N));
            Read2D(root, "cycle_joints", J - N, 2, rows.data(), error);
            if (!error.IsOK()) return;
            // A stored row (3, 1) becomes child 3 and parent 1.
            for (size_t k = 0; k < J - N; ++k) cycleJoints[k] = {rows[2 * k], rows[2 * k + 1]};
        }

        const char* parentsName =
            ChooseName(root, "link_parents", "joint_parents", "Missing 'link_parents' dataset", error);
        if (parentsName == nullptr) return;
        const H5::DataSet parentSet = root.openDataSet(parentsName);
        const int length = Length1D(parentSet, error);
        if (!error.IsOK()) return;
        // The sign is tested first, as -1 would otherwise turn into a very large size_t.
        if (length < 0 || size_t(length) != N) return error.SetFirstError("Invalid number of bodies.", __FILE__, __LINE__);
        if (N != 0) parentSet.read(parents.data(), H5::PredType::NATIVE_INT32);

        // Limits count only as a pair: a file with just one of the two datasets reads as having
        // none, without an error, and both spans stay untouched.
        hasLimits = HasLink(root, "joint_lowers") && HasLink(root, "joint_uppers");
        if (hasLimits) {
            Read2D(root, "joint_lowers", J, 3, Floats(jointLowers), error);
            Read2D(root, "joint_uppers", J, 3, Floats(jointUppers), error);
        }
        hasJointNames = HasLink(root, "joint_names");
        // The flag tells that the dataset exists and is set before the read, so it can be true
        // beside an error. The test of the error keeps ReadNames from opening a dataset after the
        // limits have failed.
        if (hasJointNames && error.IsOK()) ReadNames(root, "joint_names", jointNames, error);
        hasLinkNames = HasLink(root, "link_names");
        if (hasLinkNames && error.IsOK()) ReadNames(root, "link_names", linkNames, error);
    } catch (const H5::Exception& e) {
        ReportException(e, error);
    }
}

}  // namespace tavik::hdf5
