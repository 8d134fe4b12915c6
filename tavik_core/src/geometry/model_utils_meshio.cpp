/*
 * Turns OBJ, STL, PLY and OFF data into a ModelData that holds just one triangle mesh. Each public
 * loader runs its work inside Guarded, takes bytes from a file or from the caller, and passes them
 * to the importer for that format. The importer parses and checks into local arrays, cuts polygons
 * into triangles where the format allows them, and hands the arrays to SetTriangleMesh as its last
 * step. STL and PLY also pass through WeldExact, while OBJ and OFF keep the file's vertices and
 * their order. Failures travel through the Error argument, and an importer returns at a failed
 * check before the target is changed.
 */
#include <tavik_core/geometry/model_utils_meshio.h>
#include <tavik_core/geometry/obj_reader.h>
#include <tavik_core/geometry/ply_reader.h>
#include <tavik_core/geometry/polygon_triangulation.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>

#include "text_tokens.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::model {

namespace {

// Connectivity is stored as int32_t. With this many vertices the highest index is 2147483646,
// which still fits.
constexpr int64_t kMaxVertices = std::numeric_limits<int32_t>::max();

// The whole import runs here: a failed allocation or any other standard exception becomes an
// error, so nothing thrown leaves an importer.
template <typename Body>
void Guarded(const char* otherFailure, Error& error, Body&& body) {
    // An error that is already set on entry makes the whole load a no-op, so the target keeps its
    // old contents.
    if (!error.IsOK()) return;
    try {
        body();
    } catch (const std::bad_alloc&) {
        // bad_alloc and length_error both derive from std::exception, so their handlers must stand
        // before the general one or it would take them first.
        error.SetFirstError("Not enough memory to import the mesh.", __FILE__, __LINE__);
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked for more elements than they can ever
        // hold, so it is reported like exhausted memory.
        error.SetFirstError("Not enough memory to import the mesh.", __FILE__, __LINE__);
    } catch (const std::exception&) {
        error.SetFirstError(otherFailure, __FILE__, __LINE__);
    }
}

// the target as nothing but a triangle mesh
void SetTriangleMesh(ModelData& target, DynamicArray<float>&& coordinates, DynamicArray<int32_t>&& connectivity) {
    // Assigning a fresh ModelData discards whatever the target held before. This must come before
    // emplace, and callers must finish every check before calling, since the old contents cannot
    // be recovered afterwards.
    target = ModelData{};
    MeshData& mesh = target.mesh.emplace();
    mesh.nodesPerElement = 3;
    mesh.coordinates = std::move(coordinates);
    mesh.connectivity = std::move(connectivity);
}

// a total order that is float < on numbers and puts every NaN, all equal, after them, so a file
// holding NaN coordinates cannot break the map's ordering
bool WeldLess(float a, float b) {
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    // With a NaN on either side the answer is true only when a is a number: (1, NaN) gives true,
    // while (NaN, 1) and (NaN, NaN) give false. Two values count as equal when neither is less, so
    // 0.0 and -0.0 are equal too.
    if (aNan || bNan) return !aNan && bNan;
    return a < b;
}

// Lexicographic order over x, y, z: the first coordinate that differs decides. For (1, 2, 5) and
// (1, 3, 0), x ties and 2 < 3 gives true without looking at z.
struct WeldKeyLess {
    bool operator()(const std::array<float, 3>& a, const std::array<float, 3>& b) const {
        for (int i = 0; i < 3; ++i) {
            if (WeldLess(a[i], b[i])) return true;
            // Without this reverse test a larger coordinate would fall through to the next one.
            // (2, 0, 0) against (1, 5, 0) would then be less by y while the opposite order is less
            // by x, and std::map needs a strict order.
            if (WeldLess(b[i], a[i])) return false;
        }
        return false;
    }
};

// Merges vertices whose coordinates compare equal (no tolerance) and drops the triangles in which
// two new indices coincide; both arrays are replaced.
void WeldExact(DynamicArray<float>& coordinates, DynamicArray<int32_t>& triangles) {
    // Every index in triangles must already lie in [0, numVertices), because the lookups in
    // newIndex below are unchecked. ImportPly verifies this beforehand and ImportStl generates the
    // indices itself.
    const size_t numVertices = coordinates.size() / 3;
    std::map<std::array<float, 3>, int32_t, WeldKeyLess> seen;
    std::vector<int32_t> newIndex(numVertices);
    DynamicArray<float> welded;
    for (size_t v = 0; v < numVertices; ++v) {
        const std::array<float, 3> key = {coordinates[3 * v], coordinates[3 * v + 1], coordinates[3 * v + 2]};
        // The index offered is the number of vertices kept so far, and try_emplace ignores it when
        // the key exists. Input A, B, A, C therefore gives new indices 0, 1, 0, 2 and keeps A, B,
        // C in order of first appearance.
        const auto [it, inserted] = seen.try_emplace(key, static_cast<int32_t>(welded.size() / 3));
        if (inserted) welded.append(key.begin(), key.end());
        newIndex[v] = it->second;
    }
    DynamicArray<int32_t> kept;
    // Triangles are only ever dropped here, so the old size is an upper bound.
    kept.reserve(triangles.size());
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const int32_t a = newIndex[static_cast<size_t>(triangles[t])];
        const int32_t b = newIndex[static_cast<size_t>(triangles[t + 1])];
        const int32_t c = newIndex[static_cast<size_t>(triangles[t + 2])];
        // A triangle with two equal corners has no area. Its vertices stay in the welded
        // coordinates even if no other triangle uses them.
        if (a == b || b == c || a == c) continue;
        const std::array<int32_t, 3> triangle = {a, b, c};
        kept.append(triangle.begin(), triangle.end());
    }
    // The arguments are replaced only now because both loops above still read the old arrays.
    coordinates = std::move(welded);
    triangles = std::move(kept);
}

