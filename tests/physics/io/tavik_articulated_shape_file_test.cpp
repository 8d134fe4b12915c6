// Articulated shape files: files written with the HDF5 C API, read into articulated descriptions.
#include <io/tavik_hdf5_articulated.h>
#include <tavik/articulated_actor_params.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <support/log_capture.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <hdf5.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavik_articulated_shape_file_test {

using namespace tavik;
namespace fs = std::filesystem;

// In the limit datasets an infinite entry means that this component has no bound.
constexpr float kInf = std::numeric_limits<float>::infinity();

// A file's datasets: numeric ones as rows of floats or ints, string ones with their padding.
struct FileContent {
    // Values lie row by row in one flat list. Their number must equal the product of `dims`,
    // because the write takes as many elements from the buffer as `dims` declares. Edits that
    // change only the shape keep the product: 12 values may be {3, 4} or {12}.
    struct Numbers {
        std::vector<float> values;
        std::vector<hsize_t> dims;
        // Values are stored as floats either way and converted on writing; the small indices and
        // counts used here are exact in a float.
        bool asInt = false;
    };
    // String datasets are always written with one dimension, whose length is the number of values.
    struct Strings {
        std::vector<std::string> values;
        H5T_str_t padding = H5T_STR_NULLPAD;
        size_t size = 0;  // 0: the longest entry plus one
        bool variableLength = false;
    };
    // The key is the dataset's name in the file. A name must not be in both maps, since a file
    // cannot hold two datasets of one name.
    std::map<std::string, Numbers> numbers;
    std::map<std::string, Strings> strings;
};

// Writes `content` as an HDF5 file at `path` through the C API.
void WriteFile(const fs::path& path, const FileContent& content) {
    // Held for all HDF5 calls of this function and released on return, so the loader that runs
    // afterwards can take the same mutex.
    std::lock_guard lock(hdf5::GetMutex());
    // An existing file is replaced, which lets a test write the same path repeatedly. The fatal
    // check below is only allowed in a function that returns void.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    for (const auto& [name, n] : content.numbers) {
        const hid_t space = H5Screate_simple(int(n.dims.size()), n.dims.data(), nullptr);
        // Both are predefined types of the library and are not closed, unlike the string type
        // further down, which is a copy owned by this function.
        const hid_t type = n.asInt ? H5T_NATIVE_INT32 : H5T_NATIVE_FLOAT;
        const hid_t set = H5Dcreate2(file, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        if (n.asInt) {
            std::vector<int32_t> ints(n.values.begin(), n.values.end());
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints.data());
        } else {
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, n.values.data());
        }
        H5Dclose(set);
        H5Sclose(space);
    }
    for (const auto& [name, s] : content.strings) {
        const hsize_t count = s.values.size();
        const hid_t space = H5Screate_simple(1, &count, nullptr);
        // Size and padding can only be set on a copy, as the predefined string type is read-only.
        const hid_t type = H5Tcopy(H5T_C_S1);
        if (s.variableLength) {
            H5Tset_size(type, H5T_VARIABLE);
            const hid_t set = H5Dcreate2(file, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            // For variable-length strings the library expects an array of char pointers. They
            // point into `content`, which outlives the write.
            std::vector<const char*> pointers;
            for (const std::string& v : s.values) pointers.push_back(v.c_str());
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data());
            H5Dclose(set);
        } else {
            size_t size = s.size;
            // With size 0 this finds the longest entry plus one: "revolute" and "spherical" give
            // max(9, 10) = 10. A size that was given is kept as it is.
            for (const std::string& v : s.values) size = std::max(size, s.size == 0 ? v.size() + 1 : s.size);
            H5Tset_size(type, size);
            H5Tset_strpad(type, s.padding);
            // One block of fixed slots, already filled with the padding character. With size 12
            // and spaces, "fixed" takes bytes 0 to 4 and is followed by seven spaces, and the next
            // entry starts at byte 12. A given size must hold the longest entry, since the copy
            // does not stop at the end of a slot.
            std::vector<char> buffer(count * size, s.padding == H5T_STR_SPACEPAD ? ' ' : '\0');
            for (size_t i = 0; i < count; ++i) std::copy(s.values[i].begin(), s.values[i].end(), buffer.begin() + i * size);
            const hid_t set = H5Dcreate2(file, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
            H5Dclose(set);
        }
        H5Tclose(type);
        H5Sclose(space);
    }
    // The file has to be closed before the loader opens it, so that its contents are complete on
    // disk.
    H5Fclose(file);
}

