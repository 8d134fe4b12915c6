#pragma once
// A folder of scene-description files for one test, removed at its end: the descriptions the
// test writes, a unit box as an OBJ file and one-tetrahedron model files, free and with a
// constrained node.
#include <tavik/error.h>
#include <tavik_core/utils/file_utils.h>

#include <support/model_samples.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavik::test {

class PrefabFolder {
public:
    PrefabFolder() {
        Error error;
        _folder = CreateTempDirectory("prefab", error);
        EXPECT_TRUE(error.IsOK());
        std::string obj;
        for (int c = 0; c < 8; ++c)
            obj += std::string("v ") + ((c & 1) ? "0.5" : "-0.5") + ((c & 2) ? " 0.5" : " -0.5") +
                   ((c & 4) ? " 0.5\n" : " -0.5\n");
        obj += "f 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\nf 5 6 8\n"
               "f 5 8 7\n";
        Write("box.obj", obj);
        ModelData tet;
        tet.mesh = OneTetrahedron();
        Write("tet.json", ModelJson(tet));
        // the same with a constrained node, as a soft-skinned body needs
        tet.constrainedNodes.emplace().push_back(0);
        Write("held_tet.json", ModelJson(tet));
    }

    // The folder, without a trailing slash.
    std::string Dir() const { return _folder.GetPath().string(); }
    std::string Path(std::string_view name) const { return (_folder.GetPath() / name).string(); }
    // Writes `text` to the file `name` of the folder (sub-folders made), replacing it.
    void Write(std::string_view name, std::string_view text) const {
        const std::filesystem::path path = _folder.GetPath() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

private:
    TempDirCleanup _folder;
};

inline std::string ErrorText(const Error& error) { return error.IsOK() ? "" : error.message; }

}  // namespace tavik::test
