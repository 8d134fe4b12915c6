/*
 * Checks the importers that turn STL, OFF, PLY and OBJ data into a triangle mesh. Most tests build
 * the bytes in memory, pass them through Load, and hand the result to ExpectTriangleMesh or, for
 * tables of bad input, to ExpectErrors. The formats differ in what they merge: the STL and PLY
 * tests expect equal vertices to be welded and collapsed triangles dropped, while the OFF test
 * expects duplicates to stay. The later tests run one table over all four formats to check what
 * they share: files read like bytes, an earlier error stops the import, and success replaces the
 * target. The last test reads two meshes from disk and checks that they are closed.
 */
#include <tavik_core/geometry/model_utils_meshio.h>
#include <tavik_core/utils/file_utils.h>

#include <gtest/gtest.h>

#include "support/data_dir.h"
#include "support/log_capture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace model_utils_meshio_test {

using Loader = void (*)(ModelData&, Span<const char>, Error&);
using FileLoader = void (*)(ModelData&, std::string_view, Error&);

// The path an importer's error must carry in its file field; it has to change if the importers'
// source file is moved.
constexpr const char* kSourceFile = "tavik_core/src/geometry/model_utils_meshio.cpp";

// Views the string's own characters without copying, so the string must outlive the call. A
// temporary passed within one call expression does.
Span<const char> Bytes(const std::string& s) { return {s.data(), s.size()}; }

// Keeps the model and the error of one import together, so that a test can inspect both after the
// loader returns.
struct Loaded {
    ModelData model;
    Error error;
    // Maps a null message to "", because building a std::string from a null pointer is undefined.
    std::string Message() const { return error.message ? error.message : ""; }
    // Copies into a plain vector so that EXPECT_EQ can compare and print it. The mesh is
    // dereferenced unchecked, so a test has to establish success first.
    std::vector<float> Coordinates() const {
        return {model.mesh->coordinates.begin(), model.mesh->coordinates.end()};
    }
    std::vector<int32_t> Connectivity() const {
        return {model.mesh->connectivity.begin(), model.mesh->connectivity.end()};
    }
};

// Starts from an empty model and a clear error. Tests about what happens to existing content or to
// an earlier error call the loader themselves.
Loaded Load(Loader loader, const std::string& bytes) {
    Loaded loaded;
    loader(loaded.model, Bytes(bytes), loaded.error);
    return loaded;
}

// the success shape every importer gives: a triangle mesh and nothing else
void ExpectTriangleMesh(const Loaded& loaded, const std::vector<float>& coordinates,
                        const std::vector<int32_t>& connectivity) {
    // A failed ASSERT returns from this helper and not from the calling test. It is needed here
    // because the lines below dereference the mesh, which a failed import need not have set.
    ASSERT_TRUE(loaded.error.IsOK()) << loaded.Message();
    ASSERT_TRUE(loaded.model.mesh.has_value());
    EXPECT_EQ(loaded.model.mesh->nodesPerElement, 3);
    EXPECT_FALSE(loaded.model.mesh->skinning.has_value());
    EXPECT_FALSE(loaded.model.visualMesh.has_value());
    EXPECT_FALSE(loaded.model.box.has_value());
    EXPECT_EQ(loaded.Coordinates(), coordinates);
    EXPECT_EQ(loaded.Connectivity(), connectivity);
}

// The bytes are a std::string and not a C string, since binary cases contain zero bytes that would
// cut a C string short.
struct ErrorCase {
    const char* name;
    std::string bytes;
    const char* message;
};

// Runs each row through its own Load, so an error from one row cannot hide that of the next. The
// name is printed on failure to tell the rows apart.
void ExpectErrors(Loader loader, const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        test::LogCapture log;
        const Loaded loaded = Load(loader, c.bytes);
        EXPECT_EQ(loaded.Message(), c.message) << c.name;
        // An import that wrongly succeeds has already failed the message comparison, so the file
        // field is looked at only when an error was set.
        if (!loaded.error.IsOK()) {
            EXPECT_STREQ(loaded.error.file, kSourceFile) << c.name;
        }
    }
}

// ---- STL