// A chain of three bodies along x, each turned a further 90° about z; a Revolute root about z, then
// a Revolute and a Spherical joint; the child sits 0.5 m along x in its joint frame.
FileContent Chain() {
    // Sine and cosine of 45°, the half angle that a quaternion for a 90° turn needs.
    const float s = std::sqrt(0.5f);
    FileContent c;
    // World rotations with w last: no turn, then 90° about z as (0, 0, s, s), then 180° as (0, 0,
    // 1, 0).
    c.numbers["rotations"] = {{0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0}, {3, 4}};
    // World positions. Subtracting the turned offset gives the joint origins: body 1 has (0.5, 1,
    // 0) - (0, 0.5, 0) = (0.5, 0.5, 0), and body 2 has (-0.5, 1, 0) - (-0.5, 0, 0) = (0, 1, 0).
    c.numbers["translations"] = {{0.5f, 0, 0, 0.5f, 1, 0, -0.5f, 1, 0}, {3, 3}};
    c.numbers["joint_xyzs"] = {{0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0}, {3, 3}};
    c.numbers["joint_axes"] = {{0, 0, 1, 0, 0, 1, 0, 1, 0}, {3, 3}};
    // -1 marks the root. The final `true` stores the indices as integers.
    c.numbers["link_parents"] = {{-1, 0, 1}, {3}, true};
    c.strings["joint_types"] = {{"revolute", "revolute", "spherical"}};
    return c;
}

// three handles told apart by their values; the loader only copies them
std::vector<ShapeHandle> Shapes() {
    std::vector<ShapeHandle> shapes(3);
    for (size_t i = 0; i < 3; ++i) shapes[i].value = 11 + i;
    return shapes;
}

// the text of a record's name
std::string Text(const DynamicString& name) { return std::string(name.data(), name.size()); }

// The members depend on their order: `path` is built from `scratch`, which must exist first. Each
// test gets a fixture of its own, and so its own members.
class ArticulatedShapeFile : public testing::Test {
protected:
    test::ScratchDir scratch{"tavik_articulated"};
    fs::path path = scratch.Path() / "chain.tavik.h5";
    std::vector<ShapeHandle> shapes = Shapes();

    // Overwrites the file at `path` and loads it with all three shapes. Pass a new Error for each
    // load, since one that already holds an error stops the loader before it reads anything.
    ArticulatedActorParams Load(const FileContent& content, Error& error) {
        WriteFile(path, content);
        return LoadArticulatedActorParams(nullptr, path.string(), Span<const ShapeHandle>(shapes), error);
    }
};

// Eigen's constructor takes w first, while the file's rows have it last.
Eigen::Quaternionf Q(const Quaternion& q) { return Eigen::Quaternionf(q.w, q.x, q.y, q.z); }
Eigen::Vector3f V(const NdArray<float, 3>& v) { return Eigen::Vector3f(v[0], v[1], v[2]); }

