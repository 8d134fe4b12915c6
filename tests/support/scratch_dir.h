#pragma once
// A fresh scratch folder for one test, unique to the process (made by mkdtemp), so that two runs of
// the tests at once, from any working folder, never share a file; removed with what it holds when
// the object goes.
#include <filesystem>
#include <string>

namespace tavik::test {

class ScratchDir {
public:
    // Under the system's temporary folder, named `<prefix>_XXXXXX`; a failed check when none can be made.
    explicit ScratchDir(const std::string& prefix = "tavik_test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return _path; }
    // The path of `name` inside the folder (nothing is created).
    std::string File(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

}  // namespace tavik::test
