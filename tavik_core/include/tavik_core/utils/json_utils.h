#pragma once
// Parsing JSON text from files, strings and streams into picojson values. Each returns JSON null,
// and does nothing, when `error` already holds a message; a parse failure logs "JSON parsing
// error: <detail>" on the warning channel and sets "Failed to parse JSON stream.". The text must
// hold one value: text after it, a key given twice and nesting deeper than
// Typlex::detail::kJsonMaxDepth are refused like malformed text (the detail names the place, the
// key, the depth and the limit).
#include <tavik/error.h>
#include <tavik/span.h>
#include <typlex/json_value.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace tavik {

picojson::value ParseJsonFromFile(std::string_view path, Error& error);
picojson::value ParseJsonFromString(Span<const char> text, Error& error);
template <typename Stream>
picojson::value ParseJsonFromStream(Stream& stream, Error& error);

extern template picojson::value ParseJsonFromStream<std::ifstream>(std::ifstream&, Error&);
extern template picojson::value ParseJsonFromStream<std::istringstream>(std::istringstream&, Error&);

}  // namespace tavik
