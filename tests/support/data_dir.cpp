/*
 * Resolves the fixture folder once per process from the running executable's path, so the working
 * directory does not matter.
 */
#include "support/data_dir.h"

#include <filesystem>

namespace tavik::test {

const std::string& DataDir() {
    // The lambda runs on the first call only, and later calls return a reference to the same
    // string.
    static const std::string dir = [] {
        // On Linux this link names the running executable; read_symlink throws if it cannot be
        // read, and the next call then tries again.
        const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe");
        // The macro is a path relative to the binary's folder. lexically_normal folds its ".."
        // steps by text alone, without looking at the file system.
        return (binary.parent_path() / TAVIK_TEST_DATA_FROM_BINARY).lexically_normal().string();
    }();
    return dir;
}

}  // namespace tavik::test
