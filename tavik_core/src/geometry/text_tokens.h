#pragma once
// Whitespace-separated tokens of mesh text formats, read in place from a byte range.
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace tavik::text {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Cursor over [begin, end); tokens never reach past `end`.
class Tokens {
public:
    Tokens(const char* begin, const char* end) : _p(begin), _end(end) {}

    // The next token, empty at the end of the range.
    std::string_view Next() {
        while (_p < _end && IsSpace(*_p)) ++_p;
        const char* start = _p;
        while (_p < _end && !IsSpace(*_p)) ++_p;
        return {start, static_cast<size_t>(_p - start)};
    }
    // Bytes not yet consumed.
    size_t Remaining() const { return static_cast<size_t>(_end - _p); }

private:
    const char* _p;
    const char* _end;
};

// a leading '+' is accepted as the standard streams do
inline std::string_view WithoutPlus(std::string_view token) {
    return token.size() > 1 && token[0] == '+' ? token.substr(1) : token;
}

// Whether the whole token is a decimal integer in the range of T.
template <typename T>
bool ParseInt(std::string_view token, T& value) {
    token = WithoutPlus(token);
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return !token.empty() && ec == std::errc() && end == token.data() + token.size();
}

// Whether the whole token is a number representable as a double.
inline bool ParseDouble(std::string_view token, double& value) {
    token = WithoutPlus(token);
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return !token.empty() && ec == std::errc() && end == token.data() + token.size();
}

}  // namespace tavik::text
