/*
 * Checks the HDF5 group writer and reader through files in a temporary directory made anew for
 * each test. Content goes in through the writer, or through raw HDF5 calls where a file must
 * differ from what the writer makes, and comes back through the reader, raw property queries or
 * h5dump. A writer has to be destroyed before its file is read, hence the inner blocks and the
 * calls to reset(). Raw HDF5 calls run under the shared mutex, which is released before a reader
 * is opened. An Error carries the first failure along a chain of calls, so one check at the end
 * covers the whole chain.
 */
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/group_rw_h5.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <gtest/gtest.h>

#include "support/assert_capture.h"
#include "support/log_capture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace group_rw_h5_test {

namespace fs = std::filesystem;

// The span borrows the vector's storage. A temporary vector passed inline lives until the end of
// the full expression, long enough for the call it is an argument of, but a span kept in a
// variable would dangle.
template <typename T>
Span<const T> View(const std::vector<T>& v) {
    return {v.data(), v.size()};
}

// One dimension of length 2, not two dimensions: the braces list a single element.
const std::vector<uint64_t> kDims2{2};

// GoogleTest constructs a new fixture for each test, so file names need to be unique within one
// test only.
class GroupRwTest : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        _dir = CreateTempDirectory("group_rw", error);
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on the
        // directory being there.
        ASSERT_TRUE(error.IsOK());
    }
    std::string Path(const std::string& name) const { return (_dir.GetPath() / name).string(); }
    std::unique_ptr<GroupWriter> Writer(const std::string& name) {
        Error error;
        auto writer = CreateGroupWriterHDF5(Path(name), error);
        // ASSERT macros return without a value and do not compile in a function that returns one,
        // so a failed open is reported here without ending the test.
        EXPECT_TRUE(error.IsOK()) << error.message;
        return writer;
    }
    std::unique_ptr<GroupReader> Reader(const std::string& name) {
        Error error;
        // The null last argument is the allocator; the round-trip test checks that the reader then
        // reports the default one.
        auto reader = CreateGroupReaderHDF5(Path(name), error, nullptr);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return reader;
    }
    // properties of a dataset straight from the library: layout, chunk shape, filters in order
    struct Storage {
        H5D_layout_t layout;
        // Stays empty unless the layout is chunked.
        std::vector<hsize_t> chunk;
        // In pipeline order, the order in which the filters run when data is written.
        std::vector<H5Z_filter_t> filters;
        // Stays 0 when the dataset has no deflate filter.
        unsigned deflateLevel = 0;
    };
    Storage StorageOf(const std::string& file, const char* dataSet) {
        std::lock_guard lock(hdf5::GetMutex());
        Storage storage{};
        const hid_t f = H5Fopen(Path(file).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t d = H5Dopen2(f, dataSet, H5P_DEFAULT);
        const hid_t plist = H5Dget_create_plist(d);
        storage.layout = H5Pget_layout(plist);
        if (storage.layout == H5D_CHUNKED) {
            // Room for up to four dimensions. H5Pget_chunk returns the chunk's rank, which trims
            // the vector: a 10x3 chunk fills {10, 3, 0, 0}, returns 2 and leaves {10, 3}.
            storage.chunk.resize(4);
            storage.chunk.resize(static_cast<size_t>(H5Pget_chunk(plist, 4, storage.chunk.data())));
        }
        for (int i = 0; i < H5Pget_nfilters(plist); ++i) {
            unsigned flags = 0, values[4] = {};
            // An in-out argument: the capacity of values going in, the filter's own parameter
            // count coming out. It is set again for each filter, or a filter with few parameters
            // would shrink the room for the next.
            size_t numValues = 4;
            const H5Z_filter_t id = H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &numValues, values, 0,
                                                   nullptr, nullptr);
            storage.filters.push_back(id);
            // Deflate has a single parameter, its level.
            if (id == H5Z_FILTER_DEFLATE) storage.deflateLevel = values[0];
        }
        // By default HDF5 keeps a file open while an object in it is open, so the ids are closed
        // from the inside out.
        H5Pclose(plist);
        H5Dclose(d);
        H5Fclose(f);
        return storage;
    }
    void ExpectTheSameGroupsWrittenWithEitherRoom(int children);

    TempDirCleanup _dir;
};