void PutU32(std::string& out, uint32_t v) {
    // Writes the lowest byte first whatever the host's byte order: 0x80000001 becomes 01 00 00 80.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A binary STL: 80-byte header starting with `header`, the count, and one 50-byte record per
// triangle of nine coordinates.
std::string BinaryStl(const std::vector<std::array<float, 9>>& triangles, const std::string& header = "binary",
                      uint32_t count = UINT32_MAX) {
    // The resize pads a short header with blanks and would cut one longer than 80 bytes, so the
    // count lands at byte 80 in either case.
    std::string out = header;
    out.resize(80, ' ');
    // UINT32_MAX stands for "use the real number of triangles"; another value is written as given,
    // which lets a test make the count disagree with the data.
    PutU32(out, count == UINT32_MAX ? static_cast<uint32_t>(triangles.size()) : count);
    for (const auto& t : triangles) {
        for (int i = 0; i < 3; ++i) PutU32(out, 0);  // normal
        // Sends the float's bit pattern through PutU32, so coordinates are little-endian and
        // exact, with no rounding through text.
        for (float c : t) PutU32(out, std::bit_cast<uint32_t>(c));
        // The two closing attribute bytes complete the record: 12 for the normal, 36 for nine
        // coordinates and 2 here make 50.
        out.append(2, '\0');
    }
    return out;
}

// A right triangle in the z = 0 plane. Its three corners differ, so welding leaves all of them in
// place.
const std::array<float, 9> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST(LoadStl, BinaryTrianglesAreReadAndWelded) {
    const std::string one = BinaryStl({kTriangle});
    // 80 header bytes, 4 for the count and 50 for one triangle make 134; this confirms the builder
    // before the loader is judged by it.
    ASSERT_EQ(one.size(), 134u);
    ExpectTriangleMesh(Load(model::LoadStlFromBytes, one), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // duplicates are kept, only degenerate triangles go
    const std::string twice = BinaryStl({kTriangle, kTriangle});
    // A second record adds 50 bytes to the 134.
    ASSERT_EQ(twice.size(), 184u);
    ExpectTriangleMesh(Load(model::LoadStlFromBytes, twice), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2});
    // the length decides, not a "solid" header
    ExpectTriangleMesh(Load(model::LoadStlFromBytes, BinaryStl({kTriangle}, "solid exported by a tool")),
                       {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
}

// NaN compares unequal to itself and is neither less nor greater than a number, so a plain
// comparison of coordinates could fail to weld it or upset a sorted lookup. Both triangles start
// at (NaN, 0, 0) and share (0, 1, 0).
TEST(LoadStl, NaNCoordinatesWeldWithoutBreakingTheOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 9> a = {nan, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::array<float, 9> b = {nan, 0, 0, 0, 1, 0, 2, 2, 2};
    const Loaded loaded = Load(model::LoadStlFromBytes, BinaryStl({a, b}));
    ASSERT_TRUE(loaded.error.IsOK());
    // Six corners shrink to four vertices: the second triangle reuses 0 for the NaN corner and 2
    // for (0, 1, 0), and only (2, 2, 2) is new.
    EXPECT_EQ(loaded.Connectivity(), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    // Just the count is checked, four vertices of three floats, because comparing the values would
    // fail on the NaN even when they are right.
    EXPECT_EQ(loaded.model.mesh->coordinates.size(), 12u);
}

TEST(LoadStl, AsciiFacetsWeldAndCollapsedFacetsDrop) {
    const std::string shared =
        "solid two\n"
        " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
        " facet normal 0 0 1\n  outer loop\n   vertex 1 0 0\n   vertex 1 1 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
        "endsolid two\n";
    // The second facet reuses vertices 1 and 2 and adds (1, 1, 0) as vertex 3, so new vertices are
    // numbered in order of first appearance and the facet reads 1, 3, 2.
    ExpectTriangleMesh(Load(model::LoadStlFromBytes, shared), {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2});
    // three equal vertices: one vertex, no triangle, and still a success
    const std::string collapsed = "  \r\n\tsolid\nvertex 2 2 2\nvertex 2 2 2\r\nvertex +2 2.0 2e0\n";
    // The input also mixes leading blanks, both line ends and three spellings of the number 2.
    // They must parse to the same value, or the vertices would not weld into one.
    ExpectTriangleMesh(Load(model::LoadStlFromBytes, collapsed), {2, 2, 2}, {});
}

TEST(LoadStl, Errors) {
    // The count claims two triangles, which would need 184 bytes, while the data holds 134.
    std::string wrongCount = BinaryStl({kTriangle}, "binary", 2);
    // 84 + 50 x 0x80000001 is 134 modulo 2^32: a 32-bit size would call this 2^31 triangles
    std::string wrapped = BinaryStl({kTriangle}, "binary", 0x80000001u);
    // Several rows sit at the edge of a rule. BinaryStl({}) is 84 bytes, which agrees with its
    // count of zero, so it passes the length check and fails for having no triangles. "solidify"
    // shows that the keyword must be a whole word. In "two numbers" the 5 on the next line must
    // not be taken as the missing third coordinate.
    ExpectErrors(model::LoadStlFromBytes,
                 {
                     {"count disagrees", wrongCount, "Data does not appear to be a valid STL file."},
                     {"count wraps in 32 bits", wrapped, "Data does not appear to be a valid STL file."},
                     {"no triangles", BinaryStl({}), "STL mesh contains no triangles."},
                     {"empty", "", "Data does not appear to be a valid STL file."},
                     {"solidify", "solidify\nvertex 0 0 0\n", "Data does not appear to be a valid STL file."},
                     {"no vertex", "solid\nendsolid\n", "STL mesh contains no vertices."},
                     {"keyword alone", "solid", "STL mesh contains no vertices."},
                     {"four vertices", "solid\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\n",
                      "ASCII STL vertex count is not a multiple of 3 (triangles)."},
                     {"two numbers", "solid\nvertex 0 0\n5\nvertex 1 0 0\nvertex 0 1 0\n",
                      "Malformed vertex in ASCII STL."},
                     {"not a number", "solid\nvertex 0 0 zero\n", "Malformed vertex in ASCII STL."},
                 });
}

// ---- OFF

const std::string kOffTriangle = "OFF\n# a comment\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// Covers the optional keyword, comments between the lines, and free placement of the numbers
// across lines.
TEST(LoadOff, PlainTextWithAndWithoutKeyword) {
    ExpectTriangleMesh(Load(model::LoadOffFromBytes, kOffTriangle), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // Dropping the first four characters removes "OFF" and its line end, so the data begins with
    // the comment and then the counts.
    ExpectTriangleMesh(Load(model::LoadOffFromBytes, kOffTriangle.substr(4)), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // a quad fans from its first index; vertices are not welded
    const std::string quad = "OFF 5 1 0\n0 0 0  1 0 0  1 1 0  0 1 0\n0 0 0\n   # indented comment\n4 0 1 2 3\n";
    // The fifth vertex equals the first and no face uses it, yet it stays in the result: welding
    // or pruning would shorten the coordinates and could renumber the faces. The quad 0 1 2 3
    // becomes (0, 1, 2) and (0, 2, 3).
    ExpectTriangleMesh(Load(model::LoadOffFromBytes, quad), {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0},
                       {0, 1, 2, 0, 2, 3});
}

TEST(LoadOff, Errors) {
    // The rows follow the order of reading: keyword, counts, vertices, faces. Counts come as three
    // numbers even though the edge count has no effect on the mesh, so "3 1" is malformed. A
    // comment is accepted on a line of its own, but not after data on the same line. In "huge
    // face" the three indices present are read, and the error comes from the missing fourth.
    ExpectErrors(model::LoadOffFromBytes,
                 {
                     {"empty", "", "OFF data is empty."},
                     {"only comments", "# one\n  # two\n", "OFF data is empty."},
                     {"coloured", "COFF\n3 1 0\n", "Unsupported OFF variant (only plain OFF is supported)."},
                     {"lower case", "off\n3 1 0\n", "Unsupported OFF variant (only plain OFF is supported)."},
                     {"bad counts", "OFF\n3 x 0\n", "OFF header is malformed."},
                     {"missing edge count", "3 1\n", "OFF header is malformed."},
                     {"no faces", "OFF\n3 0 0\n", "OFF mesh has no vertices or no faces."},
                     {"negative vertices", "OFF\n-3 1 0\n", "OFF mesh has no vertices or no faces."},
                     {"short vertex", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1\n", "OFF vertex data is malformed."},
                     {"comment after data", "OFF 3 1 0 # counts\n0 0 0 1 0 0 0 1 0\n3 0 1 2\n",
                      "OFF vertex data is malformed."},
                     {"missing face", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n", "OFF face data is malformed."},
                     {"two indices", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n2 0 1\n", "OFF face has fewer than 3 vertices."},
                     {"bad index", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n3 0 1 2.5\n", "OFF face index is malformed."},
                     {"index too big", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n3 0 1 3\n",
                      "OFF face references an out-of-range vertex index."},
                     {"negative index", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n3 0 -1 2\n",
                      "OFF face references an out-of-range vertex index."},
                     // counts far beyond the bytes: nothing is reserved for them, the data just ends
                     {"huge vertex count", "OFF\n2000000000 2000000000 0\n0 0 0\n", "OFF vertex data is malformed."},
                     {"huge face count", "OFF\n3 2000000000 0\n0 0 0 1 0 0 0 1 0\n3 0 1 2\n",
                      "OFF face data is malformed."},
                     {"huge face", "OFF\n3 1 0\n0 0 0 1 0 0 0 1 0\n2000000000 0 1 2\n", "OFF face index is malformed."},
                 });
}

// ---- PLY

const std::string kPlyAscii =
    "ply\nformat ascii 1.0\ncomment a quad and a triangle\n"
    "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n1 0 0\n"
    "4 0 1 2 3\n3 1 4 2\n";

TEST(LoadPly, AsciiFacesFanAndVerticesWeld) {
    // vertex 4 equals vertex 1: the triangle (1, 4, 2) collapses and is dropped
    ExpectTriangleMesh(Load(model::LoadPlyFromBytes, kPlyAscii), {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
                       {0, 1, 2, 0, 2, 3});
}

// The messages say where reading stopped, so the rows fix the positions as well as the wording.
// Text problems are given by line counted from the top of the file, and binary ones by byte
// counted from the end of the header.
TEST(LoadPly, Errors) {
    // The header is split here so that a row can put its own face element and data behind the same
    // three vertices.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\n";
    const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n";
    const std::string faceHeader = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    ExpectErrors(model::LoadPlyFromBytes,
                 {
                     {"no vertices",
                      "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\n" +
                          faceHeader + "3 0 1 2\n",
                      "PLY mesh contains no vertices."},
                     {"no faces",
                      header + "element face 0\nproperty list uchar int vertex_indices\nend_header\n" + vertices,
                      "PLY mesh contains no faces."},
                     {"two indices", header + faceHeader + vertices + "2 0 1\n", "PLY face has fewer than 3 vertices. Face 0 (from 0) has 2."},
                     {"index too big", header + faceHeader + vertices + "3 0 1 3\n",
                      "PLY face references an out-of-range vertex index. Face 0 (from 0) names vertex 3; the file "
                      "has 3 (0 to 2)."},
                     {"negative index", header + faceHeader + vertices + "3 0 -1 2\n",
                      "PLY face references an out-of-range vertex index. Face 0 (from 0) names vertex -1; the file "
                      "has 3 (0 to 2)."},
                     // the header's nine lines, the vertices' three, then the short face
                     {"truncated", header + faceHeader + vertices + "3 0 1\n",
                      "Failed to parse PLY data. Line 13: a value of element \"face\" is missing or malformed."},
                     {"truncated binary",
                      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                      "property float z\n" + faceHeader + std::string(36, '\0') + std::string("\3\0\0\0", 4),
                      "Failed to parse PLY data. Data byte 36: a list in element \"face\" is longer than the data "
                      "left."},
                     {"unknown format", "ply\nformat text 1.0\n", "Failed to parse PLY data. Line 2: unknown format \"text\"."},
                     {"malformed element", "ply\nformat ascii 1.0\ncomment c\nelement vertex many\n",
                      "Failed to parse PLY data. Line 4: malformed element line."},
                     {"not ply", "solid\n", "Failed to parse PLY data. Line 1: missing the \"ply\" magic line."},
                     {"empty", "", "Failed to parse PLY data. Line 1: missing the \"ply\" magic line."},
                 });
}

// The quad as exporters write it: normals and texture coordinates per vertex, faces as lists of
// uchar count and uint index, and the header's blanks, line ends and byte order mark varied.
std::string ExporterPly(const std::string& magic, const std::string& lineEnd) {
    // Each vertex row holds eight numbers, of which only the first three may reach the mesh; a
    // reader that ignored the property order would take normals for positions. The data rows also
    // end in a blank, which must not count as an extra value.
    const char* const lines[] = {
        "format ascii 1.0", "comment Created by a modelling tool", "element vertex 4", "property float x",
        "property float y", "property float z", "property float nx", "property float ny", "property float nz",
        "property float s", "property float t", "element face 1", "property list uchar uint vertex_indices",
        "end_header", "0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 ",
        "1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 0.000000 ",
        "1.000000 1.000000 0.000000 0.000000 0.000000 1.000000 1.000000 1.000000 ",
        "0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 ", "4 0 1 2 3 ",
    };
    std::string text = magic + lineEnd;
    // Each line, the last included, gets the chosen line end, so one argument switches the whole
    // file from one convention to another.
    for (const char* line : lines) text += std::string(line) + lineEnd;
    return text;
}

TEST(LoadPly, ExportersHeadersAndLineEndsAreRead) {
    // Each row changes just the magic line or the line ends, so all must yield the same mesh. With
    // lone carriage returns the text has no line feed at all, and a reader splitting at line feeds
    // would see a single line.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain", ExporterPly("ply", "\n")},
        {"magic with a trailing blank", ExporterPly("ply ", "\n")},
        {"magic with a trailing tab", ExporterPly("ply\t", "\n")},
        {"carriage return and line feed", ExporterPly("ply", "\r\n")},
        {"carriage returns alone", ExporterPly("ply", "\r")},
        {"byte order mark", ExporterPly("\xEF\xBB\xBFply", "\n")},
    };
    for (const auto& c : cases)
        ExpectTriangleMesh(Load(model::LoadPlyFromBytes, c.bytes), {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
                           {0, 1, 2, 0, 2, 3});
    // The leniency about blanks and the byte order mark does not extend to case: "PLY" in capitals
    // is refused.
    EXPECT_EQ(Load(model::LoadPlyFromBytes, ExporterPly("PLY", "\n")).Message(),
              "Failed to parse PLY data. Line 1: missing the \"ply\" magic line.");
}

// A reader failure is reported twice: in the error, as a sentence starting with a capital, and on
// the warning channel, in lower case with a line end. Both forms are fixed here.
TEST(LoadPly, AReaderFailureIsLoggedAsAWarning) {
    test::LogCapture log;
    const Loaded loaded = Load(model::LoadPlyFromBytes, "ply\nformat ascii 1.0\n");
    EXPECT_EQ(loaded.Message(), "Failed to parse PLY data. Line 2: missing end_header.");
    const std::vector<std::string> lines = log.Texts(LogChannel::Warning);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to parse PLY data: line 2: missing end_header\n");
}

// Blender 2.4x wrote free text into the header without the comment keyword: the line is skipped
// with a warning that names it, and the mesh is read.
TEST(LoadPly, AHeaderLineOfFreeTextIsSkippedWithAWarning) {
    std::string bytes = ExporterPly("ply", "\n");
    bytes.insert(bytes.find("element vertex"), "Created by Blender 2.49 - www.blender.org\n");
    test::LogCapture log;
    // The capture is opened before this call, so it holds what the one import logs.
    ExpectTriangleMesh(Load(model::LoadPlyFromBytes, bytes), {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              (std::vector<std::string>{"PLY header line 4: unknown keyword \"Created\", line skipped.\n"}));
}

// ---- OBJ

TEST(LoadObj, QuadsTriangulateAndGroupsMerge) {
    // Mixes in what a loader has to tolerate: a material library that does not exist, an unknown
    // material name, normals in the face corners, and two groups. With four vertices read so far,
    // the relative corners -4, -2 and -1 mean vertices 0, 2 and 3.
    const std::string obj =
        "# two groups\nmtllib absent.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n"
        "g first\nusemtl nothing\nf 1//1 2//1 3//1 4//1\ng second\nf -4 -2 -1\n";
    const Loaded loaded = Load(model::LoadObjFromBytes, obj);
    ASSERT_TRUE(loaded.error.IsOK()) << loaded.Message();
    EXPECT_EQ(loaded.Coordinates(), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    const std::vector<int32_t> connectivity = loaded.Connectivity();
    // Two triangles from the quad and one from the second group give nine indices. This is an
    // ASSERT because the iterator ranges below reach to the sixth index and beyond.
    ASSERT_EQ(connectivity.size(), 9u);
    // the quad's two triangles cover its four corners; the relative indices name vertices 0, 2, 3
    std::vector<int32_t> quad(connectivity.begin(), connectivity.begin() + 6);
    // Sorting and removing repeats leaves the set of corners used, so the test holds whichever
    // diagonal the quad is cut along.
    std::sort(quad.begin(), quad.end());
    quad.erase(std::unique(quad.begin(), quad.end()), quad.end());
    EXPECT_EQ(quad, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(connectivity.begin() + 6, connectivity.end()), (std::vector<int32_t>{0, 2, 3}));
}

TEST(LoadObj, DoublePrecisionNarrowsOnce) {
    // 1 + 2^-24 + 2^-60 rounds up to 1 + 2^-23 as a float, but through double it ties and rounds to 1
    const Loaded loaded = Load(model::LoadObjFromBytes, "v 1.0000000596046448 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(loaded.error.IsOK());
    // The double nearest to the written number is exactly 1 + 2^-24, halfway between the floats 1
    // and 1 + 2^-23, and the tie goes to the even one, 1. Parsing the text straight to float would
    // give the larger value, so this fixes the route the number takes.
    EXPECT_EQ(loaded.Coordinates()[0], 1.0f);
}

TEST(LoadObj, Errors) {
    // Corners count from 1, so 0 names nothing, and -7 reaches back past the first of three
    // vertices. Numbers too large for 64 bits are parse errors, while 4294967298 parses and is
    // then out of range: cut to 32 bits it would be 2, a valid vertex, so the range must be
    // checked before narrowing. The exponent 2147483648 is one more than a 32-bit int can hold.
    ExpectErrors(model::LoadObjFromBytes,
                 {
                     {"no vertices", "# nothing\n", "OBJ mesh contains no vertices."},
                     {"no faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "OBJ mesh contains no faces."},
                     {"index too big", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
                      "OBJ face references an out-of-range vertex index. Line 4: corner 3 names no vertex (the file "
                      "has 3, numbered from 1)."},
                     {"relative too far", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -7\n",
                      "OBJ face references an out-of-range vertex index. Line 4: corner 3 names no vertex (the file "
                      "has 3, numbered from 1)."},
                     {"index zero", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
                      "OBJ face references an out-of-range vertex index. Line 4: corner 1 names no vertex (the file "
                      "has 3, numbered from 1)."},
                     {"two corners", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\n",
                      "OBJ mesh faces did not triangulate to triangles. Line 5: a face of 2 corners (a face needs 3)."},
                     {"two coordinates", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n",
                      "Failed to parse OBJ data. Malformed vertex at line 2."},
                     // numbers past their type, which the text once carried into undefined behaviour
                     {"exponent past int", "v 1e2147483648 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                      "Failed to parse OBJ data. Malformed vertex at line 1."},
                     {"index past int64", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n",
                      "Failed to parse OBJ data. Malformed face corner at line 4."},
                     {"index past int32", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967298\n",
                      "OBJ face references an out-of-range vertex index. Line 4: corner 3 names no vertex (the file "
                      "has 3, numbered from 1)."},
                     {"corner not a number", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x/1\n",
                      "Failed to parse OBJ data. Malformed face corner at line 4."},
                 });
}

TEST(LoadObj, StatementsNotReadAreSkippedWhateverTheyHold) {
    // joint weights, free-form curves, lines, points and texture coordinates are never parsed
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvw 1e20 0.5\nvt 1e2147483648 0\nl 1 99999999999\n"
                            "p -5\ncurv 0 1 1 2\ns off\nf 1/1/1 2/1/1 3/1/1 # a comment 1e999\n";
    // The vt line carries the same oversized exponent that is an error on a v line, and the l and
    // p lines name vertices that do not exist. They may hold this because only v and f lines
    // matter here, and the text after # on the face line is dropped as well.
    ExpectTriangleMesh(Load(model::LoadObjFromBytes, obj), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
}

// A polygon of n corners must give n - 2 triangles whatever its shape, but just the convex one has
// its exact order fixed.
TEST(LoadObj, PolygonsOfManyCornersKeepEveryTriangle) {
    // a convex heptagon is the fan around its first corner; a concave L is cut inside its outline
    std::string heptagon;
    // 0.8975979 is a seventh of a full turn in radians, so the seven corners lie on the unit
    // circle in counter-clockwise order.
    for (int i = 0; i < 7; ++i)
        heptagon += "v " + std::to_string(std::cos(i * 0.8975979)) + " " + std::to_string(std::sin(i * 0.8975979)) + " 0\n";
    const Loaded convex = Load(model::LoadObjFromBytes, heptagon + "f 1 2 3 4 5 6 7\n");
    ASSERT_TRUE(convex.error.IsOK()) << convex.Message();
    // Seven corners give five triangles, each starting at corner 0.
    EXPECT_EQ(convex.Connectivity(), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6}));
    // a fan around the L's first corner (1, 2) would reach over the notch and turn its last
    // triangle over
    const Loaded concave =
        Load(model::LoadObjFromBytes, "v 1 2 0\nv 0 2 0\nv 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nf 1 2 3 4 5 6\n");
    ASSERT_TRUE(concave.error.IsOK()) << concave.Message();
    // Six corners give four triangles, so twelve indices. The cut itself is left open, and the
    // loop below checks what a valid one must satisfy.
    EXPECT_EQ(concave.Connectivity().size(), 12u);
    // The outline runs counter-clockwise, so a positive cross product means that a triangle turns
    // the same way. The last triangle of a fan from the first corner, (1, 2), (2, 1), (1, 1),
    // would give 1 * -1 - (-1 * 0) = -1 and be caught.
    for (size_t t = 0; t < 12; t += 3) {
        const std::vector<float> c = concave.Coordinates();
        const std::vector<int32_t> v = concave.Connectivity();
        // Three floats belong to each vertex, so vertex v starts at 3 * v. The pointers lead into
        // the local copy c, which lives until the end of this pass.
        const float* p = &c[3 * size_t(v[t])];
        const float* q = &c[3 * size_t(v[t + 1])];
        const float* r = &c[3 * size_t(v[t + 2])];
        // every triangle turns as the outline does, and none has its centre in the notch [1, 2]^2
        EXPECT_GT((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]), 0) << t / 3;
        // The centre is the sum divided by three, so a sum above 3 puts it above 1 on that axis.
        // The overturned triangle sums to 4 on both axes, which places its centre at (4/3, 4/3),
        // inside the notch.
        EXPECT_FALSE(p[0] + q[0] + r[0] > 3 && p[1] + q[1] + r[1] > 3) << t / 3;
    }
}

// The bad index turns up only after the vertices have been read, so the loader must not clear or
// fill the target until the whole input has proved good.
TEST(LoadObj, AFaceErrorLeavesTheTargetAsItWas) {
    ModelData model;
    // Marks the target, so that clearing it would be noticed; Load is not used because it begins
    // with an empty model.
    model.box.emplace();
    Error error;
    model::LoadObjFromBytes(model, Bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"), error);
    EXPECT_STREQ(error.message, "OBJ face references an out-of-range vertex index. Line 4: corner 3 names no vertex "
                                "(the file has 3, numbered from 1).");
    EXPECT_TRUE(model.box.has_value());
    EXPECT_FALSE(model.mesh.has_value());
}

// ---- every format

struct FormatCase {
    // The extension serves for the test file's name and the failure output; the loader is picked
    // by function pointer and not by name.
    const char* extension;
    Loader fromBytes;
    FileLoader fromFile;
    std::string bytes;
    // Kept per format because the loaders word it differently: STL and OFF say that the file was
    // not found, PLY and OBJ that their own kind could not be read.
    const char* missingFileMessage;
};

// One small valid input per format, enough for a success, so tests that loop over the table hold
// each importer to the same rules.
std::vector<FormatCase> FormatCases() {
    return {
        {".stl", model::LoadStlFromBytes, model::LoadStlFromFile, BinaryStl({kTriangle}), "File not found"},
        {".off", model::LoadOffFromBytes, model::LoadOffFromFile, kOffTriangle, "File not found"},
        {".ply", model::LoadPlyFromBytes, model::LoadPlyFromFile, kPlyAscii, "Failed to read PLY file."},
        {".obj", model::LoadObjFromBytes, model::LoadObjFromFile, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         "Failed to read OBJ file."},
    };
}

// The loader for files must give the same mesh as the one for bytes, so the tests on bytes above
// speak for both.
TEST(LoadMeshFile, FilesReadAsTheirBytes) {
    Error error;
    const TempDirCleanup dir = CreateTempDirectory("meshio", error);
    ASSERT_TRUE(error.IsOK());
    for (const FormatCase& c : FormatCases()) {
        const std::filesystem::path path = dir.GetPath() / (std::string("mesh") + c.extension);
        WriteFile(path, Bytes(c.bytes), error);
        Loaded fromFile;
        c.fromFile(fromFile.model, path.string(), fromFile.error);
        const Loaded fromBytes = Load(c.fromBytes, c.bytes);
        ASSERT_TRUE(fromFile.error.IsOK()) << c.extension << ": " << fromFile.Message();
        EXPECT_EQ(fromFile.Coordinates(), fromBytes.Coordinates()) << c.extension;
        EXPECT_EQ(fromFile.Connectivity(), fromBytes.Connectivity()) << c.extension;

        test::LogCapture log;
        Loaded missing;
        // "absent" is not created in the new directory. The failure must leave the fresh model
        // without a mesh.
        c.fromFile(missing.model, (dir.GetPath() / "absent").string(), missing.error);
        EXPECT_EQ(missing.Message(), c.missingFileMessage) << c.extension;
        EXPECT_FALSE(missing.model.mesh.has_value()) << c.extension;
    }
}

// An error set beforehand means that an earlier step failed, so a loader has to return at once,
// neither replacing the first message nor touching the model.
TEST(LoadMeshFile, AnEarlierErrorLeavesTheTargetAlone) {
    for (const FormatCase& c : FormatCases()) {
        ModelData model;
        model.constrainedNodes.emplace();
        model.constrainedNodes->emplace_back(7);
        Error error;
        error.SetFirstError("earlier", "here", 1);
        // The bytes are valid, so a loader that ignored the earlier error would succeed and leave
        // a mesh behind for the checks to find.
        c.fromBytes(model, Bytes(c.bytes), error);
        // The same Error goes to the file loader with a path that need not exist: a failure to
        // open it must not replace "earlier".
        c.fromFile(model, "anything", error);
        EXPECT_STREQ(error.message, "earlier") << c.extension;
        EXPECT_FALSE(model.mesh.has_value()) << c.extension;
        ASSERT_TRUE(model.constrainedNodes.has_value());
        // The value is compared as well as its presence, so a target that was reset and filled
        // again would be noticed.
        EXPECT_EQ((*model.constrainedNodes)[0], 7);
    }
}

// The counterpart of the failure tests: once an import succeeds, nothing from the previous model
// may remain, neither the box nor the flag for experimental data.
TEST(LoadMeshFile, SuccessResetsTheTarget) {
    for (const FormatCase& c : FormatCases()) {
        ModelData model;
        model.box.emplace();
        model.experimentalDataDetected = true;
        Error error;
        c.fromBytes(model, Bytes(c.bytes), error);
        ASSERT_TRUE(error.IsOK()) << c.extension;
        EXPECT_FALSE(model.box.has_value()) << c.extension;
        EXPECT_FALSE(model.experimentalDataDetected) << c.extension;
        EXPECT_TRUE(model.mesh.has_value()) << c.extension;
    }
}


// Surface meshes written by gmsh 4.8 from tests/data/gmsh/*.geo (`gmsh X.geo -2 -format stl
// [-bin]`): the welded mesh has the node count gmsh reports ("N nodes") and, being closed, 2N - 4
// triangles, each edge shared by exactly two of them.
TEST(MeshImportFromGmsh, LoadsWithTheCountsGmshReports) {
    struct Case {
        const char* file;
        size_t nodes;
    };
    // In a closed surface without handles, V - E + F = 2, and since each triangle has three edges
    // shared by two, 3F = 2E; together F = 2V - 4. So 162 nodes mean 320 triangles, and 60 nodes
    // mean 116.
    for (const Case& c : {Case{"sphere_binary.stl", 162}, Case{"box_ascii.stl", 60}}) {
        // Adds the file name to each failure message in this pass, as the checks below do not
        // print it themselves.
        SCOPED_TRACE(c.file);
        ModelData model;
        Error error;
        model::LoadStlFromFile(model, test::DataDir() + "/gmsh/" + c.file, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_TRUE(model.mesh.has_value());
        const MeshData& mesh = *model.mesh;
        EXPECT_EQ(mesh.coordinates.size(), 3 * c.nodes);
        // An ASSERT, because the loop below reads indices three at a time and relies on a whole
        // number of triangles.
        ASSERT_EQ(mesh.connectivity.size(), 3 * (2 * c.nodes - 4));
        // Counts how many triangles use each edge, keyed by its two vertex indices.
        std::map<std::pair<int32_t, int32_t>, int> edgeUses;
        for (size_t t = 0; t < mesh.connectivity.size(); t += 3) {
            for (int e = 0; e < 3; ++e) {
                // The remainder closes the triangle, giving the edges 0-1, 1-2 and 2-0.
                const int32_t a = mesh.connectivity[t + e], b = mesh.connectivity[t + (e + 1) % 3];
                // Neighbouring triangles run along their shared edge in opposite directions, so
                // the smaller index is put first: (9, 5) and (5, 9) then count as one edge. A
                // missing entry starts at zero.
                ++edgeUses[{std::min(a, b), std::max(a, b)}];
            }
        }
        // An edge used once would be a gap, as when two copies of a vertex were not welded, and
        // one used three times or more would mean that surfaces were joined wrongly.
        EXPECT_TRUE(std::all_of(edgeUses.begin(), edgeUses.end(), [](const auto& use) { return use.second == 2; }));
    }
}

}  // namespace model_utils_meshio_test
}  // namespace tavik
