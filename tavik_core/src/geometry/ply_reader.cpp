/*
 * Turns the bytes of a PLY mesh, ASCII or binary in either byte order, into flat vertex positions
 * and flat face corner indices with a table of offsets. The header is parsed into elements and
 * properties first, then searched for the coordinates and the index list, and only then is the
 * body read. The body has no directory, so elements are consumed in header order and unwanted ones
 * are read past. Counts in the file are compared with the bytes left before they size a
 * reservation or a skip. A failure travels up as false plus a text, and body failures get their
 * position added last.
 */
#include <tavik_core/geometry/ply_reader.h>

#include <tavik_core/utils/log.h>

#include "text_tokens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace tavik::ply {

namespace {

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

struct ScalarName {
    const char* name;
    Scalar type;
};

// both the original names and the sized ones
constexpr std::array<ScalarName, 16> kScalarNames = {{
    {"char", Scalar::Int8},     {"int8", Scalar::Int8},     {"uchar", Scalar::UInt8},   {"uint8", Scalar::UInt8},
    {"short", Scalar::Int16},   {"int16", Scalar::Int16},   {"ushort", Scalar::UInt16}, {"uint16", Scalar::UInt16},
    {"int", Scalar::Int32},     {"int32", Scalar::Int32},   {"uint", Scalar::UInt32},   {"uint32", Scalar::UInt32},
    {"float", Scalar::Float32}, {"float32", Scalar::Float32}, {"double", Scalar::Float64}, {"float64", Scalar::Float64},
}};

// An unknown name gives no type, and so does the empty token of a line that ends early, so callers
// report both as a malformed line.
std::optional<Scalar> ScalarFromName(std::string_view name) {
    for (const ScalarName& s : kScalarNames)
        if (name == s.name) return s.type;
    return std::nullopt;
}

size_t ScalarSize(Scalar type) {
    switch (type) {
        case Scalar::Int8:
        case Scalar::UInt8: return 1;
        case Scalar::Int16:
        case Scalar::UInt16: return 2;
        case Scalar::Int32:
        case Scalar::UInt32:
        case Scalar::Float32: return 4;
        case Scalar::Float64: return 8;
    }
    // The switch covers all the enumerators, so none gets here. The result is still nonzero
    // because CanHold divides by it.
    return 8;
}

bool IsInteger(Scalar type) { return type != Scalar::Float32 && type != Scalar::Float64; }

// For a list, `type` is the type of the entries and `countType` that of the length stored in front
// of them. For a scalar, `countType` has no meaning.
struct Property {
    std::string name;
    Scalar type = Scalar::Float32;
    bool isList = false;
    Scalar countType = Scalar::UInt8;
};

struct Element {
    std::string name;
    uint64_t count = 0;
    // In declaration order, which is also the order of the values within an item of the body.
    std::vector<Property> properties;
};

struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
    // Offset from the start of the file to the first byte after the line end of end_header.
    size_t dataStart = 0;
    size_t lines = 0;  // of the header, end_header included
};

// the header's lines, each without its line end: a line feed, a carriage return and a line feed,
// or a lone carriage return as older tools on other systems write; false at the end of the bytes
bool NextLine(Span<const char> bytes, size_t& pos, std::string_view& line) {
    if (pos >= bytes.size()) return false;
    const std::string_view rest(bytes.data() + pos, bytes.size() - pos);
    // Without a line end the search gives npos, the largest size_t, so the minimum picks the rest
    // of the bytes as the last line.
    const size_t length = std::min(rest.find_first_of("\r\n"), rest.size());
    line = rest.substr(0, length);
    size_t end = length;
    // Two separate tests in this order cover the three line ends: "ply\r\n" advances by 5, while
    // "ply\n" and "ply\r" advance by 4. At least one byte is consumed per call, so loops over the
    // lines end.
    if (end < rest.size() && rest[end] == '\r') ++end;
    if (end < rest.size() && rest[end] == '\n') ++end;
    pos += end;
    return true;
}

// the magic line as exporters write it: "ply" alone, with trailing blanks, and after a UTF-8
// byte order mark
bool IsMagicLine(std::string_view line) {
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    text::Tokens tokens(line.data(), line.data() + line.size());
    // The second token must be empty, so "ply 1" is refused.
    return tokens.Next() == "ply" && tokens.Next().empty();
}

