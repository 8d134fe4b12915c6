// The quick reader walks the text once with a pointer, reads a string's plain run in one copy,
// converts numbers without building a string of them first and sizes each array once; picojson
// reads a character at a time through its line-counting input. Whatever it is not sure to read
// as picojson does, it refuses, and picojson reads the text instead.
#include <typlex/json.h>
#include <typlex/json_value.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Typlex::detail {

namespace {

// Deep enough for any description, inside the limit of every JSON read.
constexpr int kQuickReadMaxDepth = 64;
static_assert(kQuickReadMaxDepth < kJsonMaxDepth);

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// the bytes that end a string's plain run: the quote, the backslash and the control characters
constexpr std::array<bool, 256> kEndsPlainRun = [] {
    std::array<bool, 256> ends{};
    for (int c = 0; c < 0x20; ++c) ends[size_t(c)] = true;
    ends[size_t('"')] = ends[size_t('\\')] = true;
    return ends;
}();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// the characters picojson takes into a number before converting it
bool IsNumberCharacter(char c) { return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

class QuickReader {
public:
    QuickReader(const char* begin, const char* end) : _p(begin), _end(end) {}

    // the value and only white space after it
    bool Document(picojson::value& out) {
        if (!Value(out, 0)) return false;
        SkipSpace();
        return _p == _end;
    }

    bool Value(picojson::value& out, int depth) {
        SkipSpace();
        if (_p == _end) return false;
        switch (*_p) {
        case '"':
            ++_p;
            out = picojson::value(picojson::string_type, false);
            return String(out.get<std::string>());
        case '[': return Array(out, depth + 1);
        case '{': return Object(out, depth + 1);
        case 't': return Literal("true", picojson::value(true), out);
        case 'f': return Literal("false", picojson::value(false), out);
        case 'n': return Literal("null", picojson::value(), out);
        default: return Number(out);
        }
    }

private:
    void SkipSpace() {
        while (_p != _end && IsJsonSpace(*_p)) ++_p;
    }

    // skips space and takes `c` when it comes next
    bool Take(char c) {
        SkipSpace();
        if (_p == _end || *_p != c) return false;
        ++_p;
        return true;
    }

    bool Literal(const char* word, picojson::value value, picojson::value& out) {
        const size_t n = std::strlen(word);
        if (size_t(_end - _p) < n || std::memcmp(_p, word, n) != 0) return false;
        _p += n;
        out = std::move(value);
        return true;
    }

    // the text after the opening quote up to the closing one; picojson stops at a control
    // character, and its \u forms are left to it
    bool String(std::string& out) {
        for (;;) {
            const char* run = _p;
            while (_p != _end && !kEndsPlainRun[static_cast<unsigned char>(*_p)]) ++_p;
            out.append(run, _p);
            if (_p == _end || static_cast<unsigned char>(*_p) < 0x20) return false;
            if (*_p++ == '"') return true;
            if (_p == _end) return false;
            switch (*_p++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: return false;
            }
        }
    }

    void Digits() {
        while (_p != _end && IsDigit(*_p)) ++_p;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, not followed by another character picojson
    // would take into the number: an integer within int64 as int64, anything else with a
    // fraction or an exponent as the nearest double (as strtod gives it), both as picojson reads
    bool Number(picojson::value& out) {
        const char* start = _p;
        if (*_p == '-') ++_p;
        if (_p == _end || !IsDigit(*_p)) return false;
        if (*_p++ != '0') Digits();
        bool integer = true;
        if (_p != _end && *_p == '.') {
            ++_p;
            if (_p == _end || !IsDigit(*_p)) return false;
            Digits();
            integer = false;
        }
        if (_p != _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p != _end && (*_p == '+' || *_p == '-')) ++_p;
            if (_p == _end || !IsDigit(*_p)) return false;
            Digits();
            integer = false;
        }
        if (_p != _end && IsNumberCharacter(*_p)) return false;
        if (integer) {
            int64_t i = 0;
            const std::from_chars_result read = std::from_chars(start, _p, i);
            if (read.ec != std::errc() || read.ptr != _p) return false;
            out = picojson::value(i);
            return true;
        }
        double f = 0;
        const std::from_chars_result read = std::from_chars(start, _p, f, std::chars_format::general);
        if (read.ec != std::errc() || read.ptr != _p || !std::isfinite(f)) return false;
        out = picojson::value(f);
        return true;
    }

    // the elements are read into this depth's scratch list and moved into an array of their count
    bool Array(picojson::value& out, int depth) {
        if (depth > kQuickReadMaxDepth) return false;
        ++_p;
        std::vector<picojson::value>& items = _items[size_t(depth)];
        items.clear();
        if (!Take(']')) {
            do {
                items.emplace_back();
                if (!Value(items.back(), depth)) return false;
            } while (Take(','));
            if (!Take(']')) return false;
        }
        out = picojson::value(picojson::array_type, false);
        picojson::array& array = out.get<picojson::array>();
        array.reserve(items.size());
        for (picojson::value& item : items) array.emplace_back(std::move(item));
        items.clear();
        return true;
    }

    // a key met again is left to the strict read, which refuses it
    bool Object(picojson::value& out, int depth) {
        if (depth > kQuickReadMaxDepth) return false;
        ++_p;
        out = picojson::value(picojson::object_type, false);
        picojson::object& object = out.get<picojson::object>();
        if (Take('}')) return true;
        do {
            std::string key;
            if (!Take('"') || !String(key) || !Take(':')) return false;
            const auto [at, isNew] = object.try_emplace(std::move(key));
            if (!isNew || !Value(at->second, depth)) return false;
        } while (Take(','));
        return Take('}');
    }

    const char* _p;
    const char* _end;
    std::array<std::vector<picojson::value>, kQuickReadMaxDepth + 1> _items;
};

}  // namespace

bool QuickReadJson(std::string_view text, picojson::value& json) {
    picojson::value value;
    if (!QuickReader(text.data(), text.data() + text.size()).Document(value)) return false;
    json = std::move(value);
    return true;
}

}  // namespace Typlex::detail
