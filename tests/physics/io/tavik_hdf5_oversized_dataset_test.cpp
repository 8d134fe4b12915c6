// Every reader of HDF5 datasets meets an image of a few kilobytes whose one dataset declares a
// shape its bytes cannot hold: created with its extent and never written, so the image stays small.
// Each refuses before anything is sized by that shape.
#include <io/tavik_hdf5.h>
#include <io/tavik_hdf5_articulated.h>

#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Under the address sanitizer its allocator hooks see every request of the reading thread, the
// HDF5 library's own included, so a test can bound what a read takes at its peak.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_TEST_HEAP_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace tavik_hdf5_oversized_dataset_test {

using namespace tavik;

#ifdef TAVIK_TEST_HEAP_HOOKS
thread_local bool t_watching = false;
thread_local int64_t t_live = 0, t_peak = 0;

void OnAllocate(const volatile void*, size_t bytes) {
    if (!t_watching) return;
    t_live += int64_t(bytes);
    t_peak = std::max(t_peak, t_live);
}
void OnFree(const volatile void* block) {
    if (t_watching && block) t_live -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
#endif

// The peak growth of the heap while `read` runs, or -1 where it cannot be seen.
int64_t PeakHeapGrowth(const std::function<void()>& read) {
#ifdef TAVIK_TEST_HEAP_HOOKS
    [[maybe_unused]] static const int installed = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);
    t_live = t_peak = 0;
    t_watching = true;
    read();
    t_watching = false;
    return t_peak;
#else
    read();
    return -1;
#endif
}

// The declared shapes: one whose bytes no 64-bit count holds in a 16-byte type (2^59 x 3 in two
// dimensions, 2^60 in one), one of 4-byte elements that a count holds but the image does not
// (2^24 x 3 and 2^26, some 200 MB), and one row of them, what the reader costs on the same layout.
enum class Shape { Overflowing, BeyondTheFile, OneRow };

struct Reader {
    const char* name;
    const char* group;  // where the dataset goes, "" for the root
    const char* dataSet;
    int rank;
    // reads the image as its reader does and returns the error message
    std::function<std::string(Span<const char>)> read;
};

std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

std::string ReadModel(Span<const char> bytes) {
    Error error;
    model::LoadFromBytes(bytes, MeshFileType::Native, error);
    return Message(error);
}

std::string ReadExperimental(Span<const char> bytes) {
    Error error;
    hdf5::LoadExperimentalModelDataFromBytes(bytes, ModelData{}, {1, 1, 1}, TransformRT{}, error);
    return Message(error);
}

// as a recording is read back: through the group reader, into an array of the type it wants
std::string ReadRecording(Span<const char> bytes) {
    Error error;
    std::unique_ptr<GroupReader> reader = CreateGroupReaderFromBytesHDF5(bytes, error);
    if (!reader) return Message(error);
    {
        const GroupScopeGuard<GroupReader> events = reader->EnterGroup("events", error);
        DynamicArray<double> times;
        uint64_t dims[2] = {};
        reader->ReadDataSet("times", times, Span<uint64_t>(dims, 2), error);
    }
    return Message(error);
}

std::string ReadArticulatedBodies(Span<const char> bytes) {
    Error error;
    hdf5::ReadMeshTransformsBytesBodyCount(bytes, error);
    return Message(error);
}

std::string ReadArticulatedJoints(Span<const char> bytes) {
    Error error;
    hdf5::ReadMeshTransformsBytesJointCount(bytes, error);
    return Message(error);
}

