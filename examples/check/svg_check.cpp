// Checks a picture an example wrote: well-formed XML (one root <svg> element in the SVG namespace,
// every element closed in order, quoted attributes, known entities only) holding the expected
// number of <g class="frame"> instants, each with the expected number of shapes, and of
// <polyline class="curve"> series.
//   tavik_svg_check <file.svg> <instants> <shapes per instant> <curves>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One open or just-closed tag. Parse keeps these on a stack, and Close folds a finished one into
// its parent, so a frame's shape total is complete by the time its own end tag is reached.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    int shapes = 0;  // shapes directly or deeper inside, for frames
};

bool IsShape(const std::string& name) {
    return name == "polygon" || name == "polyline" || name == "circle" || name == "rect" || name == "line" ||
           name == "path" || name == "ellipse";
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// Text and attribute values: '<' never, '&' only as an entity.
bool CharactersAreWellFormed(const std::string& text) {
    if (text.find('<') != std::string::npos) return false;
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
        const size_t end = text.find(';', at);
        if (end == std::string::npos) return false;
        const std::string entity = text.substr(at + 1, end - at - 1);
        if (entity != "lt" && entity != "gt" && entity != "amp" && entity != "quot" && entity != "apos" &&
            !(entity.size() > 1 && entity[0] == '#'))
            return false;
    }
    return true;
}

// A single forward pass over the text. Call Parse once, then read frameShapes and curves; after a
// non-empty result they hold just what was closed before the fault.
class Checker {
public:
    explicit Checker(std::string text) : _text(std::move(text)) {}

    // Empty when well-formed, else what is wrong.
    std::string Parse() {
        // rfind with position 0 can match at the very start alone, so this is a prefix test.
        if (_text.rfind("<?xml", 0) == 0) {
            const size_t end = _text.find("?>");
            if (end == std::string::npos) return "unterminated XML declaration";
            _at = end + 2;
        }
        bool rootSeen = false;
        std::vector<Element> open;
        while (_at < _text.size()) {
            const size_t tag = _text.find('<', _at);
            // Everything up to the next '<', or the rest of the file when there is none; it may be
            // empty between adjacent tags.
            const std::string text = _text.substr(_at, tag == std::string::npos ? std::string::npos : tag - _at);
            if (!CharactersAreWellFormed(text)) return "bad character data near offset " + std::to_string(_at);
            // With no element open, before or after the root, whitespace alone may stand between
            // tags.
            if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) return "text outside the root";
            if (tag == std::string::npos) break;
            _at = tag;
            if (_text.compare(_at, 4, "<!--") == 0) {
                const size_t end = _text.find("-->", _at);
                if (end == std::string::npos) return "unterminated comment";
                _at = end + 3;
                continue;
            }
            if (_text.compare(_at, 2, "</") == 0) {
                _at += 2;
                const std::string name = Name();
                Skip();
                if (_at >= _text.size() || _text[_at] != '>') return "bad end tag </" + name;
                ++_at;
                // The end tag must name the innermost open element, which enforces nesting: in
                // <g><rect></g> the top of the stack is rect, so </g> is refused. Open names are
                // never empty, so "</>" fails here too.
                if (open.empty() || open.back().name != name) return "end tag </" + name + "> does not match";
                Close(open);
                continue;
            }
            ++_at;
            Element element;
            element.name = Name();
            if (element.name.empty()) return "bad start tag near offset " + std::to_string(tag);
            // rootSeen stays set after the root closes, so an empty stack then means a second
            // root.
            if (open.empty() && rootSeen) return "a second root element";
            while (true) {
                Skip();
                if (_at >= _text.size()) return "unterminated tag <" + element.name;
                // Leaves _at on the '>' or the '/', which the code after the loop relies on to
                // tell the two endings apart.
                if (_text[_at] == '>' || _text.compare(_at, 2, "/>") == 0) break;
                const std::string key = Name();
                Skip();
                if (key.empty() || _at >= _text.size() || _text[_at] != '=') return "bad attribute in <" + element.name;
                ++_at;
                Skip();
                // At the end of the text this becomes 0, which fails the quote test below instead
                // of reading past the end.
                const char quote = _at < _text.size() ? _text[_at] : 0;
                if (quote != '"' && quote != '\'') return "unquoted attribute " + key;
                // The value ends at the same kind of quote that opened it, so the other kind may
                // appear inside.
                const size_t end = _text.find(quote, _at + 1);
                if (end == std::string::npos) return "unterminated attribute " + key;
                const std::string value = _text.substr(_at + 1, end - _at - 1);
                if (!CharactersAreWellFormed(value)) return "bad attribute value of " + key;
                // emplace leaves an existing key alone and reports false, which is how a repeated
                // attribute is noticed.
                if (!element.attributes.emplace(key, value).second) return "attribute " + key + " given twice";
                _at = end + 1;
            }
            if (open.empty()) {
                rootSeen = true;
                // A missing xmlns reads as an empty string through operator[], and so is refused
                // as well.
                if (element.name != "svg" || element.attributes["xmlns"] != "http://www.w3.org/2000/svg")
                    return "the root is not an SVG element";
            }
            const bool empty = _text[_at] == '/';
            _at += empty ? 2 : 1;
            // A self-closing element is pushed and closed at once, so it is counted by the same
            // code as one with an end tag.
            open.push_back(element);
            if (empty) Close(open);
        }
        if (!open.empty()) return "<" + open.back().name + "> is not closed";
        if (!rootSeen) return "no root element";
        return "";
    }

    std::vector<int> frameShapes;  // shapes of each instant, in order
    int curves = 0;