// Composing each link's joint and link transforms from the root gives back the file's world poses;
// the root's joint is (R, t - R x) and every link sits at (identity, x) in its joint frame.
TEST_F(ArticulatedShapeFile, JointFramesComposeToTheFilesWorldPoses) {
    Error error;
    const FileContent content = Chain();
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(params.links.size(), 3u);
    ASSERT_EQ(params.joints.size(), 3u);
    EXPECT_TRUE(params.cycles.empty());
    const std::vector<float>& R = content.numbers.at("rotations").values;
    const std::vector<float>& t = content.numbers.at("translations").values;
    // Filled from the root outwards. Using world[i - 1] as the parent is right only because each
    // body of the chain hangs on the one before it.
    std::vector<Eigen::Isometry3f> world(3);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ArticulatedLinkParams& link = params.links[i];
        const ArticulatedJointParams& joint = params.joints[i];
        EXPECT_EQ(link.shape.value, shapes[i].value);
        EXPECT_EQ(link.parentLink, int(i) - 1);
        EXPECT_EQ(link.parentJointFromLink.rotation, Quaternion{});
        EXPECT_EQ(V(link.parentJointFromLink.translation), Eigen::Vector3f(0.5f, 0, 0));
        EXPECT_EQ(joint.type, i < 2 ? ArticulatedJointType::Revolute : ArticulatedJointType::Spherical);
        EXPECT_EQ(V(joint.axis), V(NdArray<float, 3>{0, i < 2 ? 0.0f : 1.0f, i < 2 ? 1.0f : 0.0f}));
        // Chain() has no limit datasets, so neither limit may be set.
        EXPECT_FALSE(joint.minLimit || joint.maxLimit);
        // The root has no parent link, so its joint frame is given directly in the world.
        const Eigen::Isometry3f parent = i == 0 ? Eigen::Isometry3f::Identity() : world[i - 1];
        const Eigen::Isometry3f parentFromJoint =
            Eigen::Translation3f(V(joint.parentLinkFromJoint.translation)) * Q(joint.parentLinkFromJoint.rotation);
        // The link's own rotation is left out of the product because it was checked above to be
        // the identity.
        world[i] = parent * parentFromJoint * Eigen::Translation3f(V(link.parentJointFromLink.translation));
        const Eigen::Quaternionf expected(R[4 * i + 3], R[4 * i], R[4 * i + 1], R[4 * i + 2]);
        // The small tolerance absorbs the rounding of the square root and of the composition.
        EXPECT_LT((world[i].translation() - Eigen::Vector3f(t[3 * i], t[3 * i + 1], t[3 * i + 2])).norm(), 1e-6f);
        // Matrices are compared because q and -q are the same rotation and would differ component
        // by component.
        EXPECT_LT((world[i].linear() - expected.toRotationMatrix()).norm(), 1e-6f);
    }
    // the root: (R, t - R x) with R the identity
    EXPECT_EQ(params.joints[0].parentLinkFromJoint.rotation, Quaternion{});
    EXPECT_EQ(V(params.joints[0].parentLinkFromJoint.translation), Eigen::Vector3f(0, 0, 0));
}

TEST_F(ArticulatedShapeFile, ARootWithAWorldPoseGetsItsJointFrameThere) {
    Error error;
    FileContent content = Chain();
    // 0.3 is half of the 0.6 rad turn, as quaternions use the half angle.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    // the root turned 0.6 rad about x and moved to (1, 2, 3)
    content.numbers["rotations"].values[0] = s;
    content.numbers["rotations"].values[3] = c;
    content.numbers["translations"].values[0] = 1;
    content.numbers["translations"].values[1] = 2;
    content.numbers["translations"].values[2] = 3;
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const TransformRT& root = params.joints[0].parentLinkFromJoint;
    // Exact equality: the root's rotation must come through from the file without being
    // recomputed.
    EXPECT_EQ(root.rotation, (Quaternion{s, 0, 0, c}));
    // The offset (0.5, 0, 0) lies on the axis of the turn and is not moved by it, so the expected
    // origin is (1, 2, 3) - (0.5, 0, 0) = (0.5, 2, 3).
    const Eigen::Vector3f expected = Eigen::Vector3f(1, 2, 3) - Q(root.rotation) * Eigen::Vector3f(0.5f, 0, 0);
    EXPECT_LT((V(root.translation) - expected).norm(), 1e-6f);
}

