#include <tavik_core/geometry/obj_reader.h>

#include "text_tokens.h"

#include <cstring>
#include <string_view>

namespace tavik::obj {

namespace {

std::string AtLine(const char* what, size_t line) { return std::string(what) + " at line " + std::to_string(line); }

// "v x y z [w]" or "v x y z r g b": the first three numbers are the position
bool ReadVertex(text::Tokens& tokens, std::vector<double>& positions) {
    for (int k = 0; k < 3; ++k) {
        double c = 0;
        if (!text::ParseDouble(tokens.Next(), c)) return false;
        positions.push_back(c);
    }
    return true;
}

// the vertex part of a corner "v", "v/vt", "v//vn" or "v/vt/vn", resolved against the vertices
// read so far when negative
bool ReadCorner(std::string_view token, size_t numVertices, int64_t& index) {
    const std::string_view vertex = token.substr(0, token.find('/'));
    int64_t value = 0;
    if (!text::ParseInt(vertex, value)) return false;
    if (value > 0) {
        index = value - 1;
    } else if (value < 0 && uint64_t(-(value + 1)) < numVertices) {
        index = int64_t(numVertices) + value;
    } else {
        index = -1;
    }
    return true;
}

}  // namespace

bool ReadMesh(Span<const char> bytes, ObjMesh& mesh, std::string& failure) {
    mesh = ObjMesh{};
    mesh.faceStarts.push_back(0);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    for (size_t line = 1; p < end; ++line) {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end;
        // a comment runs to the end of its line
        const void* hash = std::memchr(p, '#', size_t(lineEnd - p));
        text::Tokens tokens(p, hash ? static_cast<const char*>(hash) : lineEnd);
        p = lf ? lineEnd + 1 : end;
        const std::string_view keyword = tokens.Next();
        if (keyword == "v") {
            if (!ReadVertex(tokens, mesh.positions)) {
                failure = AtLine("malformed vertex", line);
                return false;
            }
        } else if (keyword == "f") {
            for (std::string_view corner = tokens.Next(); !corner.empty(); corner = tokens.Next()) {
                int64_t index = -1;
                if (!ReadCorner(corner, mesh.positions.size() / 3, index)) {
                    failure = AtLine("malformed face corner", line);
                    return false;
                }
                mesh.faceIndices.push_back(index);
            }
            mesh.faceStarts.push_back(mesh.faceIndices.size());
            mesh.faceLines.push_back(line);
        }
    }
    return true;
}

}  // namespace tavik::obj
