#pragma once
// Whole-file reading and writing, and temporary files and directories that remove themselves.
// Every operation reports its failure in `Error` (first error wins); one entered with an error
// already recorded does no work and touches no file.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik {

enum class TempPathKind { Directory, File };

// Sole owner of one temporary directory or regular file, removed when the owner dies.
// Move-only: a moved-from owner holds no path and removes nothing.
template <TempPathKind kind>
class TempPathCleanup {
public:
    // Owns nothing.
    TempPathCleanup() = default;
    // Takes over `path`; owns it only when it names an existing directory (resp. regular file).
    explicit TempPathCleanup(std::filesystem::path path);
    TempPathCleanup(TempPathCleanup&& other) noexcept;
    // Removes what this owner held, then takes over the other's path.
    TempPathCleanup& operator=(TempPathCleanup&& other) noexcept;
    TempPathCleanup(const TempPathCleanup&) = delete;
    TempPathCleanup& operator=(const TempPathCleanup&) = delete;
    ~TempPathCleanup();

    // The path given at construction (empty when default-made or moved from).
    const std::filesystem::path& GetPath() const { return _path; }
    // Whether the destructor will remove the path.
    bool OwnsPath() const { return _ownsPath; }

private:
    void Remove() noexcept;

    std::filesystem::path _path;
    bool _ownsPath = false;
};

using TempDirCleanup = TempPathCleanup<TempPathKind::Directory>;
using TempFileCleanup = TempPathCleanup<TempPathKind::File>;

extern template class TempPathCleanup<TempPathKind::Directory>;
extern template class TempPathCleanup<TempPathKind::File>;

// Replaces `out` with the whole file as text. A file holding a zero byte is refused (`out`
// left empty); a failed open leaves `out` as it was, a failed read empties it.
void ReadFile(const std::filesystem::path& path, std::string& out, Error& error);
// Replaces `out` with the whole file's bytes; same failure rules, without the zero-byte test.
void ReadFile(const std::filesystem::path& path, DynamicArray<char>& out, Error& error);
// The whole file as text; empty on failure.
std::string ReadFileString(const std::filesystem::path& path, Error& error);
// The whole file's bytes on `allocator` (not null); empty on failure.
DynamicArray<char> ReadFileBytes(const std::filesystem::path& path, Allocator* allocator, Error& error);
// The same on the default allocator.
DynamicArray<char> ReadFileBytes(const std::filesystem::path& path, Error& error);

// Replaces the file's contents with `data`, creating missing parent directories.
void WriteFile(const std::filesystem::path& path, Span<const char> data, Error& error);

// Refuses a path (or a part of one) that holds a zero byte: the system reads a path only up to its
// first zero byte, so the call would act on another file. `what` names the argument ("path",
// "basePath", ...). True when the path is free of zero bytes and `error` was clear.
bool CheckNoNulInPath(std::string_view path, const char* what, Error& error);

// A new, empty directory "tavik_<label>_<time><attempt>" in the system's temporary directory;
// an empty owner on failure. `label` must not be empty.
TempDirCleanup CreateTempDirectory(std::string_view label, Error& error);
// A new, empty file "tavik_<label>_<time><attempt><extension>" there, no descriptor left open;
// `extension` is empty or starts with ".".
TempFileCleanup CreateTempFile(std::string_view label, std::string_view extension, Error& error);

}  // namespace tavik
