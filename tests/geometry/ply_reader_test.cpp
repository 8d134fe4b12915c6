/*
 * Checks ReadMesh against PLY data built in memory, both well-formed meshes and broken input.
 * MakePly writes a header from a Layout and then the matching body, passing each value through
 * Put, which encodes it as text or raw bytes. Binary data has no separators, so the order and
 * types of the Put calls must agree exactly with the property lines of the header. The tests then
 * compare the flat arrays of the resulting mesh, or the exact failure text, with fixed
 * expectations.
 */
#include <tavik_core/geometry/ply_reader.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace ply_reader_test {

// The span is made from the string's own pointer and length, so the string has to outlive the
// read. A temporary such as the result of MakePly lasts until the ReadMesh call it is passed to
// has returned.
Span<const char> Bytes(const std::string& s) { return {s.data(), s.size()}; }

// One value of a named PLY type in the given format, as the file stores it.
void Put(std::string& out, const std::string& format, const std::string& type, double value) {
    // In text, the trailing space is what separates one value from the next. Floating types get
    // six decimals, so 0.25 becomes "0.250000 ", while integer types go through long long, so a
    // uchar 200 becomes "200 " and not a character.
    if (format == "ascii") {
        const bool isFloat = type == "float" || type == "double" || type == "float32" || type == "float64";
        out += (isFloat ? std::to_string(value) : std::to_string(static_cast<long long>(value))) + " ";
        return;
    }
    // Eight bytes hold the widest type, double. A type name that matches none of the tests below
    // leaves size at 0, and nothing is appended.
    unsigned char raw[8];
    size_t size = 0;
    // The type of the argument sets the width, so the casts below decide how many bytes are
    // written: a short gives 2, a double 8.
    const auto Store = [&](auto v) {
        size = sizeof(v);
        std::memcpy(raw, &v, size);
    };
    if (type == "char" || type == "int8") Store(static_cast<int8_t>(value));
    if (type == "uchar" || type == "uint8") Store(static_cast<uint8_t>(value));
    if (type == "short" || type == "int16") Store(static_cast<int16_t>(value));
    if (type == "ushort" || type == "uint16") Store(static_cast<uint16_t>(value));
    if (type == "int" || type == "int32") Store(static_cast<int32_t>(value));
    if (type == "uint" || type == "uint32") Store(static_cast<uint32_t>(value));
    if (type == "float" || type == "float32") Store(static_cast<float>(value));
    if (type == "double" || type == "float64") Store(value);
    // The bytes were copied in host order. With a little-endian host, the int 1 is held as 01 00
    // 00 00 and is turned into 00 00 00 01 here. Only the bytes in use are reversed, not the whole
    // buffer.
    if (format == "binary_big_endian") std::reverse(raw, raw + size);
    out.append(reinterpret_cast<const char*>(raw), size);
}

// The strings go unchanged into the header and also choose the encoding in Put, so each type must
// be a name Put knows. countType has to hold 4, the length of the longest face.
struct Layout {
    std::string format;
    std::string coordType;
    std::string countType;
    std::string indexType;
    std::string listName;
};

const std::vector<std::array<double, 3>> kPositions = {{0, 0, 0}, {1.5, 0, -2}, {1, 1, 0.25}, {0, 1, 0}};
// A quad and a triangle, so that face boundaries can't be derived from one fixed corner count.
const std::vector<std::vector<double>> kFaces = {{0, 1, 2, 3}, {3, 2, 1}};

