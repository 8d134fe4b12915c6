/*
 * Exercises the HDF5 helpers: the signature check, creating and opening files, opening an image
 * held in memory, creating groups, the shared lock, and scopes that silence the library's error
 * printing. Tests that need files work in a temporary directory prepared by the fixture before the
 * body runs. Handles are declared after the lock guard or in a scope inside it, so they close
 * while the lock is still held. Failures come back through an Error argument that keeps its first
 * message, together with an invalid handle, so the tests check both.
 */
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace hdf5_utils_test {

namespace fs = std::filesystem;

// Compared by content with the file recorded in Error, so it has to follow the source file if that
// one moves.
constexpr const char* kSourceFile = "tavik_core/src/utils/hdf5_utils.cpp";

// GoogleTest builds a new fixture object per test, so names such as text.h5 can be reused without
// clashing. A fatal failure in SetUp skips the test body, which therefore never runs without its
// directory.
class Hdf5UtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        _dir = CreateTempDirectory("hdf5_utils", error);
        ASSERT_TRUE(error.IsOK());
    }
    fs::path Path(const std::string& name) const { return _dir.GetPath() / name; }

    TempDirCleanup _dir;
};

// Five bytes are enough and four are not. The fifth may be anything: a zero byte passes although
// the full signature goes on with a carriage return.
TEST(LooksLikeHDF5, NeedsTheSignatureAndOneMoreByte) {
    struct Case {
        std::string bytes;
        bool expected;
    };
    // The explicit lengths matter for the bytes with an embedded zero: without the 5, the string
    // would end at that zero and hold four bytes, which is a refused length. "solid" has five
    // bytes, so it is refused for its content and not for its length.
    const std::vector<Case> cases = {
        {"", false},
        {std::string("\x89HDF", 4), false},
        {std::string("\x89HDF\x00", 5), true},
        {std::string("\x89HDF\r\n\x1a\n", 8), true},
        {std::string("\x88HDF\r", 5), false},
        {"solid", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hdf5::LooksLikeHDF5(Span<const char>(c.bytes.data(), c.bytes.size())), c.expected) << c.bytes.size();
    }
}

