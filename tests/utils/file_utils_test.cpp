/*
 * Exercises reading, writing and temporary paths against a real file system. The fixture gives
 * each test a scratch directory and points TMPDIR at it, so temporary names can be found and
 * counted there. The functions under test report failure through an Error passed in by the caller
 * and do nothing if it already holds one, which is why many tests use a separate Error for each
 * call. The temporary owners remove their path on destruction, so tests open inner scopes and look
 * at the directory once they close.
 */
#include <tavik_core/utils/file_utils.h>

#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tavik {
namespace file_utils_test {

namespace fs = std::filesystem;

// Compared as text with the file name stored in each error, so it has to match the path the
// library records.
constexpr const char* kSourceFile = "tavik_core/src/utils/file_utils.cpp";

// Two copies of an owner would both try to remove the same path, so ownership can only be moved.
static_assert(!std::is_copy_constructible_v<TempDirCleanup> && !std::is_copy_assignable_v<TempDirCleanup>);
static_assert(!std::is_copy_constructible_v<TempFileCleanup> && !std::is_copy_assignable_v<TempFileCleanup>);
static_assert(std::is_nothrow_move_constructible_v<TempDirCleanup> &&
              std::is_nothrow_move_assignable_v<TempFileCleanup>);

// Reads without the library, so that a fault in its reader cannot hide one in its writer. A file
// that can't be opened yields an empty string.
std::string ReadBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next line runs. Existing contents are replaced.
void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The span only points into the text, which must outlive it. A temporary string lasts until the
// end of the full call expression, which is long enough for a direct WriteFile argument. Taking
// the explicit size keeps zero bytes.
Span<const char> Bytes(const std::string& text) {
    return {text.data(), text.size()};
}

std::string ToString(const DynamicArray<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// points TMPDIR somewhere else for one scope, so temporary names land where the test looks
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const fs::path& dir) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TMPDIR")) _old = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir() {
        // A variable that was unset is removed again, not set to an empty value, since programs
        // can tell the two apart.
        if (_old) setenv("TMPDIR", _old->c_str(), 1);
        else unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> _old;
};

// every test works in a fresh directory of its own, which also serves as TMPDIR
class FileUtilsTest : public testing::Test {
protected:
    // A failed assertion in SetUp makes GoogleTest skip the test body, so no test runs with an
    // empty scratch path. TMPDIR is redirected only after the path is known.
    void SetUp() override {
        ASSERT_FALSE(_scratch.Path().empty());
        _dir = _scratch.Path();
        _tmp.emplace(_dir);
    }
    // Restores TMPDIR while the scratch directory object still exists.
    void TearDown() override { _tmp.reset(); }

    // Lists the top level only, in no particular order, so tests compare its size or emptiness.
    std::vector<fs::path> Entries() const {
        return std::vector<fs::path>(fs::directory_iterator(_dir), fs::directory_iterator());
    }

    test::ScratchDir _scratch{"file_utils_test"};
    fs::path _dir;
    std::optional<ScopedTmpDir> _tmp;
};

// The assertion on a null message leaves only this helper, and the calling test goes on. The line
// number is merely required to be positive, so edits to the library source do not break the tests.
void ExpectError(const Error& error, const char* message) {
    ASSERT_NE(error.message, nullptr) << "expected \"" << message << "\"";
    EXPECT_STREQ(error.message, message);
    EXPECT_STREQ(error.file, kSourceFile);
    EXPECT_GT(error.line, 0);
}

