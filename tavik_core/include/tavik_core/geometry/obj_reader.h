#pragma once
// A Wavefront OBJ reader for surface meshes: the positions of "v" lines and the corner lists of
// "f" lines (each corner "v", "v/vt", "v//vn" or "v/vt/vn", negative indices counting back from
// the last vertex read). Every other statement (normals, texture coordinates, lines, points,
// groups, materials, smoothing) is skipped, and no other file is ever opened. Numbers are parsed
// by the standard library's checked conversions, so no text reaches undefined behaviour.
#include <tavik/span.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::obj {

struct ObjMesh {
    std::vector<double> positions;     // x, y, z per vertex
    std::vector<int64_t> faceIndices;  // zero-based corners of all faces, one face after the other
    std::vector<size_t> faceStarts;    // face f is [faceStarts[f], faceStarts[f + 1]); one more than faces
    std::vector<size_t> faceLines;     // the line (from 1) of each face
};

// Reads `bytes` into `mesh`; on failure returns false and describes the first problem, with its
// line, in `failure`. A corner index 0, or one that counts back past the first vertex, is stored
// as -1; a positive index is stored as given (minus one) and may name a vertex of a later line.
bool ReadMesh(Span<const char> bytes, ObjMesh& mesh, std::string& failure);

}  // namespace tavik::obj