// An image holding `reader`'s dataset of `shape`, chunked so the library accepts any extent, and
// the attributes its reader needs to reach it.
std::vector<char> Image(const std::string& scratch, const Reader& reader, Shape shape) {
    {
        std::lock_guard lock(hdf5::GetMutex());
        const hid_t file = H5Fcreate(scratch.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hid_t location = file;
        std::vector<hid_t> groups;
        const std::string path(reader.group);
        for (size_t begin = 0; begin < path.size();) {
            const size_t end = std::min(path.find('/', begin), path.size());
            location = H5Gcreate2(location, path.substr(begin, end - begin).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            groups.push_back(location);
            begin = end + 1;
        }
        if (path.rfind("rom/", 0) == 0) {
            const hid_t text = H5Tcopy(H5T_C_S1);
            H5Tset_size(text, 6);
            const hid_t scalar = H5Screate(H5S_SCALAR);
            const hid_t type = H5Acreate2(location, "type", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(type, text, "linear");
            H5Aclose(type);
            H5Sclose(scalar);
            H5Tclose(text);
        }
        const bool overflowing = shape == Shape::Overflowing;
        const hsize_t rows = shape == Shape::OneRow ? 1 : overflowing ? hsize_t{1} << 59 : hsize_t{1} << 24;
        const hsize_t length = shape == Shape::OneRow ? 1 : overflowing ? hsize_t{1} << 60 : hsize_t{1} << 26;
        const std::vector<hsize_t> dims = reader.rank == 2 ? std::vector<hsize_t>{rows, 3} : std::vector<hsize_t>{length};
        const std::vector<hsize_t> chunk = reader.rank == 2 ? std::vector<hsize_t>{1, 3} : std::vector<hsize_t>{1};
        const hid_t space = H5Screate_simple(reader.rank, dims.data(), nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, reader.rank, chunk.data());
        const hid_t type = overflowing ? H5T_NATIVE_LDOUBLE : H5T_NATIVE_FLOAT;
        EXPECT_EQ(H5Tget_size(type), overflowing ? 16u : 4u);
        const hid_t dataSet = H5Dcreate2(location, reader.dataSet, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        EXPECT_GE(dataSet, 0);
        H5Dclose(dataSet);
        H5Pclose(dcpl);
        H5Sclose(space);
        for (auto g = groups.rbegin(); g != groups.rend(); ++g) H5Gclose(*g);
        H5Fclose(file);
    }
    Error error;
    const DynamicArray<char> bytes = ReadFileBytes(scratch, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return {bytes.begin(), bytes.end()};
}

const Reader kReaders[] = {
    {"model mesh", "mesh", "coordinates", 2, ReadModel},
    {"model visual mesh", "visual_mesh", "coordinates", 2, ReadModel},
    {"model grid SDF", "sdf", "grid", 2, ReadModel},
    {"recording read back", "events", "times", 2, ReadRecording},
    {"linear reduced-order model", "rom/body", "basis", 2, ReadExperimental},
    {"sample mesh", "sample_meshes/body", "volume_elements", 1, ReadExperimental},
    {"articulated shape bodies", "", "link_parents", 1, ReadArticulatedBodies},
    {"articulated shape joints", "", "joint_axes", 2, ReadArticulatedJoints},
};

TEST(Hdf5OversizedDataSet, EveryReaderRefusesBeforeAnythingIsSizedByTheShape) {
    Error dirError;
    const TempDirCleanup dir = CreateTempDirectory("hdf5_oversized", dirError);
    ASSERT_TRUE(dirError.IsOK()) << dirError.message;
    struct Case {
        Shape shape;
        const char* message;
    };
    for (const Case c : {Case{Shape::Overflowing, "Dataset is too large to read."},
                         Case{Shape::BeyondTheFile, "Dataset declares more data than its file can hold."}}) {
        for (const Reader& reader : kReaders) {
            SCOPED_TRACE(std::string(reader.name) + (c.shape == Shape::Overflowing ? ", overflowing" : ", beyond the file"));
            const std::string path = (dir.GetPath() / "image.h5").string();
            const std::vector<char> oneRow = Image(path, reader, Shape::OneRow);
            const int64_t baseline = PeakHeapGrowth([&] { reader.read(Span<const char>(oneRow.data(), oneRow.size())); });
            const std::vector<char> image = Image(path, reader, c.shape);
            ASSERT_LT(image.size(), 8192u);
            std::string message;
            const int64_t peak = PeakHeapGrowth([&] { message = reader.read(Span<const char>(image.data(), image.size())); });
            EXPECT_EQ(message, c.message);
            // Opening any image costs the HDF5 library some 540 KB of its own, which its free lists
            // make vary by kilobytes from one open to the next: beyond what one row costs, the
            // refusal takes no more than that, nothing of the shape.
            if (peak >= 0) { EXPECT_LT(peak, baseline + (int64_t(64) << 10)) << "one row: " << baseline; }
        }
    }
}

}  // namespace tavik_hdf5_oversized_dataset_test