TEST_F(ArticulatedShapeFile, LimitsNamesAndJointTypeSpellings) {
    Error error;
    FileContent content = Chain();
    // One row per joint. Row 0 is unbounded, row 1 has a single finite value, in z for the lower
    // limit and in x for the upper one, and row 2 is finite throughout.
    content.numbers["joint_lowers"] = {{-kInf, -kInf, -kInf, -kInf, -kInf, 0, -1, -2, -3}, {3, 3}};
    content.numbers["joint_uppers"] = {{kInf, kInf, kInf, 1, kInf, kInf, 1, 2, 3}, {3, 3}};
    content.strings["joint_types"] = {{"fixed", "revolute", "hard"}, H5T_STR_SPACEPAD, 12};
    content.strings["joint_names"] = {{"shoulder", "elbow", "wrist"}, H5T_STR_NULLTERM};
    // Longer than the loader keeps: 70 characters come back as the first 63, shortened without an
    // error.
    content.strings["link_names"] = {{std::string(70, 'a'), "b", "c"}};
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // "fixed" and "hard" are Hard; a space-padded "revolute" is Revolute
    EXPECT_EQ(params.joints[0].type, ArticulatedJointType::Hard);
    EXPECT_EQ(params.joints[1].type, ArticulatedJointType::Revolute);
    EXPECT_EQ(params.joints[2].type, ArticulatedJointType::Hard);
    // a row of infinities is no limit; one finite value makes the whole row one
    EXPECT_FALSE(params.joints[0].minLimit);
    EXPECT_FALSE(params.joints[0].maxLimit);
    ASSERT_TRUE(params.joints[1].minLimit);
    // The infinite components of a row that counts as a limit are kept as they are and not
    // replaced by a number.
    EXPECT_EQ(V(*params.joints[1].minLimit), Eigen::Vector3f(-kInf, -kInf, 0));
    ASSERT_TRUE(params.joints[1].maxLimit);
    EXPECT_EQ(V(*params.joints[1].maxLimit), Eigen::Vector3f(1, kInf, kInf));
    EXPECT_EQ(V(*params.joints[2].minLimit), Eigen::Vector3f(-1, -2, -3));
    EXPECT_EQ(Text(params.joints[0].name), "shoulder");
    EXPECT_EQ(Text(params.joints[2].name), "wrist");
    EXPECT_EQ(Text(params.links[0].name), std::string(63, 'a'));
    EXPECT_EQ(Text(params.links[1].name), "b");
}

TEST_F(ArticulatedShapeFile, LowerLimitsAloneAreIgnored) {
    Error error;
    FileContent content = Chain();
    // These values are all finite and would count as limits if joint_uppers were there too.
    // Without it both limits stay absent, and the load still succeeds.
    content.numbers["joint_lowers"] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, {3, 3}};
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (const ArticulatedJointParams& joint : params.joints) EXPECT_FALSE(joint.minLimit || joint.maxLimit);
}

TEST_F(ArticulatedShapeFile, CycleJointsComeAfterTheLinksJoints) {
    Error error;
    FileContent content = Chain();
    // J = N + 2: two cycle joints, (child 2, parent 0) and (child 1, parent 0)... in file order
    content.numbers["joint_xyzs"] = {{0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 7, 8, 9, -1, -2, -3}, {5, 3}};
    // The joint datasets grow to five rows, three for the links and two for the cycles, while
    // rotations, translations and parents stay at three.
    content.numbers["joint_axes"] = {{0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1}, {5, 3}};
    content.strings["joint_types"] = {{"revolute", "revolute", "spherical", "cycle", "cycle"}};
    // Each row is a pair with the child first, so {2, 0, 1, 0} reads as (2, 0) and (1, 0).
    content.numbers["cycle_joints"] = {{2, 0, 1, 0}, {2, 2}, true};
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(params.cycles.size(), 2u);
    EXPECT_EQ(params.cycles[0].childLink, 2);
    EXPECT_EQ(params.cycles[0].parentLink, 0);
    // Cycle k takes its offset from row N + k of joint_xyzs. With three links, cycle 0 uses row 3,
    // which is (7, 8, 9), and cycle 1 uses row 4.
    EXPECT_EQ(V(params.cycles[0].jointFromChildLink.translation), Eigen::Vector3f(7, 8, 9));
    EXPECT_EQ(params.cycles[1].childLink, 1);
    EXPECT_EQ(V(params.cycles[1].jointFromChildLink.translation), Eigen::Vector3f(-1, -2, -3));
    EXPECT_EQ(params.cycles[1].jointFromChildLink.rotation, Quaternion{});
    // The file holds no stiffness, so this pins the value a cycle gets without one.
    EXPECT_EQ(params.cycles[1].stiffness, 50000.0f);
    // Cycle joints go into `cycles` only and do not lengthen the list of link joints.
    EXPECT_EQ(params.joints.size(), 3u);
}