// Writes one of each dataset and attribute kind into nested groups and reads them back, from the
// file and from its bytes in memory.
TEST_F(GroupRwTest, EveryKindRoundTripsThroughFileAndImage) {
    // 1e300 is beyond the range of float, so a detour through single precision would show. The
    // other values are exact in binary and can be compared with ==.
    const std::vector<double> d = {1.5, -2.25, 1e300, 4.0, 5.0, 6.0};
    const std::vector<float> f = {0.5f, -1.0f, 3.25f};
    // The smallest int32 is spelled as a subtraction because 2147483648 does not fit an int, so
    // negating it would give a wider type and a narrowing error in the braces.
    const std::vector<int32_t> i = {-7, 0, 2147483647, -2147483647 - 1};
    // 255 would come back as a different number if the bytes were taken as signed on the way.
    const std::vector<uint8_t> u = {0, 255, 17};
    // Different lengths and an empty string in the middle: each string has to keep its own length.
    const std::vector<std::string> s = {"a", "abc", "", "xy"};
    const std::vector<uint64_t> dims23{2, 3}, dims3{3}, dims4{4}, dims2x2{2, 2};
    {
        auto writer = Writer("all.h5");
        Error error;
        // The length is given without a terminator, and the reader below asks for the same 5
        // characters.
        writer->WriteStringAttribute("title", Span<const char>("tavik", 5), error);
        writer->WriteAttribute("version", View(std::vector<int32_t>{3}), error);
        {
            // The guards leave their groups when the block ends, inner before outer, since locals
            // are destroyed in reverse order.
            GroupScopeGuard<GroupWriter> outer = writer->EnterGroup("outer", error);
            GroupScopeGuard<GroupWriter> inner = writer->EnterGroup("inner", error);
            writer->WriteDataSet("d", View(d), View(dims23), error);
            // An attribute written after a dataset attaches to that dataset, so "big" belongs to
            // "d", "scale" to "f" and "limits" to "i". The reading half has to keep the same
            // pairing.
            writer->WriteAttribute("big", View(std::vector<uint64_t>{~0ull, 1}), error);
            writer->WriteDataSet("f", View(f), View(dims3), error);
            writer->WriteAttribute("scale", View(std::vector<float>{2.5f}), error);
            writer->WriteDataSet("i", View(i), View(dims2x2), error);
            writer->WriteAttribute("limits", View(std::vector<double>{-1.0, 0.0, 1.0}), error);
            writer->WriteDataSet("u", View(u), View(dims3), error);
            writer->WriteStringDataSet("s", View(s), View(dims4), error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    Error fileError;
    // The writer's block has ended, so the file is complete when its bytes are taken.
    const DynamicArray<char> image = ReadFileBytes(Path("all.h5"), fileError);
    ASSERT_TRUE(fileError.IsOK());
    for (bool fromImage : {false, true}) {
        SCOPED_TRACE(fromImage ? "image" : "file");
        Error error;
        std::unique_ptr<GroupReader> reader = fromImage ? CreateGroupReaderFromBytesHDF5(image, error, nullptr)
                                                        : CreateGroupReaderHDF5(Path("all.h5"), error, nullptr);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(reader->GetAllocator(), GetDefaultAllocator());
        // Filled with a character the title lacks, so a read that wrote nothing could not pass.
        std::string title(5, '?');
        reader->ReadStringAttribute("title", Span<char>(title.data(), title.size()), error);
        int32_t version = 0;
        reader->ReadSingleAttribute("version", version, error);
        EXPECT_EQ(title, "tavik");
        EXPECT_EQ(version, 3);
        // The root's attributes are read before this point, because entering a group makes that
        // group the one attributes are looked up on.
        GroupScopeGuard<GroupReader> outer = reader->EnterGroup("outer", error);
        GroupScopeGuard<GroupReader> inner = reader->EnterGroup("inner", error);
        ASSERT_TRUE(error.IsOK()) << error.message;

        DynamicArray<double> dOut;
        std::vector<uint64_t> shape(2);
        // This overload sizes the array itself and reports the shape through the span, whose
        // length has to equal the dataset's rank, here 2.
        reader->ReadDataSet("d", dOut, Span<uint64_t>(shape.data(), 2), error);
        EXPECT_EQ(std::vector<double>(dOut.begin(), dOut.end()), d);
        EXPECT_EQ(shape, dims23);
        std::vector<uint64_t> big(2);
        // Works only after "d" was read, which made it the target of attribute calls.
        reader->ReadAttribute("big", Span<uint64_t>(big.data(), 2), error);
        EXPECT_EQ(big, (std::vector<uint64_t>{~0ull, 1}));

        std::vector<float> fOut(3);
        reader->ReadDataSet("f", Span<float>(fOut.data(), 3), error);
        float scale = 0;
        reader->ReadSingleAttribute("scale", scale, error);
        EXPECT_EQ(fOut, f);
        EXPECT_EQ(scale, 2.5f);

        std::vector<int32_t> iOut(4);
        // The span overload compares element counts, not shapes: the 2x2 dataset goes into a flat
        // span of 4.
        reader->ReadDataSet("i", Span<int32_t>(iOut.data(), 4), error);
        std::vector<double> limits(3);
        reader->ReadAttribute("limits", Span<double>(limits.data(), 3), error);
        EXPECT_EQ(iOut, i);
        EXPECT_EQ(limits, (std::vector<double>{-1.0, 0.0, 1.0}));

        std::vector<uint8_t> uOut(3);
        reader->ReadDataSet("u", Span<uint8_t>(uOut.data(), 3), error);
        EXPECT_EQ(uOut, u);
        // Prefilled so that the empty third string has to overwrite something to compare equal.
        std::vector<std::string> sOut(4, "junk");
        reader->ReadStringDataSet("s", Span<std::string>(sOut.data(), 4), error);
        EXPECT_EQ(sOut, s);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
}

TEST_F(GroupRwTest, ChildrenAreListedInCreationOrder) {
    {
        auto writer = Writer("order.h5");
        Error error;
        // The returned guard is a temporary that dies at the semicolon, so each group is left at
        // once and the three become siblings under the root instead of nesting.
        for (const char* name : {"zeta", "alpha", "mid"}) writer->EnterGroup(name, error);
        writer->WriteDataSet("z_data", View(std::vector<float>{1}), View(std::vector<uint64_t>{1}), error);
        writer->WriteDataSet("a_data", View(std::vector<float>{1}), View(std::vector<uint64_t>{1}), error);
        ASSERT_TRUE(error.IsOK());
    }
    auto reader = Reader("order.h5");
    Error error;
    const DynamicArray<std::string> groups = reader->ListGroups(error);
    const DynamicArray<std::string> dataSets = reader->ListDataSets(error);
    // The names are in neither ascending nor descending order, so a listing sorted by name either
    // way would fail here.
    EXPECT_EQ(std::vector<std::string>(groups.begin(), groups.end()), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(std::vector<std::string>(dataSets.begin(), dataSets.end()), (std::vector<std::string>{"z_data", "a_data"}));
    EXPECT_TRUE(reader->HasGroup("alpha"));
    // An existing name of the other kind counts as absent, so these calls test the kind of the
    // object and not just the link.
    EXPECT_FALSE(reader->HasGroup("a_data"));
    EXPECT_TRUE(reader->HasDataSet("a_data"));
    EXPECT_FALSE(reader->HasDataSet("alpha"));
    // A path whose first part does not exist gives false rather than a failure; the call has no
    // Error to report one through.
    EXPECT_FALSE(reader->HasGroup("missing/deeper"));
}

// A group as a recording writes it, an actor of a dozen attributes and children in its header
// or past it (the writer keeps up to 16 links in a group's header with more room than HDF5 makes,
// where HDF5 by default keeps 8, and writes no object times): written by the writer and, as files
// were written before, through HDF5 with its defaults, both read back the same, in creation order
// also across the move of the links out of the header.
TEST_F(GroupRwTest, GroupsReadTheSameWhateverRoomTheirHeadersWereMadeWith) {
    // 7 children fit a header in both files. 12 fit the writer's but exceed HDF5's default of 8.
    // 16 is the writer's last count inside the header, 17 the first past it, and 40 lies well
    // beyond both limits.
    for (const int children : {7, 12, 16, 17, 40}) {
        SCOPED_TRACE(children);
        ExpectTheSameGroupsWrittenWithEitherRoom(children);
    }
}

// Writes the same content twice, through the writer and through raw HDF5, and then runs one
// reading loop over both files, so they are held to identical expectations.
void GroupRwTest::ExpectTheSameGroupsWrittenWithEitherRoom(int numChildren) {
    const int kAttributes = 13;
    const std::string roomy = "roomy" + std::to_string(numChildren) + ".h5";
    const std::string plain = "default" + std::to_string(numChildren) + ".h5";
    const auto attributeName = [](int a) { return "attribute" + std::to_string(100 + a); };
    // named against their creation order, which the listing keeps
    const auto childName = [](int c) { return "child" + std::to_string(200 - c); };
    // Lengths cycle through 1 to 4: a = 3 gives four values of 0.75, a = 4 a single 1.0, a = 5 two
    // of 1.25. Multiples of 0.25 are exact in float.
    const auto values = [](int a) { return std::vector<float>(size_t(1 + a % 4), 0.25f * float(a)); };
    {
        auto writer = Writer(roomy);
        Error error;
        GroupScopeGuard<GroupWriter> actor = writer->EnterGroup("actor", error);
        writer->WriteStringAttribute("type", Span<const char>("Rigid", 5), error);
        for (int a = 0; a < kAttributes; ++a) writer->WriteAttribute(attributeName(a), View(values(a)), error);
        for (int c = 0; c < numChildren; ++c) {
            // The guard ends with each iteration, which puts the next child beside this one and
            // not inside it.
            GroupScopeGuard<GroupWriter> child = writer->EnterGroup(childName(c), error);
            writer->WriteAttribute("index", View(std::vector<int32_t>{c}), error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    {
        std::lock_guard lock(hdf5::GetMutex());
        const hid_t order = H5Pcreate(H5P_GROUP_CREATE);
        // HDF5 accepts the indexed flag only together with the tracked one. The rest of the list
        // stays at the library's defaults, which is the point of this second file.
        H5Pset_link_creation_order(order, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        // The root group has no create call of its own, so its link order is set through the file
        // creation list.
        const hid_t fileOrder = H5Pcreate(H5P_FILE_CREATE);
        H5Pset_link_creation_order(fileOrder, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
        const hid_t f = H5Fcreate(Path(plain).c_str(), H5F_ACC_TRUNC, fileOrder, H5P_DEFAULT);
        const hid_t actor = H5Gcreate2(f, "actor", H5P_DEFAULT, order, H5P_DEFAULT);
        const auto write = [](hid_t target, const std::string& name, hid_t type, hsize_t count, const void* data) {
            // A single value becomes a scalar and several become a one-dimensional array, so the
            // reader meets both forms here.
            const hid_t space = count == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
            const hid_t attribute = H5Acreate2(target, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(attribute, type, data);
            H5Aclose(attribute);
            H5Sclose(space);
        };
        const hid_t text = H5Tcopy(H5T_C_S1);
        // Exactly the five letters of "Rigid", leaving no room for a terminator.
        H5Tset_size(text, 5);
        write(actor, "type", text, 1, "Rigid");
        H5Tclose(text);
        // The vectors that values(a) returns live until the call to write ends, so the data
        // pointer is valid for the whole write.
        for (int a = 0; a < kAttributes; ++a)
            write(actor, attributeName(a), H5T_NATIVE_FLOAT, values(a).size(), values(a).data());
        for (int c = 0; c < numChildren; ++c) {
            const hid_t child = H5Gcreate2(actor, childName(c).c_str(), H5P_DEFAULT, order, H5P_DEFAULT);
            write(child, "index", H5T_NATIVE_INT32, 1, &c);
            H5Gclose(child);
        }
        // Groups go before the file, since an open group would hold the file open when the reader
        // comes to it.
        H5Gclose(actor);
        H5Fclose(f);
        H5Pclose(fileOrder);
        H5Pclose(order);
    }
    for (const std::string& file : {roomy, plain}) {
        SCOPED_TRACE(file);
        auto reader = Reader(file);
        Error error;
        GroupScopeGuard<GroupReader> actor = reader->EnterGroup("actor", error);
        const DynamicArray<std::string> attributes = reader->ListAttributes(error);
        // "type" was written first and sorts after the other names, so this order is the order of
        // writing, not of name.
        std::vector<std::string> expected{"type"};
        for (int a = 0; a < kAttributes; ++a) expected.push_back(attributeName(a));
        EXPECT_EQ(std::vector<std::string>(attributes.begin(), attributes.end()), expected);
        char type[5] = {};
        reader->ReadStringAttribute("type", Span<char>(type, 5), error);
        // The array has no terminator, so the length has to be passed along.
        EXPECT_EQ(std::string(type, 5), "Rigid");
        for (int a = 0; a < kAttributes; ++a) {
            std::vector<float> read(values(a).size());
            reader->ReadAttribute(attributeName(a), Span<float>(read.data(), read.size()), error);
            EXPECT_EQ(read, values(a)) << attributeName(a);
        }
        const DynamicArray<std::string> children = reader->ListGroups(error);
        // Fatal because the loop below indexes up to numChildren. It returns from this helper
        // only; the calling test goes on with its next count.
        ASSERT_EQ(children.size(), size_t(numChildren));
        for (int c = 0; c < numChildren; ++c) {
            EXPECT_EQ(children[size_t(c)], childName(c));
            GroupScopeGuard<GroupReader> child = reader->EnterGroup(childName(c), error);
            // -1 is never written as an index. Comparing with c ties each name to the content of
            // the right group, beyond the order of the names.
            int32_t index = -1;
            reader->ReadSingleAttribute("index", index, error);
            EXPECT_EQ(index, c);
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
}

TEST_F(GroupRwTest, WithoutTrackedOrderChildrenComeInNameOrder) {
    {
        std::lock_guard lock(hdf5::GetMutex());
        // Default property lists do not track creation order, so the reader has only the names to
        // order by.
        const hid_t f = H5Fcreate(Path("plain.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        for (const char* name : {"zeta", "alpha", "mid"}) H5Gclose(H5Gcreate2(f, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        // a soft link is never listed
        H5Lcreate_soft("/alpha", f, "link", H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(f);
    }
    auto reader = Reader("plain.h5");
    Error error;
    const DynamicArray<std::string> groups = reader->ListGroups(error);
    // The soft link leads to an existing group, so it is left out for being a soft link and not
    // for having no target.
    EXPECT_EQ(std::vector<std::string>(groups.begin(), groups.end()), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_TRUE(error.IsOK());
}

TEST_F(GroupRwTest, DatasetsAreOneChunkWithShuffleThenDeflate) {
    const std::vector<float> data(30, 1.0f);
    {
        auto writer = Writer("chunks.h5");
        Error error;
        // Has to come before the first SetCompressionLevel, as the level holds for the datasets
        // written after it.
        writer->WriteDataSet("default", View(data), View(std::vector<uint64_t>{10, 3}), error);
        // HDF5 does not allow a chunk dimension of 0, so a 0x3 dataset cannot be given its own
        // shape as its chunk; it is expected to be contiguous below.
        writer->WriteDataSet("empty", Span<const float>(), View(std::vector<uint64_t>{0, 3}), error);
        // A negative level turns compression off: "off" ends up contiguous with no filters at all,
        // not even shuffle.
        writer->SetCompressionLevel(-3);
        writer->WriteDataSet("off", View(data), View(std::vector<uint64_t>{10, 3}), error);
        // Above deflate's top level, so it is brought down to 9.
        writer->SetCompressionLevel(12);
        writer->WriteDataSet("max", View(data), View(std::vector<uint64_t>{30}), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    const Storage chunked = StorageOf("chunks.h5", "default");
    EXPECT_EQ(chunked.layout, H5D_CHUNKED);
    // The chunk has the shape of the dataset, so the data lies in a single chunk.
    EXPECT_EQ(chunked.chunk, (std::vector<hsize_t>{10, 3}));
    // Shuffle groups the bytes of equal significance together, which gives deflate longer runs to
    // work on. That helps only when it comes first.
    EXPECT_EQ(chunked.filters, (std::vector<H5Z_filter_t>{H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE}));
    EXPECT_EQ(chunked.deflateLevel, 6u);
    for (const char* name : {"empty", "off"}) {
        const Storage contiguous = StorageOf("chunks.h5", name);
        EXPECT_EQ(contiguous.layout, H5D_CONTIGUOUS) << name;
        EXPECT_TRUE(contiguous.filters.empty()) << name;
    }
    EXPECT_EQ(StorageOf("chunks.h5", "max").deflateLevel, 9u);
}

// the same, as Debian's h5dump reports it
TEST_F(GroupRwTest, H5dumpSeesTheChunkAndFilters) {
    // The shell returns a nonzero status when the tool is not found, and the test is then skipped
    // instead of failing.
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0) GTEST_SKIP() << "h5dump (hdf5-tools) not installed";
    {
        auto writer = Writer("dump.h5");
        Error error;
        writer->WriteDataSet("grid", View(std::vector<float>(30, 2.0f)), View(std::vector<uint64_t>{10, 3}), error);
        ASSERT_TRUE(error.IsOK());
    }
    const std::string out = Path("dump.txt");
    // -p prints the storage properties and -H leaves out the data.
    ASSERT_EQ(std::system(("h5dump -p -H " + Path("dump.h5") + " > " + out).c_str()), 0);
    Error error;
    const std::string dump = ReadFileString(out, error);
    EXPECT_NE(dump.find("CHUNKED ( 10, 3 )"), std::string::npos) << dump;
    EXPECT_NE(dump.find("SHUFFLE"), std::string::npos) << dump;
    EXPECT_NE(dump.find("COMPRESSION DEFLATE { LEVEL 6 }"), std::string::npos) << dump;
    // Compares text positions: h5dump prints filters in pipeline order, so the earlier match is
    // the earlier filter.
    EXPECT_LT(dump.find("SHUFFLE"), dump.find("COMPRESSION DEFLATE"));
}

TEST_F(GroupRwTest, WriterMessages) {
    auto writer = Writer("writer.h5");
    struct Case {
        const char* name;
        std::function<void(Error&)> call;
        const char* message;
    };
    // The lambdas hold the writer by reference and share it, so they have to run before the reset
    // below. In the size cases 4x2 asks for 8 values and gets 6, and a length of 2 gets 3 strings.
    const std::vector<Case> cases = {
        {"no dims", [&](Error& e) { writer->WriteDataSet("a", View(std::vector<float>{1}), {}, e); }, "Invalid dims."},
        {"6 floats as 4x2",
         [&](Error& e) { writer->WriteDataSet("b", View(std::vector<float>(6)), View(std::vector<uint64_t>{4, 2}), e); },
         "Total data size does not match the given dimensions."},
        {"3 strings as 2",
         [&](Error& e) { writer->WriteStringDataSet("c", View(std::vector<std::string>(3)), View(kDims2), e); },
         "Total data size does not match the given dimensions."},
        {"exit at root", [&](Error& e) { writer->ExitGroup(e); }, "ExitGroup called too many times."},
        {"existing dataset",
         [&](Error& e) {
             // The first write succeeds and the second meets the taken name. That failure comes
             // from the HDF5 library, so the message is the general one and the details go to the
             // log.
             writer->WriteDataSet("d", View(std::vector<int32_t>{1}), View(std::vector<uint64_t>{1}), e);
             writer->WriteDataSet("d", View(std::vector<int32_t>{1}), View(std::vector<uint64_t>{1}), e);
         },
         "HDF5 EXCEPTION (see log for details)"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        // A new Error for each case, because a call that is handed an error already set does
        // nothing and keeps the old message.
        Error error;
        c.call(error);
        EXPECT_STREQ(error.message, c.message) << c.name;
    }
    writer.reset();
    auto reader = Reader("writer.h5");
    // The refused writes must leave no dataset behind. "d" is not in this list since its first
    // write succeeded.
    for (const char* absent : {"a", "b", "c"}) EXPECT_FALSE(reader->HasDataSet(absent)) << absent;
}

TEST_F(GroupRwTest, AFailedWriterGroupStillPopsItsLevel) {
    test::AssertCapture asserts;
    test::LogCapture log;
    auto writer = Writer("again.h5");
    Error error;
    // Creates the group and leaves it at once, as the guard is not kept.
    writer->EnterGroup("g", error);
    {
        // The name is taken, so creation fails, yet the guard still holds a level and pops it at
        // the end of the block, even though the error is already set. A writer given an earlier
        // error differs: it returns an empty guard.
        GroupScopeGuard<GroupWriter> guard = writer->EnterGroup("g", error);
        EXPECT_STREQ(error.message, "Failed to create group");
        EXPECT_TRUE(guard);
    }
    EXPECT_TRUE(asserts.Reports().empty());
    // back at the root
    Error next;
    // This uses a new Error, since the old one would suppress the call. Had the failed group left
    // its level behind, this exit would succeed instead of reporting that there is nothing to
    // leave.
    writer->ExitGroup(next);
    EXPECT_STREQ(next.message, "ExitGroup called too many times.");
}

TEST_F(GroupRwTest, AnAttributeAfterADatasetBelongsToIt) {
    {
        auto writer = Writer("attrs.h5");
        Error error;
        // No dataset has been written yet, so this one goes to the root group.
        writer->WriteAttribute("group_attr", View(std::vector<int32_t>{1}), error);
        writer->WriteDataSet("grid", View(std::vector<float>{1, 2}), View(kDims2), error);
        writer->WriteAttribute("grid_min", View(std::vector<float>{1}), error);
        writer->WriteStringAttribute("empty", Span<const char>(), error);
        ASSERT_TRUE(error.IsOK());
    }
    auto reader = Reader("attrs.h5");
    Error error;
    EXPECT_TRUE(reader->HasAttribute("group_attr"));
    // Until a dataset is read, attribute calls look at the current group. Reading "grid" below
    // moves them to the dataset, and the answer for the same name turns to true.
    EXPECT_FALSE(reader->HasAttribute("grid_min"));
    std::vector<float> grid(2);
    reader->ReadDataSet("grid", Span<float>(grid.data(), 2), error);
    EXPECT_TRUE(reader->HasAttribute("grid_min"));
    // the writer does not track attribute creation order: the order is the library's
    const DynamicArray<std::string> names = reader->ListAttributes(error);
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    // "group_attr" is missing from the list because only the dataset's attributes are listed after
    // the read.
    EXPECT_EQ(sorted, (std::vector<std::string>{"empty", "grid_min"}));
    // An HDF5 string type cannot have size 0, so an empty string is kept as one zero byte and
    // reports length 1.
    EXPECT_EQ(reader->GetStringAttributeLength("empty", error), 1u);
    char zero = 'x';
    reader->ReadStringAttribute("empty", Span<char>(&zero, 1), error);
    EXPECT_EQ(zero, '\0');
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST_F(GroupRwTest, ReaderMessages) {
    {
        auto writer = Writer("reader.h5");
        Error error;
        writer->WriteDataSet("line", View(std::vector<float>{1, 2, 3}), View(std::vector<uint64_t>{3}), error);
        writer->WriteAttribute("three", View(std::vector<float>{1, 2, 3}), error);
        writer->WriteAttribute("one", View(std::vector<int32_t>{5}), error);
        writer->WriteStringAttribute("name", Span<const char>("abc", 3), error);
        ASSERT_TRUE(error.IsOK());
    }
    auto reader = Reader("reader.h5");
    {
        Error error;
        std::vector<float> line(3);
        // The attributes were written after "line" and belong to it, so it has to be read before
        // the cases can find them.
        reader->ReadDataSet("line", Span<float>(line.data(), 3), error);
        ASSERT_TRUE(error.IsOK());
    }
    struct Case {
        const char* name;
        std::function<void(Error&)> call;
        const char* message;
    };
    // One element short for "line" and "three", which hold 3 values; chars below is likewise one
    // short for "abc".
    std::vector<float> two(2);
    std::vector<char> chars(2);
    int32_t value = 0;
    float single = 0;
    // The order matters at the end: "exit at root" follows "missing group", so it also shows that
    // a reader's failed EnterGroup leaves no level open. Its guard is empty, unlike the writer's
    // after a failed creation.
    const std::vector<Case> cases = {
        {"short span", [&](Error& e) { reader->ReadDataSet("line", Span<float>(two.data(), 2), e); },
         "Span size does not match dataset size."},
        {"three as one", [&](Error& e) { reader->ReadSingleAttribute("three", single, e); },
         "Attribute is not a single value"},
        {"attribute span", [&](Error& e) { reader->ReadAttribute("three", Span<float>(two.data(), 2), e); },
         "Span size does not match attribute size."},
        {"number as string", [&](Error& e) { reader->ReadStringAttribute("one", Span<char>(chars.data(), 2), e); },
         "Attribute is not a string type."},
        {"number length", [&](Error& e) { reader->GetStringAttributeLength("one", e); }, "Attribute is not a string type."},
        {"string span", [&](Error& e) { reader->ReadStringAttribute("name", Span<char>(chars.data(), 2), e); },
         "Span size does not match string attribute size."},
        {"missing attribute", [&](Error& e) { reader->ReadSingleAttribute("none", value, e); },
         "HDF5 EXCEPTION (see log for details)"},
        {"missing group", [&](Error& e) { EXPECT_FALSE(reader->EnterGroup("none", e)); },
         "HDF5 EXCEPTION (see log for details)"},
        {"exit at root", [&](Error& e) { reader->ExitGroup(e); }, "ExitGroup called too many times."},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        Error error;
        c.call(error);
        EXPECT_STREQ(error.message, c.message) << c.name;
    }
    // the wrong rank leaves the output as it was
    Error error;
    DynamicArray<float> out;
    // A value that is not in the dataset, so both a resize and an overwrite would be noticed.
    out.resize(1, 9.0f);
    // Room for two dimensions, while "line" has one.
    std::vector<uint64_t> dims(2);
    reader->ReadDataSet("line", out, Span<uint64_t>(dims.data(), 2), error);
    EXPECT_STREQ(error.message, "Dataset has the wrong number of dimensions");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 9.0f);
}

// Files not written by the writer: a scalar dataset, a variable-length string, an array of strings
// as an attribute, and a shape too large for any array.
TEST_F(GroupRwTest, ForeignFilesAreReadSafely) {
    {
        std::lock_guard lock(hdf5::GetMutex());
        const hid_t f = H5Fcreate(Path("foreign.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        // A scalar space has rank 0 but holds one element, so the reader should give an empty
        // shape and still fill a span of 1.
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t d = H5Dcreate2(f, "scalar", H5T_NATIVE_FLOAT, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const float half = 0.5f;
        H5Dwrite(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, &half);
        H5Dclose(d);
        const hid_t vlen = H5Tcopy(H5T_C_S1);
        H5Tset_size(vlen, H5T_VARIABLE);
        const hid_t va = H5Acreate2(f, "vlen", vlen, scalar, H5P_DEFAULT, H5P_DEFAULT);
        const char* text = "hello";
        // For a variable-length string HDF5 takes the address of the pointer, not the characters
        // themselves.
        H5Awrite(va, vlen, &text);
        H5Aclose(va);
        const hid_t fixed = H5Tcopy(H5T_C_S1);
        H5Tset_size(fixed, 2);
        const hsize_t three = 3;
        const hid_t line = H5Screate_simple(1, &three, nullptr);
        const hid_t sa = H5Acreate2(f, "strings", fixed, line, H5P_DEFAULT, H5P_DEFAULT);
        // Three strings of two bytes each, packed without terminators: "ab", "cd", "ef".
        H5Awrite(sa, fixed, "abcdef");
        H5Aclose(sa);
        // 2^40 times 2^40 is 2^80 elements. Multiplied in 64 bits that wraps to 0, so an unchecked
        // product would look like an empty dataset.
        const hsize_t huge[2] = {hsize_t{1} << 40, hsize_t{1} << 40};
        const hsize_t chunk[2] = {1, 1};
        const hid_t hugeSpace = H5Screate_simple(2, huge, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        // Storage for a chunked dataset is allocated as chunks are written, so declaring this
        // shape takes hardly any space.
        H5Pset_chunk(dcpl, 2, chunk);
        H5Dclose(H5Dcreate2(f, "huge", H5T_NATIVE_FLOAT, hugeSpace, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        for (hid_t id : {dcpl}) H5Pclose(id);
        for (hid_t id : {scalar, line, hugeSpace}) H5Sclose(id);
        for (hid_t id : {vlen, fixed}) H5Tclose(id);
        H5Fclose(f);
    }
    auto reader = Reader("foreign.h5");
    Error error;
    EXPECT_TRUE(reader->GetDataSetDims("scalar", error).empty());
    float half = 0;
    reader->ReadDataSet("scalar", Span<float>(&half, 1), error);
    EXPECT_EQ(half, 0.5f);
    double asDouble = 0;
    // The dataset holds floats. HDF5 converts to the type asked for, and 0.5 is exact in both.
    reader->ReadDataSet("scalar", Span<double>(&asDouble, 1), error);
    EXPECT_EQ(asDouble, 0.5);
    ASSERT_TRUE(error.IsOK()) << error.message;

    std::vector<char> buffer(8);
    const auto ReadString = [&](const char* name, size_t size) {
        Error e;
        // the attributes of the root, not of the dataset read last
        auto fresh = Reader("foreign.h5");
        fresh->ReadStringAttribute(name, Span<char>(buffer.data(), size), e);
        // The message is null when nothing failed, and a std::string must not be built from null.
        return std::string(e.message ? e.message : "");
    };
    EXPECT_EQ(ReadString("vlen", 8), "Variable-length string attributes are not supported.");
    // A span of 2 bytes fits one element, but the attribute holds three of them, 6 bytes in total.
    EXPECT_EQ(ReadString("strings", 2), "Span size does not match string attribute size.");

    DynamicArray<float> out;
    std::vector<uint64_t> dims(2);
    Error hugeError;
    reader->ReadDataSet("huge", out, Span<uint64_t>(dims.data(), 2), hugeError);
    // The overflow is reported with a message of its own, not with the one about a file too small
    // for its data.
    EXPECT_STREQ(hugeError.message, "Dataset is too large to read.");
    EXPECT_TRUE(out.empty());
}

// A dataset created but never written declares its shape without its data: a file of a few
// kilobytes that asks for gigabytes. Its declared bytes are bounded by the file's, 1032-fold for a
// dataset with filters (deflate's largest ratio), before an array is sized.
TEST_F(GroupRwTest, DeclaredShapesBeyondTheirFileAreRefusedBeforeAnArrayIsSized) {
    // 2^20 floats, 4 MiB that compress to a few kilobytes: a legitimate dataset close to the
    // largest ratio.
    const std::vector<float> zeros(size_t(1) << 20, 0.0f);
    {
        auto writer = Writer("zeros.h5");
        Error error;
        writer->WriteDataSet("zeros", View(zeros), View(std::vector<uint64_t>{zeros.size()}), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    {
        std::lock_guard lock(hdf5::GetMutex());
        const hid_t f = H5Fopen(Path("zeros.h5").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        // 2^26 x 4 floats are 2^30 bytes, 1 GiB. Contiguous storage is by default allocated at the
        // first write, so the file does not grow by that much.
        const hsize_t plain[2] = {hsize_t{1} << 26, 4};
        const hid_t plainSpace = H5Screate_simple(2, plain, nullptr);
        H5Dclose(H5Dcreate2(f, "unwritten", H5T_NATIVE_FLOAT, plainSpace, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        // 2^30 floats are 4 GiB, in 1024 chunks of which none is written.
        const hsize_t packed = hsize_t{1} << 30;
        const hsize_t chunk = hsize_t{1} << 20;
        const hid_t packedSpace = H5Screate_simple(1, &packed, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 1, &chunk);
        H5Pset_deflate(dcpl, 6);
        H5Dclose(H5Dcreate2(f, "unwritten_deflated", H5T_NATIVE_FLOAT, packedSpace, H5P_DEFAULT, dcpl, H5P_DEFAULT));
        H5Pclose(dcpl);
        for (hid_t id : {plainSpace, packedSpace}) H5Sclose(id);
        H5Fclose(f);
    }
    // Below 64 KiB the bound for filtered data is under 65536 * 1032 bytes, about 64.5 MiB. That
    // is far less than the 4 GiB declared, while the 4 MiB of "zeros" need a file of no more than
    // 4065 bytes to pass.
    ASSERT_LT(fs::file_size(Path("zeros.h5")), uint64_t(1) << 16);
    std::vector<char> image(fs::file_size(Path("zeros.h5")));
    {
        std::FILE* file = std::fopen(Path("zeros.h5").c_str(), "rb");
        ASSERT_TRUE(file);
        EXPECT_EQ(std::fread(image.data(), 1, image.size(), file), image.size());
        std::fclose(file);
    }
    // The bound has to hold for a reader on a file and for one on bytes in memory.
    for (const bool fromImage : {false, true}) {
        SCOPED_TRACE(fromImage ? "image" : "file");
        Error opened;
        std::unique_ptr<GroupReader> reader =
            fromImage ? CreateGroupReaderFromBytesHDF5(Span<const char>(image.data(), image.size()), opened)
                      : CreateGroupReaderHDF5(Path("zeros.h5"), opened);
        ASSERT_TRUE(reader) << opened.message;
        // four megabytes of zeros deflate some thousandfold, within the bound
        DynamicArray<float> out;
        std::vector<uint64_t> dims(1);
        Error error;
        reader->ReadDataSet("zeros", out, Span<uint64_t>(dims.data(), 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(out.size(), zeros.size());
        for (const char* name : {"unwritten", "unwritten_deflated"}) {
            SCOPED_TRACE(name);
            DynamicArray<float> refused;
            // The span has to match each dataset's rank, 2 or 1, or the complaint about the number
            // of dimensions could come instead. The 7s show whether a refused read touches the
            // shape.
            std::vector<uint64_t> refusedDims(std::string_view(name) == "unwritten" ? 2 : 1, 7);
            Error refusal;
            reader->ReadDataSet(name, refused, Span<uint64_t>(refusedDims.data(), refusedDims.size()), refusal);
            EXPECT_STREQ(refusal.message, "Dataset declares more data than its file can hold.");
            EXPECT_TRUE(refused.empty());
            EXPECT_EQ(refusedDims[0], 7u);
        }
    }
}

TEST_F(GroupRwTest, AnEarlierErrorChangesNothing) {
    auto writer = Writer("untouched.h5");
    Error error;
    // Sets the error before any call. The calls below should each return without acting and
    // without replacing the message.
    error.SetFirstError("earlier", "here", 1);
    // An empty guard, as no group was entered and there is no level to leave.
    EXPECT_FALSE(writer->EnterGroup("g", error));
    writer->WriteDataSet("d", View(std::vector<float>{1}), View(std::vector<uint64_t>{1}), error);
    writer->WriteAttribute("a", View(std::vector<float>{1}), error);
    writer->WriteStringAttribute("s", Span<const char>("x", 1), error);
    // At the root this would normally report one exit too many; the earlier message has to survive
    // it.
    writer->ExitGroup(error);
    EXPECT_EQ(CreateGroupWriterHDF5(Path("other.h5"), error), nullptr);
    EXPECT_EQ(CreateGroupReaderHDF5(Path("untouched.h5"), error), nullptr);
    EXPECT_STREQ(error.message, "earlier");
    writer.reset();
    // A null return is not enough: creation must stop before a file appears on disk.
    EXPECT_FALSE(fs::exists(Path("other.h5")));
    auto reader = Reader("untouched.h5");
    Error ok;
    // The file itself exists, since the writer was created without an error, but none of the
    // skipped calls may have put anything in it.
    EXPECT_TRUE(reader->ListGroups(ok).empty());
    EXPECT_TRUE(reader->ListDataSets(ok).empty());
    EXPECT_TRUE(reader->ListAttributes(ok).empty());
    EXPECT_TRUE(ok.IsOK());
}

}  // namespace group_rw_h5_test
}  // namespace tavik