// The fixed failure text, then the reader's reason ("line 7: ...") as a sentence of its own.
std::string WithReason(const char* failure, std::string reason) {
    // toupper is defined only for values of unsigned char and EOF, so a negative char must be
    // converted first. An empty reason has no first character to change.
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return std::string(failure) + " " + reason + ".";
}

// Reads a whole file for a library-style importer, whose failures all end in `failure`: the
// reason goes to the warning channel.
bool ReadWholeFile(std::string_view path, const char* logFormat, const char* failure, DynamicArray<char>& bytes,
                   Error& error) {
    // A separate Error catches the reader's message, so the caller's error receives only the fixed
    // failure text and the detail goes to the log.
    Error readError;
    bytes = ReadFileBytes(std::filesystem::path(path), readError);
    if (readError.IsOK()) return true;
    // The channel is tested first, so no message is formatted when warnings are off.
    if (IsLogChannelEnabled(LogChannel::Warning))
        Log(LogChannel::Warning, Format(logFormat, readError.message), __FILE__, __LINE__, false);
    error.SetFirstError(failure, __FILE__, __LINE__);
    return false;
}

// ---- OBJ

// Our own reader rather than tinyobjloader: the library converts numbers of hostile text with
// undefined behaviour (a joint id of 1e20 to int, an exponent past the int range), and its own
// triangulation loses triangles of polygons with more than four corners. Polygons are cut here,
// by ear clipping, so a concave one keeps its shape and every polygon of k corners gives k - 2.
void ImportObj(ModelData& target, Span<const char> bytes, const char* logFormat, const char* parseFailure,
               Error& error) {
    obj::ObjMesh obj;
    std::string reason;
    if (!obj::ReadMesh(bytes, obj, reason)) {
        if (IsLogChannelEnabled(LogChannel::Warning))
            Log(LogChannel::Warning, Format(logFormat, reason.c_str()), __FILE__, __LINE__, false);
        error.SetFirstError(WithReason(parseFailure, reason), __FILE__, __LINE__);
        return;
    }
    // This check and the next record an error without returning; the IsOK test after them stops
    // the import.
    if (obj.positions.empty()) error.SetFirstError("OBJ mesh contains no vertices.", __FILE__, __LINE__);
    const int64_t numVertices = static_cast<int64_t>(obj.positions.size() / 3);
    if (numVertices > kMaxVertices) error.SetFirstError("Mesh has too many vertices.", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // faceStarts holds one entry more than there are faces, and face f owns the corners from
    // faceStarts[f] up to but excluding faceStarts[f + 1]. Starts of 0, 4, 7 describe a quad
    // followed by a triangle.
    const size_t numFaces = obj.faceStarts.size() - 1;
    for (size_t f = 0; f < numFaces; ++f) {
        // Every corner is checked before the indices are narrowed to int32_t and before
        // TriangulatePolygon receives them together with the coordinates. This pass covers all
        // faces before the corner counts are looked at, so a bad index in a late face is reported
        // ahead of a two-corner face earlier in the file.
        for (size_t j = obj.faceStarts[f]; j < obj.faceStarts[f + 1]; ++j) {
            const int64_t index = obj.faceIndices[j];
            if (index < 0 || index >= numVertices) {
                // the file counts from 1; a stored -1 was 0 or counted back past the first vertex
                error.SetFirstError(Format("OBJ face references an out-of-range vertex index. Line %zu: corner %zu "
                                           "names no vertex (the file has %lld, numbered from 1).",
                                           obj.faceLines[f], j - obj.faceStarts[f] + 1,
                                           static_cast<long long>(numVertices)),
                                    __FILE__, __LINE__);
                return;
            }
        }
    }
    if (numFaces == 0) error.SetFirstError("OBJ mesh contains no faces.", __FILE__, __LINE__);
    for (size_t f = 0; f < numFaces && error.IsOK(); ++f) {
        const size_t k = obj.faceStarts[f + 1] - obj.faceStarts[f];
        // The reservation below relies on this: a lone face with one corner would make
        // corners.size() - 2 * numFaces wrap around to a huge size_t.
        if (k < 3)
            error.SetFirstError(Format("OBJ mesh faces did not triangulate to triangles. Line %zu: a face of %zu "
                                       "corners (a face needs 3).",
                                       obj.faceLines[f], k),
                                __FILE__, __LINE__);
    }
    if (!error.IsOK()) return;

    DynamicArray<float> coordinates(obj.positions.size());
    for (size_t i = 0; i < obj.positions.size(); ++i) coordinates[i] = static_cast<float>(obj.positions[i]);
    DynamicArray<int32_t> corners(obj.faceIndices.begin(), obj.faceIndices.end());
    DynamicArray<int32_t> triangles;
    // A face of k corners gives k - 2 triangles, so the total is all corners minus two per face. A
    // quad and a triangle have 7 corners: 3 * (7 - 4) = 9 indices, or 3 triangles.
    triangles.reserve(3 * (corners.size() - 2 * numFaces));
    for (size_t f = 0; f < numFaces; ++f) {
        const size_t first = obj.faceStarts[f];
        // The span holds only this face's corners, but their values index the whole vertex array,
        // so coordinates is passed complete.
        const Span<const int32_t> face(corners.data() + first, obj.faceStarts[f + 1] - first);
        TriangulatePolygon(face, coordinates, triangles);
    }
    SetTriangleMesh(target, std::move(coordinates), std::move(triangles));
}

// ---- STL

uint32_t ReadU32LE(const char* p) {
    // Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended.
    // Building the value by shifts works at any alignment and on any host byte order: 01 02 00 00
    // gives 1 + 2 * 256 = 513.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

bool IsStlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tests only the opening word, after optional white space. "solid" and "solid cube" pass,
// "solidcube" does not; the vertex lines are judged later by ReadAsciiStl.
bool LooksLikeAsciiStl(Span<const char> bytes) {
    size_t i = 0;
    while (i < bytes.size() && IsStlSpace(bytes[i])) ++i;
    // i never exceeds the size, so the subtraction cannot wrap, and the length test keeps memcmp
    // inside the data.
    if (bytes.size() - i < 5 || std::memcmp(bytes.data() + i, "solid", 5) != 0) return false;
    return i + 5 == bytes.size() || IsStlSpace(bytes[i + 5]);
}

// Requires bytes to be exactly 84 + 50 * count long, which ImportStl has established; nothing is
// bounds-checked here. Records start after 84 bytes, the last four of which hold the count, so
// triangle 1 starts at byte 134 and its first vertex at 146.
void ReadBinaryStl(Span<const char> bytes, uint32_t count, DynamicArray<float>& coordinates) {
    // Nine floats per triangle; size_t{9} makes the product size_t wide rather than 32 bits.
    coordinates.resize(size_t{9} * count);
    for (size_t t = 0; t < count; ++t) {
        // a 12-byte normal, three vertices, a 2-byte attribute
        const char* vertex = bytes.data() + 84 + 50 * t + 12;
        for (size_t k = 0; k < 9; ++k)
            coordinates[9 * t + k] = std::bit_cast<float>(ReadU32LE(vertex + 4 * k));
    }
}

// each line on its own: a "vertex" line holds three numbers, every other line is skipped
void ReadAsciiStl(Span<const char> bytes, DynamicArray<float>& coordinates, Error& error) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        // The data need not end in a null or a line feed, so the search is bounded and a last line
        // without a line feed ends at end.
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end;
        text::Tokens tokens(p, lineEnd);
        // p moves on before the line is examined, so the continue below cannot loop on the same
        // line.
        p = lf ? lineEnd + 1 : end;
        // The match is exact and case-sensitive. Facet and loop lines are not consulted, so
        // triangles come purely from the order of the vertex lines.
        if (tokens.Next() != "vertex") continue;
        std::array<double, 3> xyz{};
        for (double& c : xyz) {
            // The tokens end with this line, so a vertex with only two numbers fails instead of
            // borrowing one from the next line.
            if (!text::ParseDouble(tokens.Next(), c)) {
                error.SetFirstError("Malformed vertex in ASCII STL.", __FILE__, __LINE__);
                return;
            }
        }
        for (double c : xyz) coordinates.emplace_back(static_cast<float>(c));
    }
    // Zero is a multiple of 9, so the test below would let an empty result through. With 4
    // vertices there are 12 floats, and 12 % 9 = 3 is rejected there.
    if (coordinates.empty()) error.SetFirstError("STL mesh contains no vertices.", __FILE__, __LINE__);
    if (coordinates.size() % 9 != 0)
        error.SetFirstError("ASCII STL vertex count is not a multiple of 3 (triangles).", __FILE__, __LINE__);
    if (coordinates.size() / 3 > static_cast<size_t>(kMaxVertices))
        error.SetFirstError("Mesh has too many vertices.", __FILE__, __LINE__);
}

