// The strict read of JSON text through picojson's grammar. picojson bounds only the nesting of
// arrays (its object count is never taken), keeps the last value of a key given twice and ignores
// what follows the first value; its error text quotes the rest of the line, which may be the whole
// input. This read counts arrays and objects alike against kJsonMaxDepth, refuses a key given
// twice and any text after the value, and quotes at most kJsonExcerptCharacters of the input.
#include <typlex/json.h>
#include <typlex/json_value.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Typlex::detail {

namespace {

struct ParseFailure {
    enum class Kind { Syntax, Depth, DuplicateKey } kind = Kind::Syntax;
    int depth = 0;
    std::string key;
};

// picojson's default context, with the nesting counted for objects too and keys checked for
// repeats; the first failure is kept in `failure`.
class StrictContext {
public:
    StrictContext(picojson::value* out, int depth, ParseFailure& failure)
        : _out(out), _depth(depth), _failure(failure) {}
    StrictContext(const StrictContext&) = delete;
    StrictContext& operator=(const StrictContext&) = delete;

    bool set_null() {
        *_out = picojson::value();
        return true;
    }
    bool set_bool(bool b) {
        *_out = picojson::value(b);
        return true;
    }
    bool set_int64(int64_t i) {
        *_out = picojson::value(i);
        return true;
    }
    bool set_number(double f) {
        *_out = picojson::value(f);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in) {
        *_out = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(_out->get<std::string>(), in);
    }
    bool parse_array_start() {
        if (!Enter()) return false;
        *_out = picojson::value(picojson::array_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t) {
        picojson::array& array = _out->get<picojson::array>();
        array.emplace_back();
        StrictContext item(&array.back(), _depth + 1, _failure);
        return picojson::_parse(item, in);
    }
    bool parse_array_stop(size_t) { return true; }
    bool parse_object_start() {
        if (!Enter()) return false;
        *_out = picojson::value(picojson::object_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        const auto [at, isNew] = _out->get<picojson::object>().try_emplace(key);
        if (!isNew) {
            _failure.kind = ParseFailure::Kind::DuplicateKey;
            _failure.key = key;
            return false;
        }
        StrictContext member(&at->second, _depth + 1, _failure);
        return picojson::_parse(member, in);
    }
    bool parse_object_stop() { return true; }

private:
    // an array or object at this value's place; `_depth` containers already enclose it
    bool Enter() {
        if (_depth < kJsonMaxDepth) return true;
        _failure.kind = ParseFailure::Kind::Depth;
        _failure.depth = _depth + 1;
        return false;
    }

    picojson::value* _out;
    int _depth;
    ParseFailure& _failure;
};

// "line L, column C" of the character at `at`
std::string Place(std::string_view text, size_t at) {
    const size_t lineStart = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
    const size_t line = 1 + size_t(std::count(text.begin(), text.begin() + at, '\n'));
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::string JsonExcerpt(std::string_view text) {
    std::string excerpt;
    for (const char c : text) {
        if (c == '\n') break;
        if (static_cast<unsigned char>(c) < ' ') continue;
        if (excerpt.size() == kJsonExcerptCharacters) return excerpt + "...";
        excerpt.push_back(c);
    }
    return excerpt;
}

std::string ParseJsonWithPicojson(std::string_view text, picojson::value& json) {
    const char* const first = text.data();
    picojson::input<const char*> in(first, first + text.size());
    ParseFailure failure;
    picojson::value value;
    bool parsed = false;
    try {
        StrictContext context(&value, 0, failure);
        parsed = picojson::_parse(context, in);
    } catch (const std::overflow_error&) {
        // picojson refuses an infinite number by throwing, without any text
        return "a number is beyond the range of double";
    }
    if (parsed) {
        in.skip_ws();
        const size_t end = size_t(in.cur() - first);
        if (end == text.size()) {
            json = std::move(value);
            return std::string();
        }
        return "text after the JSON value at " + Place(text, end) + " near: " + JsonExcerpt(text.substr(end));
    }
    // picojson's error quotes from the character after the one it stopped at
    const size_t at = size_t(in.cur() - first);
    switch (failure.kind) {
        case ParseFailure::Kind::Depth:
            // the place of the bracket that opened one level too many
            return "nesting depth " + std::to_string(failure.depth) + " exceeds the limit of " +
                   std::to_string(kJsonMaxDepth) + " arrays and objects at " + Place(text, at - 1);
        case ParseFailure::Kind::DuplicateKey:
            return "duplicate key \"" + JsonExcerpt(failure.key) + "\" at " + Place(text, at);
        case ParseFailure::Kind::Syntax: break;
    }
    return "syntax error at line " + std::to_string(in.line()) + " near: " + JsonExcerpt(text.substr(at));
}

}  // namespace Typlex::detail
