#pragma once
// The unit cube the scene benches load their boxes from, scaled at loading.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// `name` in the temporary folder, prefixed with the process id: two runs at once on one machine
// must not read or remove each other's files.
inline std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + name)).string();
}

// A closed box of side 1 around the origin as an OBJ file named `name` in the temporary folder,
// every face wound outwards; returns its path (the caller removes it).
inline std::string WriteCubeObj(const std::string& name) {
    const std::string path = TempPath(name);
    std::ofstream obj(path);
    for (int c = 0; c < 8; ++c)
        obj << "v " << ((c & 1) ? 0.5 : -0.5) << ' ' << ((c & 2) ? 0.5 : -0.5) << ' ' << ((c & 4) ? 0.5 : -0.5) << '\n';
    obj << "f 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\n";
    return path;
}