void ImportStl(ModelData& target, Span<const char> bytes, Error& error) {
    DynamicArray<float> coordinates;
    const size_t n = bytes.size();
    // in 64 bits: a count near 2^32 must not wrap around onto a short file's length
    const uint64_t count = n >= 84 ? ReadU32LE(bytes.data() + 80) : 0;
    // The length decides for binary before the text is looked at, because the 80-byte header of a
    // binary file may itself begin with "solid". A count of 2 needs exactly 184 bytes.
    if (n >= 84 && uint64_t{n} == 84 + 50 * count) {
        if (count == 0) {
            error.SetFirstError("STL mesh contains no triangles.", __FILE__, __LINE__);
            return;
        }
        ReadBinaryStl(bytes, static_cast<uint32_t>(count), coordinates);
    } else if (!LooksLikeAsciiStl(bytes)) {
        error.SetFirstError("Data does not appear to be a valid STL file.", __FILE__, __LINE__);
        return;
    } else {
        ReadAsciiStl(bytes, coordinates, error);
        if (!error.IsOK()) return;
    }
    // triangle t is vertices 3t, 3t + 1, 3t + 2 before welding
    DynamicArray<int32_t> connectivity(coordinates.size() / 3);
    for (size_t i = 0; i < connectivity.size(); ++i) connectivity[i] = static_cast<int32_t>(i);
    // STL repeats shared corners in each triangle, and welding restores the sharing. Triangles A B
    // C and C B D arrive as 6 vertices and leave as 4, with connectivity 0 1 2, 2 1 3.
    WeldExact(coordinates, connectivity);
    SetTriangleMesh(target, std::move(coordinates), std::move(connectivity));
}

