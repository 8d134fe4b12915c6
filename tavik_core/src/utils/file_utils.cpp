/*
 * Whole-file reads and writes, plus temporary files and directories that are removed when their
 * owner goes away. Failures go into an Error argument, and a call that receives one already set
 * does no file work. The read functions share one open step that also finds the size; writing
 * creates missing parent directories when needed. The CreateTemp functions reserve a fresh name on
 * disk and hand it to a move-only TempPathCleanup, which deletes it on destruction.
 */
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <utility>

namespace tavik {
namespace fs = std::filesystem;

namespace {

// names tried per temporary file or directory before giving up
constexpr int kMaxTempAttempts = 100;

// An open stream at its start and the byte count found on opening. On failure the size stays 0 and
// the error is set.
struct FileForReading {
    std::ifstream stream;
    size_t size = 0;
};

FileForReading OpenFileForReading(const fs::path& path, Error& error) {
    FileForReading file;
    if (path.empty()) error.SetFirstError("Empty file path", __FILE__, __LINE__);
    CheckNoNulInPath(path.native(), "path", error);
    if (!error.IsOK()) return file;
    // `ate` starts at the end, so tellg yields the size; seekg then rewinds for reading.
    file.stream.open(path, std::ios::in | std::ios::binary | std::ios::ate);
    std::error_code ec;
    if (file.stream.is_open()) {
        const std::streamoff end = file.stream.tellg();
        // a directory opens as well, with a meaningless end position: there is nothing to read
        if (end >= 0 && !fs::is_directory(path, ec)) {
            file.size = static_cast<size_t>(end);
            file.stream.seekg(0);
            return file;
        }
        file.stream.close();
        error.SetFirstError("Failed to open file for reading", __FILE__, __LINE__);
        return file;
    }
    // the status query may itself fail (a name too long, a search permission denied): the
    // path is then not known to be absent
    if (fs::status(path, ec).type() == fs::file_type::not_found) {
        error.SetFirstError("File not found", __FILE__, __LINE__);
    } else {
        error.SetFirstError("Failed to open file for reading", __FILE__, __LINE__);
    }
    return file;
}

// Asks for exactly the size found on opening. If the file has shrunk since, the short read sets
// the fail bit and this returns false.
bool ReadAll(FileForReading& file, char* out) {
    file.stream.read(out, static_cast<std::streamsize>(file.size));
    return !file.stream.fail();
}

std::ofstream OpenFileForWriting(const fs::path& path, Error& error) {
    std::ofstream stream;
    if (path.empty()) error.SetFirstError("Empty file path", __FILE__, __LINE__);
    CheckNoNulInPath(path.native(), "path", error);
    if (!error.IsOK()) return stream;
    constexpr std::ios::openmode mode = std::ios::out | std::ios::binary | std::ios::trunc;
    // The plain open comes first, so directories are created only after it has failed. An existing
    // file is truncated here.
    stream.open(path, mode);
    if (stream.is_open()) return stream;
    const fs::path parent = path.parent_path();
    if (parent.empty()) {
        error.SetFirstError("Failed to open file for writing", __FILE__, __LINE__);
        return stream;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::error_code existsEc;
    // A creation error counts only if the directory is still absent; another process may have made
    // it in the meantime.
    if (ec && !fs::exists(parent, existsEc)) {
        error.SetFirstError("Output directory does not exist and could not be created", __FILE__, __LINE__);
        return stream;
    }
    stream.open(path, mode);
    if (!stream.is_open()) error.SetFirstError("Failed to open file for writing", __FILE__, __LINE__);
    return stream;
}

// the clock and the attempt number only make a clash unlikely; the exclusive create decides
std::string MakeTempName(std::string_view label, int attempt, std::string_view suffix) {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    const std::string labelText(label);
    const std::string suffixText(suffix);
    // Label "mesh", attempt 3 and suffix ".bin" give tavik_mesh_, sixteen hex digits of time, then
    // 03.bin.
    return Format("tavik_%s_%016lx%02x%s", labelText.c_str(), static_cast<unsigned long>(nanoseconds),
                  static_cast<unsigned>(attempt), suffixText.c_str());
}

// true when anything, a dangling link included, already has this name
bool PathIsTaken(const fs::path& path) {
    std::error_code ec;
    // A failed status query counts as not taken, which leaves the decision to the exclusive
    // create.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

template <TempPathKind kind>
TempPathCleanup<kind>::TempPathCleanup(fs::path path) : _path(std::move(path)) {
    std::error_code ec;
    const fs::file_status status = _path.empty() ? fs::file_status() : fs::status(_path, ec);
    // Ownership is taken only if the path exists and is of the matching kind. Otherwise the path
    // is kept but never deleted.
    _ownsPath = kind == TempPathKind::Directory ? fs::is_directory(status) : fs::is_regular_file(status);
}

template <TempPathKind kind>
TempPathCleanup<kind>::TempPathCleanup(TempPathCleanup&& other) noexcept
    : _path(std::move(other._path)), _ownsPath(std::exchange(other._ownsPath, false)) {
    // A moved-from path has an unspecified value, so it is cleared explicitly.
    other._path.clear();
}

template <TempPathKind kind>
TempPathCleanup<kind>& TempPathCleanup<kind>::operator=(TempPathCleanup&& other) noexcept {
    if (this != &other) {
        // The path held so far is deleted before the new one is adopted. Without the
        // self-assignment test, that would delete the object's own path.
        Remove();
        _path = std::move(other._path);
        _ownsPath = std::exchange(other._ownsPath, false);
        other._path.clear();
    }
    return *this;
}

template <TempPathKind kind>
TempPathCleanup<kind>::~TempPathCleanup() {
    Remove();
}

template <TempPathKind kind>
void TempPathCleanup<kind>::Remove() noexcept {
    if (_ownsPath) {
        TAVIK_CHECK(!_path.empty());
        // removal failures are silent: the owner is going away either way
        std::error_code ec;
        if constexpr (kind == TempPathKind::Directory) {
            // remove_all can still throw on failed allocation despite the error code, and an
            // exception leaving this noexcept function would end the program.
            try {
                fs::remove_all(_path, ec);
            } catch (...) {
            }
        } else {
            fs::remove(_path, ec);
        }
    }
    // Dropping ownership makes a second call do nothing.
    _ownsPath = false;
    _path.clear();
}

template class TempPathCleanup<TempPathKind::Directory>;
template class TempPathCleanup<TempPathKind::File>;

// Text version. `out` keeps its old content if the file cannot be opened, and is emptied if the
// read fails or a zero byte turns up.
void ReadFile(const fs::path& path, std::string& out, Error& error) {
    FileForReading file = OpenFileForReading(path, error);
    if (!error.IsOK()) return;
    out.resize(file.size);
    if (!ReadAll(file, out.data())) {
        error.SetFirstError("Failed to read file into memory", __FILE__, __LINE__);
        out.clear();
        return;
    }
    if (out.find('\0') != std::string::npos) {
        error.SetFirstError("Attempting to read a file as if it were text. Early zero byte found.", __FILE__,
                            __LINE__);
        out.clear();
    }
}

// Binary version: zero bytes are accepted, and a failed read leaves `out` empty.
void ReadFile(const fs::path& path, DynamicArray<char>& out, Error& error) {
    FileForReading file = OpenFileForReading(path, error);
    if (!error.IsOK()) return;
    out.resize(file.size);
    if (!ReadAll(file, out.data())) {
        error.SetFirstError("Failed to read file into memory", __FILE__, __LINE__);
        out.resize(0);
    }
}

std::string ReadFileString(const fs::path& path, Error& error) {
    std::string text;
    ReadFile(path, text, error);
    return text;
}

// The array is built on the caller's allocator before reading, so the contents go straight into
// that memory.
DynamicArray<char> ReadFileBytes(const fs::path& path, Allocator* allocator, Error& error) {
    DynamicArray<char> bytes(allocator);
    ReadFile(path, bytes, error);
    return bytes;
}

DynamicArray<char> ReadFileBytes(const fs::path& path, Error& error) {
    return ReadFileBytes(path, GetDefaultAllocator(), error);
}

// System calls take C strings, so a path "a\0b" would silently refer to "a". Returns false also
// when the error was already set.
bool CheckNoNulInPath(std::string_view path, const char* what, Error& error) {
    if (!error.IsOK()) return false;
    const size_t nul = path.find('\0');
    if (nul == std::string_view::npos) return true;
    std::string shown;
    // Quotes at most the first 256 bytes, with each NUL shown as \0. The reported offset still
    // counts from the start of the full path.
    for (const char c : path.substr(0, 256)) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    error.SetFirstError(Format("The %s \"%s\" holds a NUL byte at offset %zu; a path must not contain NUL bytes.",
                               what, shown.c_str(), nul),
                        __FILE__, __LINE__);
    return false;
}

void WriteFile(const fs::path& path, Span<const char> data, Error& error) {
    if (path.empty()) error.SetFirstError("Empty file path", __FILE__, __LINE__);
    CheckNoNulInPath(path.native(), "path", error);
    if (!error.IsOK()) return;
    std::ofstream stream = OpenFileForWriting(path, error);
    if (!error.IsOK()) return;
    stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (stream.fail()) {
        error.SetFirstError("Failed to write data to file.", __FILE__, __LINE__);
        return;
    }
    // Writes are buffered, so a full disk may show up only at the flush or close; each step is
    // therefore checked. After a failure a partial file can remain.
    stream.flush();
    if (stream.fail()) {
        error.SetFirstError("Failed to flush data to file.", __FILE__, __LINE__);
        return;
    }
    stream.close();
    if (stream.fail()) error.SetFirstError("Failed to close file after writing.", __FILE__, __LINE__);
}

// Returns an owner of the new directory, or an empty one with the error set.
TempDirCleanup CreateTempDirectory(std::string_view label, Error& error) {
    if (label.empty()) {
        error.SetFirstError(
            "Temp directory label is empty. Please provide a descriptive string to include in the directory name.",
            __FILE__, __LINE__);
    }
    if (!error.IsOK()) return {};
    std::error_code ec;
    const fs::path tempDir = fs::temp_directory_path(ec);
    if (!ec) {
        for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
            // The clock is read anew for each attempt, so the time part can change along with the
            // attempt number.
            fs::path path = tempDir / MakeTempName(label, attempt, {});
            if (PathIsTaken(path)) continue;
            // mkdir fails when the name was taken meanwhile
            if (::mkdir(path.c_str(), 0755) == 0) return TempDirCleanup(std::move(path));
        }
    }
    error.SetFirstError("Failed to create a unique temp directory", __FILE__, __LINE__);
    return {};
}

TempFileCleanup CreateTempFile(std::string_view label, std::string_view extension, Error& error) {
    if (label.empty()) {
        error.SetFirstError(
            "Temp file label is empty. Please provide a descriptive string to include in the file name.", __FILE__,
            __LINE__);
    }
    if (!extension.empty() && extension.front() != '.') {
        error.SetFirstError("File extension should start with a period, or be empty.", __FILE__, __LINE__);
    }
    if (!error.IsOK()) return {};
    std::error_code ec;
    const fs::path tempDir = fs::temp_directory_path(ec);
    if (!ec) {
        for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
            fs::path path = tempDir / MakeTempName(label, attempt, extension);
            if (PathIsTaken(path)) continue;
            // O_EXCL makes the open fail if the name exists, so success proves this call created
            // the file. The descriptor is closed at once: the empty file only reserves the name,
            // and the caller opens it by path.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            ::close(fd);
            return TempFileCleanup(std::move(path));
        }
    }
    error.SetFirstError("Failed to create a unique temp file", __FILE__, __LINE__);
    return {};
}

}  // namespace tavik