// A mesh with a colour between y and z, an "edge" element before the faces and a face property
// after the list, so the reader has to step over everything it does not keep.
std::string MakePly(const Layout& l) {
    // Only the magic line ends in a carriage return and newline; the lines after it end in a plain
    // newline, so the reader has to accept both in one header.
    std::string out = "ply\r\nformat " + l.format + " 1.0\ncomment made by the test\nobj_info none\n";
    out += "element vertex " + std::to_string(kPositions.size()) + "\n";
    out += "property " + l.coordType + " x\nproperty " + l.coordType + " y\nproperty uchar red\n";
    out += "property " + l.coordType + " z\n";
    out += "element edge 2\nproperty list uchar int corners\nproperty float weight\n";
    out += "element face " + std::to_string(kFaces.size()) + "\n";
    out += "property list " + l.countType + " " + l.indexType + " " + l.listName + "\nproperty short flags\n";
    out += "end_header\n";
    // Values follow the declared order x, y, red, z. A reader that took three coordinates in a row
    // would get the colour as z.
    for (const auto& p : kPositions) {
        Put(out, l.format, l.coordType, p[0]);
        Put(out, l.format, l.coordType, p[1]);
        Put(out, l.format, "uchar", 200);
        Put(out, l.format, l.coordType, p[2]);
        // Edges and faces get no newline, so in ascii all of them share one line. Reading succeeds
        // only if values are split at spaces and not counted by line.
        if (l.format == "ascii") out += "\n";
    }
    for (int e = 0; e < 2; ++e) {
        Put(out, l.format, "uchar", 2);
        Put(out, l.format, "int", e);
        Put(out, l.format, "int", e + 1);
        Put(out, l.format, "float", 0.5);
    }
    // With a uchar count and int indices, the first face takes 1 + 16 + 2 = 19 bytes and the
    // second 1 + 12 + 2 = 15. If the flags were not skipped, the second face's count would be read
    // from the wrong place.
    for (const auto& face : kFaces) {
        Put(out, l.format, l.countType, static_cast<double>(face.size()));
        for (double i : face) Put(out, l.format, l.indexType, i);
        Put(out, l.format, "short", -1);
    }
    return out;
}

TEST(PlyReader, EveryFormatAndTypeGivesTheSameMesh) {
    // Between them the rows cover both list names, alias spellings such as float32 beside float,
    // signed and unsigned counts, and indices stored as float.
    const std::vector<Layout> layouts = {
        {"ascii", "float", "uchar", "int", "vertex_indices"},
        {"ascii", "double", "int", "uint", "vertex_index"},
        {"binary_little_endian", "float", "uchar", "int", "vertex_indices"},
        {"binary_little_endian", "double", "ushort", "uint", "vertex_index"},
        {"binary_little_endian", "float32", "int8", "uint16", "vertex_indices"},
        {"binary_big_endian", "float", "uchar", "int", "vertex_indices"},
        {"binary_big_endian", "float64", "uint32", "int32", "vertex_index"},
        {"binary_big_endian", "double", "short", "uchar", "vertex_indices"},
        {"binary_big_endian", "float", "uchar", "float", "vertex_indices"},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.format + " " + l.coordType + " " + l.countType + " " + l.indexType);
        ply::PlyMesh mesh;
        std::string failure;
        ASSERT_TRUE(ply::ReadMesh(Bytes(MakePly(l)), mesh, failure)) << failure;
        // every position is exact in a float, so every coordinate type gives the same doubles
        std::vector<double> positions;
        for (const auto& p : kPositions) positions.insert(positions.end(), p.begin(), p.end());
        EXPECT_EQ(mesh.positions, positions);
        EXPECT_EQ(mesh.faceIndices, (std::vector<int64_t>{0, 1, 2, 3, 3, 2, 1}));
        // One entry more than there are faces: face f owns the indices from faceStarts[f] up to
        // faceStarts[f + 1], so the triangle is entries 4 to 6 of faceIndices.
        EXPECT_EQ(mesh.faceStarts, (std::vector<size_t>{0, 4, 7}));
    }
}

