/*
 * Turns JSON text from a file, a memory span or an open stream into a picojson value. The file and
 * text entry points wrap their input in a stream and hand it to one shared template, which does
 * the parsing. An error already set on entry makes each of them return a null value at once, so
 * calls can be chained and checked once at the end.
 */
#include <tavik_core/utils/json_utils.h>
#include <tavik_core/utils/log.h>

#include <typlex/json.h>

#include <iterator>
#include <string>

namespace tavik {

template <typename Stream>
picojson::value ParseJsonFromStream(Stream& stream, Error& error) {
    if (!error.IsOK()) return {};
    // the reflection library's parser: numbers beyond double's range are errors, not infinities
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    picojson::value json;
    const std::string failure = Typlex::detail::ParseJson(text, json);
    if (!failure.empty()) {
        TAVIK_LOG(LogChannel::Warning, "JSON parsing error: %s", failure.c_str());
        error.SetFirstError("Failed to parse JSON stream.", __FILE__, __LINE__);
        return {};
    }
    return json;
}

// The template's body lives in this source file, so another stream type needs its own
// instantiation line here to link.
template picojson::value ParseJsonFromStream<std::ifstream>(std::ifstream&, Error&);
template picojson::value ParseJsonFromStream<std::istringstream>(std::istringstream&, Error&);

picojson::value ParseJsonFromFile(std::string_view path, Error& error) {
    if (!error.IsOK()) return {};
    std::ifstream stream{std::string(path), std::ios::binary};
    if (!stream.is_open()) {
        error.SetFirstError("Unable to open file.", __FILE__, __LINE__);
        return {};
    }
    return ParseJsonFromStream(stream, error);
}

picojson::value ParseJsonFromString(Span<const char> text, Error& error) {
    if (!error.IsOK()) return {};
    std::istringstream stream{std::string(text.data(), text.size())};
    return ParseJsonFromStream(stream, error);
}

}  // namespace tavik