private:
    // Returns an empty string, without moving, when no name starts here; the callers turn that
    // into an error.
    std::string Name() {
        const size_t start = _at;
        while (_at < _text.size() && IsNameChar(_text[_at])) ++_at;
        return _text.substr(start, _at - start);
    }
    void Skip() {
        while (_at < _text.size() && std::strchr(" \t\r\n", _text[_at]) != nullptr) ++_at;
    }
    // counts what the closed element adds to its picture
    void Close(std::vector<Element>& open) {
        // Copied, since pop_back destroys the stack's own element.
        const Element element = open.back();
        open.pop_back();
        const auto cls = element.attributes.find("class");
        const std::string kind = cls == element.attributes.end() ? "" : cls->second;
        if (element.name == "g" && kind == "frame") frameShapes.push_back(element.shapes);
        if (element.name == "polyline" && kind == "curve") ++curves;
        // Passes the whole subtree's count up one level. A frame holding a polygon and a group of
        // two polylines receives 1 from the polygon and 2 from the group, which is no shape
        // itself, so it ends with 3.
        if (!open.empty()) open.back().shapes += element.shapes + (IsShape(element.name) ? 1 : 0);
    }

    std::string _text;
    size_t _at = 0;
};

}  // namespace

// Exits with 2 for a wrong argument count, 1 for an unreadable, malformed or mismatching picture,
// and 0 when all counts agree.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <file.svg> <instants> <shapes per instant> <curves>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::printf("%s: cannot be read\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    Checker checker(text.str());
    const std::string fault = checker.Parse();
    if (!fault.empty()) {
        std::printf("%s: not well-formed: %s\n", argv[1], fault.c_str());
        return 1;
    }
    const int frames = std::atoi(argv[2]), shapes = std::atoi(argv[3]), curves = std::atoi(argv[4]);
    bool ok = int(checker.frameShapes.size()) == frames && checker.curves == curves;
    // Every instant must match by itself, so a surplus in one cannot make up for a shortfall in
    // another: with 4 expected, instants of 3 and 5 fail.
    for (const int n : checker.frameShapes) ok = ok && n == shapes;
    std::printf("%s: well-formed, %zu instants of", argv[1], checker.frameShapes.size());
    for (const int n : checker.frameShapes) std::printf(" %d", n);
    std::printf(" shapes, %d curves (expected %d of %d, %d): %s\n", checker.curves, frames, shapes, curves,
                ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