TEST_F(FileUtilsTest, WriteThenReadRoundTrips) {
    std::string allBytes;
    // Covers every byte value, including zero. The text case adds a carriage return, which a
    // translating stream mode could alter on some platforms.
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    const std::string text = "line one\nline two\r\n\ttabbed";
    const fs::path binaryPath = _dir / "all.bin";
    const fs::path textPath = _dir / "text.txt";

    Error error;
    WriteFile(binaryPath, Bytes(allBytes), error);
    WriteFile(textPath, Bytes(text), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(ReadBack(binaryPath), allBytes);

    EXPECT_EQ(ToString(ReadFileBytes(binaryPath, error)), allBytes);
    EXPECT_EQ(ReadFileString(textPath, error), text);
    EXPECT_EQ(ToString(ReadFileBytes(textPath, error)), text);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST_F(FileUtilsTest, ReadReplacesPreviousContents) {
    Put(_dir / "short.txt", "ab");
    Error error;
    std::string text = "much longer previous contents";
    // Starts with 40 elements, so reading a two-byte file has to shrink the array as well as fill
    // it.
    DynamicArray<char> bytes(40);
    ReadFile(_dir / "short.txt", text, error);
    ReadFile(_dir / "short.txt", bytes, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(ToString(bytes), "ab");
}

TEST_F(FileUtilsTest, EmptyFileReadsAsEmpty) {
    Put(_dir / "empty", "");
    Error error;
    std::string text = "stale";
    DynamicArray<char> bytes(3);
    ReadFile(_dir / "empty", text, error);
    ReadFile(_dir / "empty", bytes, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(text, "");
    EXPECT_EQ(bytes.size(), 0u);
}

TEST_F(FileUtilsTest, ZeroByteIsFineAsBytesButNotAsText) {
    // The explicit length of 5 keeps the bytes after the zero, where a plain literal would end at
    // "ab".
    const std::string withZero("ab\0cd", 5);
    Put(_dir / "zero", withZero);

    Error bytesError;
    EXPECT_EQ(ToString(ReadFileBytes(_dir / "zero", bytesError)), withZero);
    EXPECT_TRUE(bytesError.IsOK());

    Error textError;
    std::string text = "untouched";
    ReadFile(_dir / "zero", text, textError);
    ExpectError(textError, "Attempting to read a file as if it were text. Early zero byte found.");
    // This failure comes after the file was opened, and it leaves the output empty instead of
    // keeping its former value.
    EXPECT_EQ(text, "");
}

TEST_F(FileUtilsTest, FailedOpenLeavesOutputsAsTheyWere) {
    Put(_dir / "file", "x");
    fs::create_directory(_dir / "dir");
    struct Case {
        fs::path path;
        const char* message;
    };
    // The first four rows give an empty path or a name that can't exist, and the last two a path
    // that is present but unreadable or can't be looked up. Each message must be the same for all
    // three ways of reading.
    const Case cases[] = {
        {fs::path(), "Empty file path"},
        {_dir / "missing.txt", "File not found"},
        {_dir / "missing_dir" / "a.txt", "File not found"},
        {_dir / "file" / "below_a_file.txt", "File not found"},
        // a directory opens as a stream but is no file to read
        {_dir / "dir", "Failed to open file for reading"},
        // the status query itself fails: the name is too long to look up
        {_dir / std::string(300, 'n'), "Failed to open file for reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Error textError;
        std::string text = "untouched";
        ReadFile(c.path, text, textError);
        ExpectError(textError, c.message);
        EXPECT_EQ(text, "untouched");

        // A new Error is needed here, because the one filled above would turn this read into a
        // no-op.
        Error bytesError;
        DynamicArray<char> bytes(2, GetDefaultAllocator());
        bytes[0] = 'o';
        bytes[1] = 'k';
        ReadFile(c.path, bytes, bytesError);
        ExpectError(bytesError, c.message);
        EXPECT_EQ(ToString(bytes), "ok");

        Error stringError;
        EXPECT_EQ(ReadFileString(c.path, stringError), "");
        ExpectError(stringError, c.message);
    }
}

TEST_F(FileUtilsTest, ErrorAlreadyRecordedDoesNoWork) {
    Put(_dir / "file", "contents");
    const fs::path newDir = _dir / "new";
    // Builds a record that already carries a failure, with a file and line the library would not
    // produce itself.
    auto earlier = [] {
        Error error;
        error.SetFirstError("earlier", "elsewhere.cpp", 7);
        return error;
    };

    Error error = earlier();
    std::string text = "untouched";
    DynamicArray<char> bytes(1, GetDefaultAllocator());
    bytes[0] = 'u';
    ReadFile(_dir / "file", text, error);
    ReadFile(_dir / "file", bytes, error);
    EXPECT_EQ(ReadFileString(_dir / "file", error), "");
    EXPECT_EQ(ReadFileBytes(_dir / "file", error).size(), 0u);
    // An empty path has its own message, so keeping "earlier" shows that the recorded error is
    // looked at before the path is judged.
    ReadFile(fs::path(), text, error);
    WriteFile(newDir / "out.txt", Bytes("data"), error);
    WriteFile(_dir / "file", Bytes("overwritten"), error);
    WriteFile(fs::path(), Bytes("data"), error);
    const TempDirCleanup dir = CreateTempDirectory("label", error);
    const TempFileCleanup file = CreateTempFile("label", ".txt", error);
    // Both arguments are invalid here, and still no new message may replace the earlier one.
    const TempFileCleanup badFile = CreateTempFile("", "txt", error);

    EXPECT_STREQ(error.message, "earlier");
    EXPECT_STREQ(error.file, "elsewhere.cpp");
    EXPECT_EQ(error.line, 7);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(ToString(bytes), "u");
    // The skipped write must not even have created the parent directory.
    EXPECT_FALSE(fs::exists(newDir));
    EXPECT_EQ(ReadBack(_dir / "file"), "contents");
    EXPECT_TRUE(dir.GetPath().empty() && !dir.OwnsPath());
    EXPECT_TRUE(file.GetPath().empty() && !file.OwnsPath());
    EXPECT_TRUE(badFile.GetPath().empty() && !badFile.OwnsPath());
    // nothing new in the temporary directory but the one file put there above
    EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(FileUtilsTest, WriteCreatesMissingParentsAndTruncates) {
    const fs::path deep = _dir / "a" / "b" / "out.bin";
    Error error;
    WriteFile(deep, Bytes("first, longer contents"), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(fs::is_directory(_dir / "a" / "b"));
    EXPECT_EQ(ReadBack(deep), "first, longer contents");

    WriteFile(deep, Bytes("second"), error);
    EXPECT_EQ(ReadBack(deep), "second");

    // An empty span still opens and truncates the file, going from 6 bytes to 0, and does not
    // remove it.
    WriteFile(deep, Span<const char>(), error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_TRUE(fs::exists(deep));
    EXPECT_EQ(fs::file_size(deep), 0u);
}

TEST_F(FileUtilsTest, WriteFailuresAreReported) {
    Put(_dir / "file", "keep");
    fs::create_directory(_dir / "dir");
    const std::string small = "fits the stream buffer";
    // One mebibyte is meant to exceed the stream buffer, so the device refuses it during the
    // write. The small text stays buffered and is refused only at the flush, which gives the other
    // message.
    const std::string large(1 << 20, 'x');
    struct Case {
        fs::path path;
        const std::string* data;
        const char* message;
    };
    // In the second row the parent exists but is a file, so creating directories is not what fails
    // and the open reports it. In the third row a directory would have to be made below a file, so
    // the failure comes one step earlier.
    const Case cases[] = {
        {fs::path(), &small, "Empty file path"},
        {_dir / "file" / "out.txt", &small, "Failed to open file for writing"},
        {_dir / "file" / "sub" / "out.txt", &small, "Output directory does not exist and could not be created"},
        {_dir / "dir", &small, "Failed to open file for writing"},
        // a full device takes the open and fails when the bytes reach it
        {"/dev/full", &small, "Failed to flush data to file."},
        {"/dev/full", &large, "Failed to write data to file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        Error error;
        WriteFile(c.path, Bytes(*c.data), error);
        ExpectError(error, c.message);
    }
    // Failed writes must leave the file that stood in the way unchanged.
    EXPECT_EQ(ReadBack(_dir / "file"), "keep");
    EXPECT_TRUE(fs::is_directory(_dir / "dir"));
}

TEST_F(FileUtilsTest, ReadFileBytesUsesTheGivenAllocator) {
    Put(_dir / "f", "abc");
    // Forwards to the default allocator and counts requests. Equality is by identity, so memory
    // from one instance counts as belonging to that instance alone.
    struct Counting final : Allocator {
        void* do_allocate(size_t bytes, size_t alignment) override {
            ++allocations;
            return GetDefaultAllocator()->do_allocate(bytes, alignment);
        }
        void do_deallocate(void* block, size_t bytes, size_t alignment) override {
            GetDefaultAllocator()->do_deallocate(block, bytes, alignment);
        }
        bool do_is_equal(const Allocator& other) const override { return this == &other; }
        int allocations = 0;
    } allocator;
    Error error;
    const DynamicArray<char> bytes = ReadFileBytes(_dir / "f", &allocator, error);
    EXPECT_EQ(bytes.get_allocator(), &allocator);
    // Only some use of the allocator is required, which leaves the number of allocations open.
    EXPECT_GT(allocator.allocations, 0);
    EXPECT_EQ(ToString(bytes), "abc");
    EXPECT_EQ(ReadFileBytes(_dir / "f", error).get_allocator(), GetDefaultAllocator());
}

// "tavik_<label>_", 16 hexadecimal digits of time, the attempt "00", then the suffix
bool IsFirstAttemptName(const std::string& name, const std::string& label, const std::string& suffix) {
    const std::string prefix = "tavik_" + label + "_";
    // For the label "mesh" and suffix ".obj" the prefix has 11 characters, so the whole name must
    // have 11 + 18 + 4 = 33. Checking the length first keeps the later offsets within the name.
    if (name.size() != prefix.size() + 18 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(prefix.size() + 18, suffix.size(), suffix) != 0)
        return false;
    const std::string stamp = name.substr(prefix.size(), 18);
    // Accepts lowercase digits only. The final "00" holds when the first name tried was free.
    return stamp.find_first_not_of("0123456789abcdef") == std::string::npos && stamp.ends_with("00");
}

mode_t Permissions(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type bits and keeps the nine permission bits.
    return st.st_mode & 0777;
}

mode_t CurrentUmask() {
    // The mask can only be read by setting it, so it is 0 for a moment and then put back. It
    // belongs to the whole process, so no other thread should create files in between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(FileUtilsTest, TempDirectoryIsMadeAndRemovedWithItsContents) {
    Error error;
    fs::path path;
    {
        const TempDirCleanup dir = CreateTempDirectory("actor_clone", error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        path = dir.GetPath();
        EXPECT_TRUE(dir.OwnsPath());
        EXPECT_EQ(path.parent_path(), _dir);
        EXPECT_TRUE(IsFirstAttemptName(path.filename().string(), "actor_clone", "")) << path;
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
        // The process mask still applies: 022 leaves 0755, while 077 leaves 0700.
        EXPECT_EQ(Permissions(path), 0755 & ~CurrentUmask());

        // Nested contents make sure the removal is recursive, since a plain directory removal
        // fails when entries remain.
        WriteFile(path / "nested" / "deeper" / "x.bin", Bytes("x"), error);
        WriteFile(path / "top.txt", Bytes("y"), error);
        ASSERT_TRUE(error.IsOK());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Entries().empty());
}

// true when some descriptor of this process is open on `path`
bool IsOpenHere(const fs::path& path) {
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Entries in this Linux directory are links to the open files. A link that can't be read
        // gives an empty path and does not match. The comparison is between path texts, so the
        // argument should be absolute and free of symbolic links.
        if (fs::read_symlink(fd.path(), ec) == path) return true;
    }
    return false;
}

TEST_F(FileUtilsTest, TempFileIsMadeEmptyClosedAndRemoved) {
    // No extension and a lone period are both accepted, and the name must end in exactly what was
    // given.
    for (const char* extension : {"", ".obj", "."}) {
        SCOPED_TRACE(extension);
        Error error;
        fs::path path;
        {
            const TempFileCleanup file = CreateTempFile("mesh", extension, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            path = file.GetPath();
            EXPECT_TRUE(file.OwnsPath());
            EXPECT_EQ(path.parent_path(), _dir);
            EXPECT_TRUE(IsFirstAttemptName(path.filename().string(), "mesh", extension)) << path;
            EXPECT_TRUE(fs::is_regular_file(path));
            EXPECT_EQ(fs::file_size(path), 0u);
            EXPECT_EQ(Permissions(path), 0644 & ~CurrentUmask());
            // The file is created and closed again, so a caller can open it by name without a
            // second descriptor being held.
            EXPECT_FALSE(IsOpenHere(path));
        }
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, TempNamesAreUnique) {
    Error error;
    std::vector<TempFileCleanup> files;
    std::vector<TempDirCleanup> dirs;
    // All owners stay alive in the vectors, so 50 rounds must leave 100 entries at once. When a
    // vector grows it moves its owners, and the ones moved from must not delete anything.
    for (int i = 0; i < 50; ++i) {
        files.push_back(CreateTempFile("same", ".txt", error));
        dirs.push_back(CreateTempDirectory("same", error));
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Entries().size(), 100u);
    files.clear();
    dirs.clear();
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, BadTempRequestsGiveEmptyOwners) {
    // At 300 characters the label is longer than the 255 bytes that common file systems allow for
    // one name. It has to outlive the table, whose rows only view it.
    const std::string longLabel(300, 'n');
    struct Case {
        bool directory;
        std::string_view label;
        std::string_view extension;
        const char* message;
    };
    // In the third row both arguments are bad and the label's message is expected, so the label is
    // checked before the extension.
    const Case cases[] = {
        {true, "", "",
         "Temp directory label is empty. Please provide a descriptive string to include in the directory name."},
        {false, "", "", "Temp file label is empty. Please provide a descriptive string to include in the file name."},
        {false, "", "obj", "Temp file label is empty. Please provide a descriptive string to include in the file name."},
        {false, "mesh", "obj", "File extension should start with a period, or be empty."},
        // a label that is no single name cannot be made in the temporary directory
        {true, "no/such", "", "Failed to create a unique temp directory"},
        {false, "no/such", ".txt", "Failed to create a unique temp file"},
        {true, longLabel, "", "Failed to create a unique temp directory"},
        {false, longLabel, "", "Failed to create a unique temp file"},
    };
    for (const Case& c : cases) {
        // The label is cut to 20 characters to keep the trace readable.
        SCOPED_TRACE(std::string(c.label.substr(0, 20)) + " " + std::string(c.extension));
        Error error;
        fs::path path;
        // Starts as true so that the later check passes only if the owner itself reported false.
        bool owns = true;
        if (c.directory) {
            const TempDirCleanup dir = CreateTempDirectory(c.label, error);
            path = dir.GetPath();
            owns = dir.OwnsPath();
        } else {
            const TempFileCleanup file = CreateTempFile(c.label, c.extension, error);
            path = file.GetPath();
            owns = file.OwnsPath();
        }
        ExpectError(error, c.message);
        EXPECT_TRUE(path.empty());
        EXPECT_FALSE(owns);
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileUtilsTest, UnusableTempDirectoryIsAnErrorNotAThrow) {
    // Overrides the fixture's TMPDIR for this test and puts that value back when it ends.
    const ScopedTmpDir missing(_dir / "missing");
    // Two records are needed, because a failure in the first request would stop the second from
    // being tried.
    Error dirError;
    Error fileError;
    EXPECT_TRUE(CreateTempDirectory("label", dirError).GetPath().empty());
    EXPECT_TRUE(CreateTempFile("label", ".txt", fileError).GetPath().empty());
    ExpectError(dirError, "Failed to create a unique temp directory");
    ExpectError(fileError, "Failed to create a unique temp file");
    // A missing temporary directory is reported and not created.
    EXPECT_FALSE(fs::exists(_dir / "missing"));
}

TEST_F(FileUtilsTest, MovedFromOwnerRemovesNothing) {
    Error error;
    TempDirCleanup first = CreateTempDirectory("move", error);
    const fs::path path = first.GetPath();
    {
        const TempDirCleanup second(std::move(first));
        // Reading a moved-from owner is intended here: it must be empty and own nothing.
        EXPECT_TRUE(first.GetPath().empty());
        EXPECT_FALSE(first.OwnsPath());
        EXPECT_EQ(second.GetPath(), path);
        EXPECT_TRUE(second.OwnsPath());
        {
            // a moved-from owner dying early leaves the directory in place
            TempDirCleanup gone(std::move(first));
        }
        // The directory survives until second goes out of scope.
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileUtilsTest, MoveAssignmentRemovesTheOldPathOnce) {
    Error error;
    TempFileCleanup target = CreateTempFile("old", ".txt", error);
    TempFileCleanup source = CreateTempFile("new", ".txt", error);
    const fs::path oldPath = target.GetPath();
    const fs::path newPath = source.GetPath();
    ASSERT_TRUE(error.IsOK());

    // The target gives up its former file during the assignment, then takes over the path and the
    // duty to remove it.
    target = std::move(source);
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(fs::exists(newPath));
    EXPECT_EQ(target.GetPath(), newPath);
    EXPECT_TRUE(source.GetPath().empty());
    EXPECT_FALSE(source.OwnsPath());

    // self-assignment keeps the file
    TempFileCleanup& alias = target;
    // The reference makes this a move onto itself. Removing the old path without checking for that
    // would delete the file still owned.
    target = std::move(alias);
    EXPECT_TRUE(target.OwnsPath());
    EXPECT_TRUE(fs::exists(newPath));

    // a file put where the old name was is not removed a second time
    Put(oldPath, "someone else's");
    // Assigning an empty owner is a way to remove the file early, before the variable's scope
    // ends.
    target = TempFileCleanup();
    EXPECT_FALSE(fs::exists(newPath));
    // The source lost its path in the move above, so this must remove nothing.
    source = TempFileCleanup();
    EXPECT_EQ(ReadBack(oldPath), "someone else's");
}

// An owner built from a path takes charge of it only if it exists and is of the matching kind, a
// directory or a regular file. The path is kept for GetPath in either case, so OwnsPath is what
// tells whether destruction will remove it.
TEST_F(FileUtilsTest, OwnersTakeOnlyTheirOwnKindOfPath) {
    Put(_dir / "file", "x");
    fs::create_directory(_dir / "dir");
    struct Case {
        fs::path path;
        bool directoryOwner;  // else a file owner
    };
    // Both kinds are tried on empty, missing and overlong paths, and each is also tried on the
    // other's kind.
    const Case cases[] = {
        {fs::path(), true},         {fs::path(), false},
        {_dir / "missing", true},   {_dir / "missing", false},
        {_dir / "file", true},      {_dir / "dir", false},
        {_dir / std::string(300, 'n'), true}, {_dir / std::string(300, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.directoryOwner ? " directory" : " file"));
        bool owns = true;
        if (c.directoryOwner) {
            const TempDirCleanup owner(c.path);
            EXPECT_EQ(owner.GetPath(), c.path);
            owns = owner.OwnsPath();
        } else {
            const TempFileCleanup owner(c.path);
            EXPECT_EQ(owner.GetPath(), c.path);
            owns = owner.OwnsPath();
        }
        EXPECT_FALSE(owns);
        // Checked after the owner is destroyed, so a wrong removal shows up in the very case that
        // caused it.
        EXPECT_EQ(ReadBack(_dir / "file"), "x");
        EXPECT_TRUE(fs::is_directory(_dir / "dir"));
    }

    const TempDirCleanup empty;
    EXPECT_TRUE(empty.GetPath().empty());
    EXPECT_FALSE(empty.OwnsPath());
    {
        // With matching kinds both owners take charge, and leaving the scope empties the scratch
        // directory.
        const TempFileCleanup file(_dir / "file");
        const TempDirCleanup dir(_dir / "dir");
        EXPECT_TRUE(file.OwnsPath());
        EXPECT_TRUE(dir.OwnsPath());
    }
    EXPECT_TRUE(Entries().empty());
}

}  // namespace file_utils_test
}  // namespace tavik