// ---- PLY

void ImportPly(ModelData& target, Span<const char> bytes, const char* logFormat, const char* failure, Error& error) {
    ply::PlyMesh ply;
    std::string reason;
    if (!ply::ReadMesh(bytes, ply, reason)) {
        if (IsLogChannelEnabled(LogChannel::Warning))
            Log(LogChannel::Warning, Format(logFormat, reason.c_str()), __FILE__, __LINE__, false);
        error.SetFirstError(WithReason(failure, reason), __FILE__, __LINE__);
        return;
    }
    // Same layout as in ImportObj: the entry after the last face closes it, so the number of faces
    // is one less than the number of entries.
    const size_t numFaces = ply.faceStarts.size() - 1;
    if (ply.positions.empty()) error.SetFirstError("PLY mesh contains no vertices.", __FILE__, __LINE__);
    if (numFaces == 0) error.SetFirstError("PLY mesh contains no faces.", __FILE__, __LINE__);
    const int64_t numVertices = static_cast<int64_t>(ply.positions.size() / 3);
    if (numVertices > kMaxVertices) error.SetFirstError("Mesh has too many vertices.", __FILE__, __LINE__);
    if (!error.IsOK()) return;

    DynamicArray<float> coordinates(ply.positions.size());
    for (size_t i = 0; i < ply.positions.size(); ++i) coordinates[i] = static_cast<float>(ply.positions[i]);
    DynamicArray<int32_t> triangles;
    DynamicArray<int32_t> corners;
    for (size_t f = 0; f < numFaces; ++f) {
        const int64_t* face = ply.faceIndices.data() + ply.faceStarts[f];
        const size_t k = ply.faceStarts[f + 1] - ply.faceStarts[f];
        // Unlike ImportObj, each face is checked just before it is cut, so the first bad face in
        // file order is the one reported. Triangles already gathered are local and vanish on
        // return.
        if (k < 3) {
            error.SetFirstError(Format("PLY face has fewer than 3 vertices. Face %zu (from 0) has %zu.", f, k), __FILE__,
                                __LINE__);
            return;
        }
        for (size_t j = 0; j < k; ++j) {
            if (face[j] < 0 || face[j] >= numVertices) {
                error.SetFirstError(Format("PLY face references an out-of-range vertex index. Face %zu (from 0) "
                                           "names vertex %lld; the file has %lld (0 to %lld).",
                                           f, static_cast<long long>(face[j]), static_cast<long long>(numVertices),
                                           static_cast<long long>(numVertices - 1)),
                                    __FILE__, __LINE__);
                return;
            }
        }
        // a convex face becomes the fan (i0, i(j-1), ij); a concave one is cut inside its outline
        corners.assign(face, face + k);
        // The indices passed the range check and numVertices is at most kMaxVertices, so each one
        // fits the int32_t elements of corners. New triangles are added after those of earlier
        // faces.
        TriangulatePolygon(corners, coordinates, triangles);
    }
    // Welding comes after triangulation, so a quad with two neighbouring corners at the same
    // position loses the triangle that collapses and keeps the rest.
    WeldExact(coordinates, triangles);
    SetTriangleMesh(target, std::move(coordinates), std::move(triangles));
}

