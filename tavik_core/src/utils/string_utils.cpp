#include <tavik_core/utils/log.h>
#include <tavik_core/utils/string_utils.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavik {
namespace {

template <typename Item>
std::string JoinItems(Span<const Item> items, std::string_view separator) {
    if (items.size() == 0) return {};
    // the exact length up front, so the result is built with one allocation
    size_t length = separator.size() * (items.size() - 1);
    for (const Item& item : items) length += item.size();
    std::string result;
    result.reserve(length);
    result.append(items[0]);
    for (size_t i = 1; i < items.size(); ++i) {
        result.append(separator);
        result.append(items[i]);
    }
    return result;
}

bool IsTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// only the first unsupported escape is reported; `at` is the index of the backslash
void ReportUnsupportedEscape(std::string& error, std::string_view text, size_t at) {
    if (!error.empty()) return;
    if (at + 1 < text.size()) {
        error = Format("Unsupported escape sequence: \"\\%c\" (index %zu)", text[at + 1], at);
    } else {
        error = Format("Unsupported escape sequence: \"\\\" (index %zu)", at);
    }
}

// the byte an escape inside quotes stands for; false for an unsupported one
bool UnescapeByte(char c, char& out) {
    switch (c) {
        case '"': out = '"'; return true;
        case '\'': out = '\''; return true;
        case '\\': out = '\\'; return true;
        case 'a': out = '\a'; return true;
        case 'b': out = '\b'; return true;
        case 'f': out = '\f'; return true;
        case 'n': out = '\n'; return true;
        case 'r': out = '\r'; return true;
        case 't': out = '\t'; return true;
        case 'v': out = '\v'; return true;
        default: out = c; return false;
    }
}

// appends the quoted run opening at `i` to `token`; returns the index after its closing quote
// (or the end of the text when the quote is never closed)
size_t AppendQuotedRun(std::string_view text, size_t i, std::string& token, std::string& error) {
    const char quote = text[i++];
    while (i < text.size() && text[i] != quote) {
        if (text[i] != '\\') {
            token.push_back(text[i++]);
            continue;
        }
        if (i + 1 == text.size()) {
            ReportUnsupportedEscape(error, text, i);
            return text.size();
        }
        char byte;
        if (!UnescapeByte(text[i + 1], byte)) ReportUnsupportedEscape(error, text, i);
        token.push_back(byte);
        i += 2;
    }
    return i < text.size() ? i + 1 : i;
}

}  // namespace

std::string Join(Span<const std::string_view> items, std::string_view separator) {
    return JoinItems(items, separator);
}

std::string Join(Span<const std::string> items, std::string_view separator) {
    return JoinItems(items, separator);
}

DynamicArray<std::string_view> Split(std::string_view text, std::string_view delimiters, bool keepEmpty,
                                     Allocator* allocator) {
    DynamicArray<std::string_view> pieces(allocator);
    if (text.empty()) return pieces;
    if (delimiters.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t cut = text.find_first_of(delimiters, pos);
        if (cut == std::string_view::npos) {
            // the remainder is never empty here
            pieces.emplace_back(text.substr(pos));
            return pieces;
        }
        if (cut > pos || keepEmpty) pieces.emplace_back(text.substr(pos, cut - pos));
        pos = cut + 1;
    }
    // the text ended with a delimiter
    if (keepEmpty) pieces.emplace_back(text.substr(text.size()));
    return pieces;
}

std::string_view Trim(std::string_view text) {
    size_t first = 0;
    while (first < text.size() && IsTrimSpace(text[first])) ++first;
    if (first == text.size()) return text.substr(0, 0);
    size_t last = text.size();
    while (IsTrimSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool EndsWithCaseInsensitive(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

DynamicArray<std::string> ConsoleTokenize(std::string_view text, std::string& error) {
    error.clear();
    DynamicArray<std::string> tokens(GetDefaultAllocator());
    std::string token;
    bool inToken = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (inToken) {
                tokens.emplace_back(std::move(token));
                token.clear();
            }
            inToken = false;
            ++i;
        } else if (c == '"' || c == '\'') {
            // an empty pair of quotes still makes a token
            i = AppendQuotedRun(text, i, token, error);
            inToken = true;
        } else {
            // outside quotes a backslash is an ordinary byte
            token.push_back(c);
            inToken = true;
            ++i;
        }
    }
    if (inToken) tokens.emplace_back(std::move(token));
    return tokens;
}

template <typename Container>
void SortAndRemoveDuplicates(Container& values) {
    // input that is already ascending costs one scan
    if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
    const auto kept = std::unique(values.begin(), values.end()) - values.begin();
    values.resize(static_cast<size_t>(kept));
}

template void SortAndRemoveDuplicates(std::vector<int>& values);
template void SortAndRemoveDuplicates(DynamicArray<int>& values);

}  // namespace tavik