// A bad index doesn't fail the read. The face keeps its three corners, with 1.5 and NaN each
// replaced by -1, so later entries stay in place.
TEST(PlyReader, IndicesThatAreNoWholeNumbersBecomeMinusOne) {
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                      "property float z\nelement face 1\nproperty list uchar double vertex_indices\nend_header\n";
    for (int i = 0; i < 3; ++i) Put(out, "binary_little_endian", "float", 0);
    Put(out, "binary_little_endian", "uchar", 3);
    for (double v : {0.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) Put(out, "binary_little_endian", "double", v);
    ply::PlyMesh mesh;
    std::string failure;
    ASSERT_TRUE(ply::ReadMesh(Bytes(out), mesh, failure)) << failure;
    EXPECT_EQ(mesh.faceIndices, (std::vector<int64_t>{0, -1, -1}));
}

TEST(PlyReader, BadAndHostileDataFailWithAReason) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string faceList = "element face 1\nproperty list uchar int vertex_indices\n";
    const std::string binary = "ply\nformat binary_little_endian 1.0\n";
    // The expected failure is the whole message with its position: a line number for the header
    // and ascii data, or a byte offset counted from the end of the header for binary data.
    struct Case {
        const char* name;
        std::string bytes;
        const char* failure;
    };
    // At 12 bytes each, the declared vertices need 48 GB, yet 24 bytes follow. The expected error
    // is at byte 0, before any vertex is read.
    std::string fourBillionVertices = binary + "element vertex 4000000000\n" + xyz + faceList + "end_header\n";
    fourBillionVertices.append(24, '\0');
    // The vertex fills bytes 0 to 11, so the list count sits at byte 12. Its 4294967295 indices
    // would need 17179869180 bytes, while 8 remain.
    std::string longList = binary + "element vertex 1\n" + xyz +
                           "element face 1\nproperty list uint int vertex_indices\nend_header\n";
    longList.append(12, '\0');
    Put(longList, "binary_little_endian", "uint", 4294967295.0);
    longList.append(8, '\0');
    std::string negativeList = binary + "element vertex 1\n" + xyz +
                               "element face 1\nproperty list char int vertex_indices\nend_header\n";
    negativeList.append(12, '\0');
    Put(negativeList, "binary_little_endian", "char", -1);
    // every size test passes, then the data ends before the face's last property
    std::string truncated = binary + "element vertex 1\n" + xyz + faceList + "property short flags\nend_header\n";
    // The data stops at byte 25, where flags would begin, but the expected position is byte 12,
    // the start of the face.
    truncated.append(12, '\0');
    Put(truncated, "binary_little_endian", "uchar", 3);
    truncated.append(12, '\0');
    // Two vertices need 24 bytes and 20 are present, so the count is refused although the first
    // vertex is complete.
    std::string shortVertices = binary + "element vertex 2\n" + xyz + faceList + "end_header\n";
    shortVertices.append(20, '\0');
    const std::vector<Case> cases = {
        {"no magic", "plx\n", "line 1: missing the \"ply\" magic line"},
        {"no end", "ply\nformat ascii 1.0\n", "line 2: missing end_header"},
        {"no format", "ply\nelement vertex 0\nend_header\n", "line 3: missing format line before end_header"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\n", "line 2: unknown format \"binary_middle_endian\""},
        // a line of unknown keyword is skipped (with a warning)
        {"unknown keyword, then no end", "ply\nformat ascii 1.0\nvertex 3\n", "line 3: missing end_header"},
        {"orphan property", "ply\nformat ascii 1.0\nproperty float x\n", "line 3: property declared before any element"},
        {"float count", "ply\nformat ascii 1.0\nelement face 1\nproperty list float int vertex_indices\n",
         "line 4: list count type is not an integer type"},
        {"bad type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty real x\n", "line 4: malformed property line"},
        {"bad count", "ply\nformat ascii 1.0\nelement vertex -1\n", "line 3: malformed element line"},
        {"no vertex element", "ply\nformat ascii 1.0\n" + faceList + "end_header\n", "no element \"vertex\""},
        {"no face element", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n", "no element \"face\""},
        {"no z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n" + faceList +
                     "end_header\n",
         "element \"vertex\" lacks a scalar x, y or z"},
        {"no index list", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz +
                              "element face 1\nproperty list uchar int corners\nend_header\n",
         "element \"face\" has no list \"vertex_indices\" or \"vertex_index\""},
        {"four billion vertices", fourBillionVertices, "data byte 0: element \"vertex\" has more items than the data can hold"},
        {"list of 2^32 - 1", longList, "data byte 12: a list in element \"face\" is longer than the data left"},
        {"negative list", negativeList, "data byte 12: negative list length in element \"face\""},
        {"short vertices", shortVertices, "data byte 0: element \"vertex\" has more items than the data can hold"},
        {"truncated", truncated, "data byte 12: a value of element \"face\" is missing or malformed"},
        {"ascii word", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + faceList + "end_header\n0 zero 0\n",
         "line 10: a value of element \"vertex\" is missing or malformed"},
        {"ascii fraction as count", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + faceList +
                                        "end_header\n0 0 0\n3.5 0 0 0\n",
         "line 11: a value of element \"face\" is missing or malformed"},
    };
    // These are EXPECT checks, so one failing case doesn't hide the rest, and the name tells which
    // one it was.
    for (const Case& c : cases) {
        ply::PlyMesh mesh;
        std::string failure;
        EXPECT_FALSE(ply::ReadMesh(Bytes(c.bytes), mesh, failure)) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
    }
}

}  // namespace ply_reader_test
}  // namespace tavik