// ---- OFF

// the text without its comment lines: a line whose first character other than space, tab and
// carriage return is '#' is dropped, every other line is kept with a line feed after it
std::string WithoutCommentLines(Span<const char> bytes) {
    std::string text;
    // The extra character is for the line feed added when the last line has none; the result is
    // never longer than that.
    text.reserve(bytes.size() + 1);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end;
        const char* first = p;
        while (first < lineEnd && (*first == ' ' || *first == '\t' || *first == '\r')) ++first;
        // The end test must come first, since first may not be dereferenced on a blank line. Only
        // whole lines are dropped: a '#' after other text stays. "OFF\n# c\n3 1 3" becomes "OFF\n3
        // 1 3\n".
        if (first == lineEnd || *first != '#') {
            text.append(p, lineEnd);
            text.push_back('\n');
        }
        p = lf ? lineEnd + 1 : end;
    }
    return text;
}

// Both counts are int32_t, so an OFF file cannot announce more than kMaxVertices vertices and
// ImportOff needs no separate limit check.
struct OffCounts {
    int32_t vertices = 0;
    int32_t faces = 0;
};

// Accepts "OFF 8 6 12" as well as a bare "8 6 12", and leaves the tokens at the first vertex
// coordinate. The edge count must parse as an integer but is otherwise unused.
bool ReadOffHeader(text::Tokens& tokens, OffCounts& counts, Error& error) {
    const std::string_view first = tokens.Next();
    if (first.empty()) {
        error.SetFirstError("OFF data is empty.", __FILE__, __LINE__);
        return false;
    }
    int32_t edges = 0;
    if (first == "OFF") {
        // The operands of || run left to right and stop at the first failure, so the numbers are
        // consumed in file order: vertices, faces, edges.
        if (!text::ParseInt(tokens.Next(), counts.vertices) || !text::ParseInt(tokens.Next(), counts.faces) ||
            !text::ParseInt(tokens.Next(), edges)) {
            error.SetFirstError("OFF header is malformed.", __FILE__, __LINE__);
            return false;
        }
    } else {
        // without the keyword the first number is the vertex count; any other word is a variant
        if (!text::ParseInt(first, counts.vertices)) {
            error.SetFirstError("Unsupported OFF variant (only plain OFF is supported).", __FILE__, __LINE__);
            return false;
        }
        if (!text::ParseInt(tokens.Next(), counts.faces) || !text::ParseInt(tokens.Next(), edges)) {
            error.SetFirstError("OFF header is malformed.", __FILE__, __LINE__);
            return false;
        }
    }
    // This also rejects negative counts, which would turn into enormous values when ImportOff
    // casts them to size_t.
    if (counts.vertices < 1 || counts.faces < 1) {
        error.SetFirstError("OFF mesh has no vertices or no faces.", __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Consumes a corner count k and then k indices, and appends the face's triangles to the output.
// All coordinates must have been read already, as their number sets the valid index range.
bool ReadOffFace(text::Tokens& tokens, Span<const float> coordinates, DynamicArray<int32_t>& corners,
                 DynamicArray<int32_t>& triangles, Error& error) {
    const int32_t numVertices = static_cast<int32_t>(coordinates.size() / 3);
    int32_t k = 0;
    if (!text::ParseInt(tokens.Next(), k)) {
        error.SetFirstError("OFF face data is malformed.", __FILE__, __LINE__);
        return false;
    }
    if (k < 3) {
        error.SetFirstError("OFF face has fewer than 3 vertices.", __FILE__, __LINE__);
        return false;
    }
    // The caller passes the same array for every face, so the previous face's corners must go.
    corners.clear();
    // k is only the file's claim, so no room is reserved for it; corners grows with the indices
    // actually read, and an oversized k fails once the tokens run out.
    for (int32_t j = 0; j < k; ++j) {
        int32_t index = 0;
        if (!text::ParseInt(tokens.Next(), index)) {
            error.SetFirstError("OFF face index is malformed.", __FILE__, __LINE__);
            return false;
        }
        if (index < 0 || index >= numVertices) {
            error.SetFirstError("OFF face references an out-of-range vertex index.", __FILE__, __LINE__);
            return false;
        }
        corners.emplace_back(index);
    }
    // a convex face becomes the fan (i0, ij, i(j+1)); a concave one is cut inside its outline
    TriangulatePolygon(corners, coordinates, triangles);
    return true;
}

void ImportOff(ModelData& target, Span<const char> bytes, Error& error) {
    const std::string text = WithoutCommentLines(bytes);
    // tokens points into the local string, which must stay alive and unchanged until the last face
    // is read. The string does not hide the namespace text, because a name before :: is looked up
    // only among namespaces, types and templates.
    text::Tokens tokens(text.data(), text.data() + text.size());
    OffCounts counts;
    if (!ReadOffHeader(tokens, counts, error)) return;

    // a count may claim more than the text holds: room is reserved only for what a token of one
    // character and a separator each could give
    const size_t numCoordinates = size_t{3} * static_cast<size_t>(counts.vertices);
    DynamicArray<float> coordinates;
    // Six one-character tokens with separators between them take 11 characters, and 11 / 2 + 1 =
    // 6, so the bound is never below the number of tokens left.
    coordinates.reserve(std::min(numCoordinates, tokens.Remaining() / 2 + 1));
    for (size_t i = 0; i < numCoordinates; ++i) {
        double c = 0;
        if (!text::ParseDouble(tokens.Next(), c)) {
            error.SetFirstError("OFF vertex data is malformed.", __FILE__, __LINE__);
            return;
        }
        coordinates.emplace_back(static_cast<float>(c));
    }
    DynamicArray<int32_t> triangles;
    // This is a starting size, not a limit: it allows one triangle per face, while a quad adds 6
    // indices, so the array may grow further.
    triangles.reserve(std::min(size_t{3} * static_cast<size_t>(counts.faces), tokens.Remaining() / 2 + 1));
    DynamicArray<int32_t> corners;
    // Exactly the announced number of faces is read; text after the last one is not examined.
    for (int32_t f = 0; f < counts.faces; ++f) {
        if (!ReadOffFace(tokens, coordinates, corners, triangles, error)) return;
    }
    SetTriangleMesh(target, std::move(coordinates), std::move(triangles));
}

}  // namespace

void LoadObjFromFile(ModelData& target, std::string_view path, Error& error) {
    // Capturing by reference works because Guarded runs the body before it returns. An unreadable
    // file yields the bare failure text, while a parse failure has the reader's reason added to
    // it.
    Guarded("Failed to read OBJ file.", error, [&] {
        DynamicArray<char> bytes;
        if (!ReadWholeFile(path, "Failed to read OBJ file: %s\n", "Failed to read OBJ file.", bytes, error)) return;
        ImportObj(target, bytes, "Failed to read OBJ file: %s\n", "Failed to read OBJ file.", error);
    });
}

void LoadObjFromBytes(ModelData& target, Span<const char> bytes, Error& error) {
    Guarded("Failed to parse OBJ data.", error, [&] {
        ImportObj(target, bytes, "Failed to parse OBJ data: %s\n", "Failed to parse OBJ data.", error);
    });
}

void LoadStlFromFile(ModelData& target, std::string_view path, Error& error) {
    Guarded("Failed to parse STL data.", error, [&] {
        // The caller's error is passed straight to the file reader, so a read failure keeps the
        // reader's own message and, unlike OBJ and PLY, no warning is logged here.
        const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), error);
        if (error.IsOK()) ImportStl(target, bytes, error);
    });
}