TEST_F(ArticulatedShapeFile, AlternativeDatasetNamesAndTheWarningWhenBothExist) {
    FileContent content = Chain();
    // The second set of axes points along x and Chain()'s along z or y, so the axis that was
    // loaded tells which dataset was used. The second set of parents is equal to the first, so
    // there only the warning can tell.
    content.numbers["joint_axiss"] = {{1, 0, 0, 1, 0, 0, 1, 0, 0}, {3, 3}};
    content.numbers["joint_parents"] = {{-1, 0, 1}, {3}, true};
    {
        test::LogCapture log;
        Error error;
        const ArticulatedActorParams params = Load(content, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(V(params.joints[0].axis), Eigen::Vector3f(0, 0, 1));
        // once while counting, once while reading
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        const std::string axes = "Both 'joint_axes' and 'joint_axiss' found in HDF5. Using 'joint_axes'.\n";
        const std::string parents = "Both 'link_parents' and 'joint_parents' found in HDF5. Using 'link_parents'.\n";
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), axes), 2);
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), parents), 2);
    }
    // With the first names gone, the alternatives have to supply the data: the axis changes from z
    // to x, and the parents still load.
    content.numbers.erase("joint_axes");
    content.numbers.erase("link_parents");
    Error error;
    const ArticulatedActorParams params = Load(content, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(V(params.joints[0].axis), Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(params.links[2].parentLink, 1);
}

// Every refusal leaves a record without links and says why.
TEST_F(ArticulatedShapeFile, RefusalsNameTheirCause) {
    // Each case edits a fresh Chain() in one respect and names the exact message expected. The
    // edits are plain function pointers, so their lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*edit)(FileContent&);
        const char* message;
    } cases[] = {
        {"unknown type", [](FileContent& c) { c.strings["joint_types"].values[1] = "Fixed"; }, "Unknown joint type"},
        {"parent out of range", [](FileContent& c) { c.numbers["link_parents"].values[2] = 3; },
         "Parent link index out-of-range."},
        {"parent below -1", [](FileContent& c) { c.numbers["link_parents"].values[1] = -2; },
         "Parent link index out-of-range."},
        {"no parents", [](FileContent& c) { c.numbers.erase("link_parents"); }, "Missing 'link_parents' dataset"},
        {"no axes", [](FileContent& c) { c.numbers.erase("joint_axes"); }, "Missing 'joint_axes' dataset"},
        {"fewer joints than links",
         [](FileContent& c) {
             // joint_xyzs and joint_types keep three entries, so the count that is refused here is
             // the one taken from joint_axes.
             c.numbers["joint_axes"] = {{0, 0, 1, 0, 0, 1}, {2, 3}};
         },
         "Number of joints must be greater than or equal to the number of links (one joint per link plus cycle "
         "joints)."},
        {"rotations of three values",
         [](FileContent& c) {
             // Three rows as required, but three columns instead of four, so the number of columns
             // is what fails.
             c.numbers["rotations"] = {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 3}};
         },
         "Invalid number of dimension for data set."},
        {"translations of two rows",
         [](FileContent& c) {
             // The opposite of the case above: the columns are right and one row is missing.
             c.numbers["translations"] = {{0, 0, 0, 0, 0, 0}, {2, 3}};
         },
         "Invalid number of data set elements."},
        {"flat rotations",
         [](FileContent& c) {
             // The same twelve values in a single dimension. The number of dimensions has its own
             // message, separate from the one for a wrong column count.
             c.numbers["rotations"].dims = {12};
         },
         "Dataset has incorrect number of dimensions."},
        {"two-dimensional parents", [](FileContent& c) { c.numbers["link_parents"].dims = {3, 1}; },
         "Dataset has incorrect number of dimensions."},
        {"joint types of two", [](FileContent& c) { c.strings["joint_types"].values.pop_back(); }, "Invalid number of joints."},
        {"numeric joint types",
         [](FileContent& c) {
             // Removed first, or the file would be given two datasets of this name.
             c.strings.erase("joint_types");
             c.numbers["joint_types"] = {{0, 0, 0}, {3}, true};
         },
         "Error: joint_types is not a string dataset."},
        {"variable-length names",
         [](FileContent& c) {
             c.strings["link_names"] = {{"a", "b", "c"}};
             c.strings["link_names"].variableLength = true;
         },
         "Variable-length string datasets are not supported."},
        {"names of two links", [](FileContent& c) { c.strings["link_names"] = {{"a", "b"}}; }, "Invalid number of elements."},
        {"numeric names",
         [](FileContent& c) {
             // Chain() has no joint names, so nothing has to be removed. The message differs from
             // the one for numeric joint types.
             c.numbers["joint_names"] = {{1, 2, 3}, {3}, true};
         },
         "Error: Dataset is not a string dataset."},
        {"no rotations", [](FileContent& c) { c.numbers.erase("rotations"); }, "HDF5 EXCEPTION (see log for details)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileContent content = Chain();
        c.edit(content);
        // The captured log is not examined; the cause is judged by the error's message alone.
        test::LogCapture quiet;
        Error error;
        const ArticulatedActorParams params = Load(content, error);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_TRUE(params.links.empty());
        EXPECT_TRUE(params.joints.empty());
        EXPECT_TRUE(params.cycles.empty());
    }
}

