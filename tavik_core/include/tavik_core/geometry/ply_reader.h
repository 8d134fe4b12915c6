#pragma once
// A PLY reader for surface meshes: ASCII and binary little- and big-endian data, every scalar type
// and list count type, vertex positions (x, y, z of element "vertex") and the face index lists
// ("vertex_indices" or "vertex_index" of element "face"). Other elements and properties are
// skipped. Every count the data states is checked against the bytes left before anything is
// reserved for it, so a hostile file ends in a failure text, never in a crash or an unbounded
// allocation.
#include <tavik/span.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::ply {

struct PlyMesh {
    std::vector<double> positions;     // x, y, z per vertex
    std::vector<int64_t> faceIndices;  // the index lists of all faces, one after the other
    std::vector<size_t> faceStarts;    // face f is [faceStarts[f], faceStarts[f + 1]); one more than faces
};

// Reads `bytes` into `mesh`; on failure returns false and describes the first problem in
// `failure`, after its line ("line 7: ...", a data byte offset in a binary body). A header line
// with an unknown keyword (free text some exporters write without "comment") is skipped with a
// warning. An index that is not a whole number in the int64 range is stored as -1.
bool ReadMesh(Span<const char> bytes, PlyMesh& mesh, std::string& failure);

}  // namespace tavik::ply