void LoadStlFromBytes(ModelData& target, Span<const char> bytes, Error& error) {
    // The bytes need to stay valid only during the call, as the mesh is built from newly filled
    // arrays.
    Guarded("Failed to parse STL data.", error, [&] { ImportStl(target, bytes, error); });
}

void LoadPlyFromFile(ModelData& target, std::string_view path, Error& error) {
    Guarded("Failed to read PLY file.", error, [&] {
        DynamicArray<char> bytes;
        if (!ReadWholeFile(path, "Failed to read PLY file: %s\n", "Failed to read PLY file.", bytes, error)) return;
        ImportPly(target, bytes, "Failed to read PLY file: %s\n", "Failed to read PLY file.", error);
    });
}

void LoadPlyFromBytes(ModelData& target, Span<const char> bytes, Error& error) {
    Guarded("Failed to parse PLY data.", error, [&] {
        ImportPly(target, bytes, "Failed to parse PLY data: %s\n", "Failed to parse PLY data.", error);
    });
}

void LoadOffFromFile(ModelData& target, std::string_view path, Error& error) {
    Guarded("Failed to parse OFF data.", error, [&] {
        // Reports a failed read as LoadStlFromFile does; the IsOK test then keeps ImportOff from
        // running on whatever bytes came back.
        const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), error);
        if (error.IsOK()) ImportOff(target, bytes, error);
    });
}

void LoadOffFromBytes(ModelData& target, Span<const char> bytes, Error& error) {
    Guarded("Failed to parse OFF data.", error, [&] { ImportOff(target, bytes, error); });
}

}  // namespace tavik::model