TEST_F(Hdf5UtilsTest, CreateFileMakesMissingDirectoriesAndReplacesAnExistingFile) {
    const fs::path path = Path("a/b/c/model.h5");
    // Taken outside both inner scopes, so each file also closes under the lock. The first must be
    // closed before the second CreateFile, because HDF5 does not truncate a file that is still
    // open.
    std::lock_guard lock(hdf5::GetMutex());
    {
        Error error;
        H5::H5File file = hdf5::CreateFile(path.string(), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        hdf5::CreateGroup(file, "first", error);
        ASSERT_TRUE(error.IsOK());
    }
    EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
    {
        Error error;
        H5::H5File file = hdf5::CreateFile(path.string(), error);
        ASSERT_TRUE(error.IsOK());
        // The group made in the first scope is gone, so the file was replaced and not merely
        // reopened.
        EXPECT_FALSE(file.nameExists("first"));
        // the root group tracks and indexes link creation order (value 3)
        const hid_t fcpl = H5Fget_create_plist(file.getId());
        // Tracking is bit 1 and indexing is bit 2, hence 3 when both are set.
        unsigned flags = 0;
        H5Pget_link_creation_order(fcpl, &flags);
        // The creation property list is a copy owned by the caller and has to be closed here.
        H5Pclose(fcpl);
        EXPECT_EQ(flags, 3u);
    }
}

TEST_F(Hdf5UtilsTest, PathFailures) {
    std::ofstream(Path("text.h5")) << "not an hdf5 file\n";
    struct Case {
        const char* name;
        std::function<void(Error&)> call;
        const char* message;
    };
    // "open text" is the one case whose failure arises inside the library: the path exists, so the
    // exception is turned into the general message. The others are refused with a message of their
    // own.
    const std::vector<Case> cases = {
        {"create empty", [](Error& e) { hdf5::CreateFile("", e); }, "Invalid file path"},
        {"open empty", [](Error& e) { hdf5::OpenFile("", e); }, "Invalid file path"},
        {"open missing", [&](Error& e) { hdf5::OpenFile(Path("missing.h5").string(), e); }, "File not found"},
        {"open text", [&](Error& e) { hdf5::OpenFile(Path("text.h5").string(), e); },
         "HDF5 EXCEPTION (see log for details)"},
        {"image of text", [](Error& e) { hdf5::OpenFileImage(Span<const char>("solid nothing", 13), e); },
         "Not a valid HDF5 file"},
    };
    std::lock_guard lock(hdf5::GetMutex());
    for (const Case& c : cases) {
        test::LogCapture log;
        // A new Error per case is needed because the first message sticks: a shared one would
        // still say "Invalid file path" in the later cases.
        Error error;
        c.call(error);
        ASSERT_FALSE(error.IsOK()) << c.name;
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_STREQ(error.file, kSourceFile) << c.name;
    }
}

TEST_F(Hdf5UtilsTest, AnExceptionIsLoggedOnTheErrorChannel) {
    std::ofstream(Path("text.h5")) << "plain text\n";
    test::LogCapture log;
    std::lock_guard lock(hdf5::GetMutex());
    Error error;
    const H5::H5File file = hdf5::OpenFile(Path("text.h5").string(), error);
    // The exception does not leave OpenFile; the caller gets a file object without a valid id.
    EXPECT_EQ(file.getId(), H5I_INVALID_HID);
    const std::vector<std::string> lines = log.Texts(LogChannel::Error);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line is the library's own detail and is left open.
    EXPECT_EQ(lines[0].rfind("HDF5 EXCEPTION: ", 0), 0u) << lines[0];
}

TEST_F(Hdf5UtilsTest, CreateGroupTwiceFails) {
    std::lock_guard lock(hdf5::GetMutex());
    Error error;
    H5::H5File file = hdf5::CreateFile(Path("groups.h5").string(), error);
    const H5::Group group = hdf5::CreateGroup(file, "g", error);
    ASSERT_TRUE(error.IsOK());
    // the new group tracks and indexes the creation order of its links too
    const hid_t gcpl = H5Gget_create_plist(group.getId());
    unsigned flags = 0;
    H5Pget_link_creation_order(gcpl, &flags);
    H5Pclose(gcpl);
    EXPECT_EQ(flags, 3u);
    // The same Error is still OK at this point, so the message checked next can come only from
    // this second call.
    const H5::Group again = hdf5::CreateGroup(file, "g", error);
    EXPECT_STREQ(error.message, "Failed to create group");
    EXPECT_EQ(again.getId(), H5I_INVALID_HID);
}

TEST_F(Hdf5UtilsTest, AnEarlierErrorIsKeptAndNoFileIsTouched) {
    std::lock_guard lock(hdf5::GetMutex());
    // Two errors are in play: this one serves the preparation, while the other fails beforehand
    // and is handed to the calls under test.
    Error ok;
    H5::H5File file = hdf5::CreateFile(Path("kept.h5").string(), ok);
    ASSERT_TRUE(ok.IsOK());
    Error error;
    error.SetFirstError("earlier", "here", 1);
    // The parent directory does not exist, so a call that went ahead would leave "new" behind,
    // which is checked below.
    EXPECT_EQ(hdf5::CreateFile(Path("new/made.h5").string(), error).getId(), H5I_INVALID_HID);
    EXPECT_EQ(hdf5::OpenFile(Path("kept.h5").string(), error).getId(), H5I_INVALID_HID);
    const DynamicArray<char> image = ReadFileBytes(Path("kept.h5"), ok);
    ASSERT_TRUE(ok.IsOK());
    EXPECT_EQ(hdf5::OpenFileImage(image, error).getId(), H5I_INVALID_HID);
    EXPECT_EQ(hdf5::CreateGroup(file, "g", error).getId(), H5I_INVALID_HID);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_FALSE(fs::exists(Path("new")));
    EXPECT_FALSE(file.nameExists("g"));
}

TEST_F(Hdf5UtilsTest, AFileImageIsReadInPlace) {
    {
        // The scope closes the file before its bytes are read, so what HDF5 still buffers has
        // reached the disk.
        std::lock_guard lock(hdf5::GetMutex());
        Error error;
        H5::H5File file = hdf5::CreateFile(Path("image.h5").string(), error);
        hdf5::CreateGroup(file, "inside", error);
        ASSERT_TRUE(error.IsOK());
    }
    Error error;
    // Declared before the file that reads from it, so on leaving the test the file closes first
    // and the bytes outlive it.
    const DynamicArray<char> image = ReadFileBytes(Path("image.h5"), error);
    ASSERT_TRUE(error.IsOK());
    std::lock_guard lock(hdf5::GetMutex());
    const H5::H5File file = hdf5::OpenFileImage(image, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_TRUE(file.nameExists("inside"));
}

// The lock is held while the library works: a log callback reached from inside an HDF5 operation
// finds it taken by its own thread (it is recursive) and not free for another thread.
TEST_F(Hdf5UtilsTest, TheLockIsHeldAcrossTheLibraryCallsAndIsRecursive) {
    std::ofstream(Path("text.h5")) << "plain text\n";
    // Both flags start at the opposite of the expected result, so a callback that never ran could
    // not pass for success.
    bool otherThreadGotIt = true;
    bool sameThreadGotIt = false;
    int calls = 0;
    SetLogCallback([&](LogChannel, const char*, const char*, int) {
        ++calls;
        // A second thread is needed because a recursive mutex lets its owner lock it again. It is
        // joined before its flag is read.
        std::thread other([&] {
            otherThreadGotIt = hdf5::GetMutex().try_lock();
            if (otherThreadGotIt) hdf5::GetMutex().unlock();
        });
        other.join();
        sameThreadGotIt = hdf5::GetMutex().try_lock();
        if (sameThreadGotIt) hdf5::GetMutex().unlock();
    });
    Error error;
    // Called without taking the lock here, so the lock the callback meets is the one OpenFile took
    // itself. The optional allows the handle to be destroyed at a chosen point, under the lock.
    std::optional<H5::H5File> file(hdf5::OpenFile(Path("text.h5").string(), error));
    {
        std::lock_guard lock(hdf5::GetMutex());
        file.reset();
    }
    // The callback refers to local variables, so it must be removed before they go out of scope.
    SetLogCallback(nullptr);
    ASSERT_EQ(calls, 1);
    EXPECT_FALSE(otherThreadGotIt);
    EXPECT_TRUE(sameThreadGotIt);
    EXPECT_EQ(&hdf5::GetMutex(), &hdf5::GetMutex());
}

// Nested silenced scopes: the printing stays off until the outermost one ends, which brings back
// the printer that was set before it; each scope clears errno for its own call.
TEST(SilencedReports, NestedScopesRestoreThePrinterOnceTheOutermostEnds) {
    const auto printer = [] {
        H5E_auto2_t function = nullptr;
        void* data = nullptr;
        H5Eget_auto2(H5E_DEFAULT, &function, &data);
        return function;
    };
    std::lock_guard lock(hdf5::GetMutex());
    H5E_auto2_t earlier = nullptr;
    void* earlierData = nullptr;
    // The printer is library state that outlasts this test, so the one found here is put back at
    // the end.
    H5Eget_auto2(H5E_DEFAULT, &earlier, &earlierData);
    // A printer of the test's own, recognised by its address when it is restored.
    const H5E_auto2_t before = [](hid_t, void*) -> herr_t { return 0; };
    H5Eset_auto2(H5E_DEFAULT, before, nullptr);
    {
        const hdf5::SilencedReports outer;
        {
            // Set after the outer scope has begun, so the zero seen below is the work of the inner
            // one.
            errno = EIO;
            const hdf5::SilencedReports inner;
            EXPECT_EQ(errno, 0);
            EXPECT_EQ(printer(), nullptr);
        }
        EXPECT_EQ(printer(), nullptr);
    }
    EXPECT_EQ(printer(), before);
    H5Eset_auto2(H5E_DEFAULT, earlier, earlierData);
}

}  // namespace hdf5_utils_test
}  // namespace tavik