// Attaches the property to the element declared last. "property list uchar int vertex_indices"
// gives a list with countType UInt8 and type Int32, "property float x" a scalar of type Float32.
// The caller has already taken the keyword from `tokens`.
bool ParseProperty(text::Tokens& tokens, Header& header, std::string& failure) {
    if (header.elements.empty()) {
        failure = "property declared before any element";
        return false;
    }
    Property property;
    std::string_view type = tokens.Next();
    if (type == "list") {
        property.isList = true;
        const std::optional<Scalar> countType = ScalarFromName(tokens.Next());
        // ReadList converts the length to an unsigned integer, so a floating-point count type is
        // refused here and fractions or NaN never reach that conversion.
        if (!countType || !IsInteger(*countType)) {
            failure = "list count type is not an integer type";
            return false;
        }
        property.countType = *countType;
        // After the count type, the next token is the entry type, and from here lists and scalars
        // share the same path.
        type = tokens.Next();
    }
    const std::optional<Scalar> scalar = ScalarFromName(type);
    const std::string_view name = tokens.Next();
    if (!scalar || name.empty()) {
        failure = "malformed property line";
        return false;
    }
    property.type = *scalar;
    property.name = name;
    header.elements.back().properties.push_back(std::move(property));
    return true;
}

// Reads lines up to end_header and leaves the start of the body in `header`. The format line may
// stand anywhere between the magic line and end_header, and a later one replaces an earlier one.
bool ParseHeader(Span<const char> bytes, Header& header, std::string& failure) {
    size_t pos = 0;
    std::string_view line;
    if (!NextLine(bytes, pos, line) || !IsMagicLine(line)) {
        failure = "line 1: missing the \"ply\" magic line";
        return false;
    }
    bool haveFormat = false;
    size_t number = 1;
    // every failure of the header names its line
    const auto fail = [&](std::string why) {
        // `why` is a copy, which matters when ParseProperty has put its text into `failure` and
        // that same string is passed in here and overwritten.
        failure = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (NextLine(bytes, pos, line)) {
        ++number;
        text::Tokens tokens(line.data(), line.data() + line.size());
        const std::string_view keyword = tokens.Next();
        // The empty keyword is a blank line, or one with a comment mark missing its text; both
        // carry no declaration.
        if (keyword.empty() || keyword == "comment" || keyword == "obj_info") continue;
        if (keyword == "end_header") {
            if (!haveFormat) return fail("missing format line before end_header");
            header.dataStart = pos;
            header.lines = number;
            return true;
        }
        if (keyword == "format") {
            const std::string_view format = tokens.Next();
            if (format == "ascii") {
                header.format = Format::Ascii;
            } else if (format == "binary_little_endian") {
                header.format = Format::BinaryLittleEndian;
            } else if (format == "binary_big_endian") {
                header.format = Format::BinaryBigEndian;
            } else {
                return fail("unknown format \"" + std::string(format) + "\"");
            }
            haveFormat = true;
        } else if (keyword == "element") {
            Element element;
            element.name = tokens.Next();
            if (element.name.empty() || !text::ParseInt(tokens.Next(), element.count))
                return fail("malformed element line");
            // Later property lines add to this element until the next element line.
            header.elements.push_back(std::move(element));
        } else if (keyword == "property") {
            if (!ParseProperty(tokens, header, failure)) return fail(failure);
        } else {
            // free text some exporters write without the comment keyword
            TAVIK_LOG(LogChannel::Warning, "PLY header line %zu: unknown keyword \"%.*s\", line skipped.", number,
                      int(std::min<size_t>(keyword.size(), 64)), keyword.data());
        }
    }
    return fail("missing end_header");
}

// reads values of the body one at a time, ASCII tokens or binary scalars in either byte order
class BodyReader {
public:
    BodyReader(Span<const char> body, Format format)
        : _body(body), _format(format), _tokens(body.data(), body.data() + body.size()) {}

    // Each format has its own cursor: the tokenizer's for ASCII, `_pos` for binary.
    size_t Remaining() const { return _format == Format::Ascii ? _tokens.Remaining() : _body.size() - _pos; }
    // where the failure is: the line of an ASCII body (counted from the file's first line, after
    // `headerLines`), the byte offset into a binary one
    std::string Where(size_t headerLines) const {
        if (_format != Format::Ascii) return "data byte " + std::to_string(_mark);
        // the item starts at its first character
        size_t at = _mark;
        // After the previous item the mark still stands before its line end, so without this step
        // the line reported would be one too low.
        while (at < _body.size() && (_body[at] == ' ' || _body[at] == '\t' || _body[at] == '\r' || _body[at] == '\n'))
            ++at;
        const size_t feeds = size_t(std::count(_body.data(), _body.data() + at, '\n'));
        return "line " + std::to_string(headerLines + 1 + feeds);
    }
    // remembers where the item about to be read starts
    void MarkItem() { _mark = _body.size() - Remaining(); }

    // Whether the bytes left can hold `count` values of `bytesPerValue` binary bytes each; in ASCII
    // every value takes at least one character and a separator, the last separator optional.
    bool CanHold(uint64_t count, size_t bytesPerValue) const {
        // For example, "1 2 3" has 5 characters and can hold (5 + 1) / 2 = 3 values. The byte
        // width plays no part in ASCII.
        if (_format == Format::Ascii) return count <= (Remaining() + 1) / 2;
        return count <= Remaining() / bytesPerValue;
    }
    // Whether the bytes left can hold `count` items of at least `itemBytes` > 0 bytes each.
    bool CanHoldItems(uint64_t count, size_t itemBytes) const {
        // `itemBytes` already counts a separator for each value. Two items of three values, "0 0 0
        // 1 1 1", take 11 characters, and (11 + 1) / 6 = 2.
        if (_format == Format::Ascii) return count <= (Remaining() + 1) / itemBytes;
        return count <= Remaining() / itemBytes;
    }
    Format GetFormat() const { return _format; }

    // Reads one value and moves past it, widening it to double, which holds every binary type here
    // exactly.
    bool Read(Scalar type, double& value) {
        if (_format == Format::Ascii) return ReadToken(type, value);
        const size_t size = ScalarSize(type);
        // `_pos` never passes the end, as it moves only after this test or by a skip that CanHold
        // has checked, so the subtraction cannot wrap.
        if (_body.size() - _pos < size) return false;
        std::array<unsigned char, 8> raw{};
        std::memcpy(raw.data(), _body.data() + _pos, size);
        _pos += size;
        // True when the file and the machine differ in byte order. Only the first `size` bytes are
        // reversed, since the value sits at the front of the buffer.
        const bool swap = (_format == Format::BinaryBigEndian) != (std::endian::native == std::endian::big);
        if (swap) std::reverse(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(size));
        value = Decode(type, raw.data());
        return true;
    }

    // skips `bytes` binary bytes known to be there
    void SkipBinary(size_t bytes) { _pos += bytes; }

private:
    // Tokens come from the whole body, so an item ends after its declared values and not at a line
    // break.
    bool ReadToken(Scalar type, double& value) {
        const std::string_view token = _tokens.Next();
        if (IsInteger(type)) {
            int64_t i = 0;
            if (!text::ParseInt(token, i)) return false;
            value = static_cast<double>(i);
            return true;
        }
        return text::ParseDouble(token, value);
    }

    template <typename T>
    static double As(const unsigned char* raw) {
        T v;
        // Copying the bytes avoids alignment and aliasing trouble that a pointer cast would bring.
        std::memcpy(&v, raw, sizeof(T));
        return static_cast<double>(v);
    }

    // Expects the bytes in the machine's own order, so Read swaps them first.
    static double Decode(Scalar type, const unsigned char* raw) {
        switch (type) {
            case Scalar::Int8: return As<int8_t>(raw);
            case Scalar::UInt8: return As<uint8_t>(raw);
            case Scalar::Int16: return As<int16_t>(raw);
            case Scalar::UInt16: return As<uint16_t>(raw);
            case Scalar::Int32: return As<int32_t>(raw);
            case Scalar::UInt32: return As<uint32_t>(raw);
            case Scalar::Float32: return As<float>(raw);
            case Scalar::Float64: return As<double>(raw);
        }
        return 0.0;
    }

    Span<const char> _body;
    Format _format;
    // Used by binary bodies alone; in ASCII it stays 0 and the position lives in `_tokens`.
    size_t _pos = 0;
    // Counted from the start of the body, not of the file.
    size_t _mark = 0;
    text::Tokens _tokens;
};

// fewest bytes one item of `element` takes, counting an empty list for every list
size_t MinItemBytes(const Element& element, Format format) {
    // Three float32 coordinates take 12 bytes in binary and 6 characters in ASCII, a digit and a
    // separator for each. A list with a uchar count adds 1 byte in binary.
    size_t bytes = 0;
    for (const Property& p : element.properties)
        bytes += format == Format::Ascii ? 2 : ScalarSize(p.isList ? p.countType : p.type);
    return bytes;
}

// the data ended, or a value did not parse as its type
std::string BadValue(const Element& element) {
    return "a value of element \"" + element.name + "\" is missing or malformed";
}

// an index outside the int64 range or not a whole number becomes -1, which every range test refuses
int64_t ToIndex(double value) {
    // The negated test also catches NaN, which fails both comparisons. The limits lie inside the
    // int64 range, so the cast below is defined. 7.0 gives 7 and 2.5 gives -1, while a whole
    // negative number passes unchanged.
    if (!(value >= -9.2e18 && value <= 9.2e18) || std::trunc(value) != value) return -1;
    return static_cast<int64_t>(value);
}

// what one element contributes: property positions of x, y, z in "vertex" and of the index
// list in "face"; -1 when absent
struct Targets {
    int x = -1, y = -1, z = -1;
    int faceList = -1;
};

// The first match wins. A list and a scalar of the same name are told apart, so a list called "x"
// is no coordinate.
int FindProperty(const Element& element, std::string_view name, bool isList) {
    for (size_t i = 0; i < element.properties.size(); ++i) {
        const Property& p = element.properties[i];
        if (p.name == name && p.isList == isList) return static_cast<int>(i);
    }
    return -1;
}

// Reads the length and then the entries of one list. They are stored when `keep` is set and
// otherwise passed over, so that the next property starts at the right place.
bool ReadList(BodyReader& body, const Element& element, const Property& property, bool keep, PlyMesh& mesh,
              std::string& failure) {
    double length = 0;
    if (!body.Read(property.countType, length)) {
        failure = BadValue(element);
        return false;
    }
    if (length < 0) {
        failure = "negative list length in element \"" + element.name + "\"";
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(length);
    const size_t itemSize = ScalarSize(property.type);
    // This must come before the skip: it bounds n * itemSize by the bytes left, so the product
    // cannot overflow and the cursor stays inside the body.
    if (!body.CanHold(n, itemSize)) {
        failure = "a list in element \"" + element.name + "\" is longer than the data left";
        return false;
    }
    // Five unwanted float32 entries are passed in one step of 20 bytes. ASCII entries vary in
    // width, so they go through the loop below and must still parse.
    if (!keep && body.GetFormat() != Format::Ascii) {
        body.SkipBinary(n * itemSize);
        return true;
    }
    for (uint64_t i = 0; i < n; ++i) {
        double value = 0;
        if (!body.Read(property.type, value)) {
            failure = BadValue(element);
            return false;
        }
        if (keep) mesh.faceIndices.push_back(ToIndex(value));
    }
    return true;
}

// Reads all items of one element, storing coordinates or face indices only where `targets` names
// them. An element with default targets is consumed without storing anything.
bool ReadElement(BodyReader& body, const Element& element, const Targets& targets, PlyMesh& mesh,
                 std::string& failure) {
    const size_t itemBytes = MinItemBytes(element, body.GetFormat());
    // items without properties take no bytes, whatever their count
    if (itemBytes == 0) return true;
    // Marked before the capacity test, so that its failure points at the start of the element's
    // data.
    body.MarkItem();
    if (!body.CanHoldItems(element.count, itemBytes)) {
        failure = "element \"" + element.name + "\" has more items than the data can hold";
        return false;
    }
    const bool isVertex = targets.x >= 0;
    const bool isFace = targets.faceList >= 0;
    // The capacity test above keeps a huge count in the header from turning into a huge
    // reservation.
    if (isVertex) mesh.positions.reserve(3 * element.count);
    if (isFace) mesh.faceStarts.reserve(element.count + 1);
    const int numProperties = static_cast<int>(element.properties.size());
    for (uint64_t item = 0; item < element.count; ++item) {
        body.MarkItem();
        std::array<double, 3> xyz{};
        for (int i = 0; i < numProperties; ++i) {
            const Property& property = element.properties[static_cast<size_t>(i)];
            if (property.isList) {
                if (!ReadList(body, element, property, i == targets.faceList, mesh, failure)) return false;
                continue;
            }
            double value = 0;
            if (!body.Read(property.type, value)) {
                failure = BadValue(element);
                return false;
            }
            // Matching by position lets x, y and z come in any order among other properties. An
            // absent target is -1 and equals no index.
            if (i == targets.x) xyz[0] = value;
            if (i == targets.y) xyz[1] = value;
            if (i == targets.z) xyz[2] = value;
        }
        if (isVertex) mesh.positions.insert(mesh.positions.end(), xyz.begin(), xyz.end());
        // Face i takes the indices from faceStarts[i] up to faceStarts[i + 1]. A triangle followed
        // by a quad gives 0, 3, 7, and an empty list repeats the last offset.
        if (isFace) mesh.faceStarts.push_back(mesh.faceIndices.size());
    }
    return true;
}

// where the positions and the index lists are, or why they cannot be read
bool FindTargets(const Header& header, std::vector<Targets>& targets, std::string& failure) {
    // One entry per element, in the same order, so ReadMesh can use one index for both.
    targets.assign(header.elements.size(), Targets{});
    int vertex = -1, face = -1;
    for (size_t e = 0; e < header.elements.size(); ++e) {
        const Element& element = header.elements[e];
        // The first element of each name is taken; a later one with the same name is read past
        // like any other.
        if (element.name == "vertex" && vertex < 0) vertex = static_cast<int>(e);
        if (element.name == "face" && face < 0) face = static_cast<int>(e);
    }
    if (vertex < 0 || face < 0) {
        failure = vertex < 0 ? "no element \"vertex\"" : "no element \"face\"";
        return false;
    }
    Targets& v = targets[static_cast<size_t>(vertex)];
    const Element& vertexElement = header.elements[static_cast<size_t>(vertex)];
    v.x = FindProperty(vertexElement, "x", false);
    v.y = FindProperty(vertexElement, "y", false);
    v.z = FindProperty(vertexElement, "z", false);
    if (v.x < 0 || v.y < 0 || v.z < 0) {
        failure = "element \"vertex\" lacks a scalar x, y or z";
        return false;
    }
    const Element& faceElement = header.elements[static_cast<size_t>(face)];
    int list = FindProperty(faceElement, "vertex_indices", true);
    // The second spelling counts only when the first is absent, whatever their order in the
    // header.
    if (list < 0) list = FindProperty(faceElement, "vertex_index", true);
    if (list < 0) {
        failure = "element \"face\" has no list \"vertex_indices\" or \"vertex_index\"";
        return false;
    }
    targets[static_cast<size_t>(face)].faceList = list;
    return true;
}

}  // namespace

// After a failure in the body, `mesh` keeps what was read up to that point, so its contents are
// complete only when this returns true.
bool ReadMesh(Span<const char> bytes, PlyMesh& mesh, std::string& failure) {
    mesh = {};
    Header header;
    std::vector<Targets> targets;
    if (!ParseHeader(bytes, header, failure) || !FindTargets(header, targets, failure)) return false;
    // The leading 0 starts the first face, so n faces give n + 1 offsets.
    mesh.faceStarts.push_back(0);
    BodyReader body(bytes.subspan(header.dataStart), header.format);
    for (size_t e = 0; e < header.elements.size(); ++e) {
        if (!ReadElement(body, header.elements[e], targets[e], mesh, failure)) {
            // The reader still holds the mark of the failed item, so the position is added here
            // and the functions below it need not know it.
            failure = body.Where(header.lines) + ": " + failure;
            return false;
        }
    }
    return true;
}

}  // namespace tavik::ply