TEST_F(ArticulatedShapeFile, PathAndFormatChecks) {
    {
        Error error;
        EXPECT_TRUE(LoadArticulatedActorParams(nullptr, "", Span<const ShapeHandle>(shapes), error).links.empty());
        EXPECT_STREQ(error.message, "Empty file path");
    }
    {
        // the extension promises HDF5, the bytes are JSON
        std::ofstream(path) << "{\"rotations\": []}";
        // The temporary stream above is destroyed at the end of its statement, so the bytes are in
        // the file before the load.
        Error error;
        EXPECT_TRUE(LoadArticulatedActorParams(nullptr, path.string(), Span<const ShapeHandle>(shapes), error).links.empty());
        EXPECT_STREQ(error.message, "Articulated shape file is not in HDF5 (.tavik.h5) format.");
    }
    {
        // an HDF5 file of another extension loads; two shapes for three bodies do not
        const fs::path other = scratch.Path() / "chain.bin";
        // The extension is not what decides here: a file named .bin with HDF5 contents is
        // accepted.
        WriteFile(other, Chain());
        Error error;
        EXPECT_EQ(LoadArticulatedActorParams(nullptr, other.string(), Span<const ShapeHandle>(shapes), error).links.size(), 3u);
        EXPECT_TRUE(error.IsOK()) << error.message;
        // Drops the last handle. The number of shapes must equal the file's three bodies; too few
        // are refused and not filled up.
        const std::vector<ShapeHandle> two(shapes.begin(), shapes.begin() + 2);
        EXPECT_TRUE(LoadArticulatedActorParams(nullptr, other.string(), Span<const ShapeHandle>(two), error).links.empty());
        EXPECT_STREQ(error.message, "linkShapes size does not match the number of links in the articulated shape.");
    }
    {
        // an earlier error: nothing is read
        Error error;
        error.SetFirstError("earlier", __FILE__, __LINE__);
        // The file is valid, so only the error set beforehand can explain the empty result. Its
        // message must also survive the call.
        WriteFile(path, Chain());
        EXPECT_TRUE(LoadArticulatedActorParams(nullptr, path.string(), Span<const ShapeHandle>(shapes), error).links.empty());
        EXPECT_STREQ(error.message, "earlier");
    }
}

// The reader's own span check.
TEST_F(ArticulatedShapeFile, SpansOfAnotherSizeAreRefused) {
    WriteFile(path, Chain());
    std::ifstream in(path, std::ios::binary);
    // The parentheses around the first iterator are needed; without them the line would declare a
    // function instead of a vector.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Quaternion> rotations(3);
    // `translations` has two elements for three bodies and is the one deliberate mismatch; the
    // other vectors here have three. The file itself is intact, so the message differs from the
    // one for a dataset with too few rows.
    std::vector<NdArray<float, 3>> translations(2), axes(3), xyzs(3), lowers(3), uppers(3);
    std::vector<int> parents(3);
    std::vector<ArticulatedJointType> types(3);
    std::vector<hdf5::ArticulatedName> jointNames(3), linkNames(3);
    bool limits = false, hasJointNames = false, hasLinkNames = false;
    Error error;
    hdf5::ReadMeshTransformsBytes(Span<const char>(bytes), rotations, translations, parents, types, {}, axes, xyzs,
                                  limits, lowers, uppers, hasJointNames, jointNames, hasLinkNames, linkNames, error);
    EXPECT_STREQ(error.message, "Span size inconsistent.");
}

}  // namespace tavik_articulated_shape_file_test
