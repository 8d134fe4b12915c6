// The text utilities and the parsing of numbers and names from JSON text (the quick JSON reader
// against picojson). Input: a mode byte, then the text.
#include "fuzz_records.h"

#include <tavik/allocator.h>
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/utils/string_utils.h>

#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/json_value.h>
#include <typlex/primitive_type_info.h>

#include <stdexcept>
#include <string>
#include <string_view>

using namespace tavik::fuzz;

namespace {

// pieces are views into the text that hold no delimiter
void SplitText(std::string_view text, bool keepEmpty) {
    const std::string_view delimiters = text.substr(0, std::min<size_t>(3, text.size()));
    const std::string_view body = text.substr(delimiters.size());
    const auto pieces = tavik::Split(body, delimiters, keepEmpty, tavik::GetDefaultAllocator());
    for (const std::string_view piece : pieces) {
        Require(piece.data() >= body.data() && piece.data() + piece.size() <= body.data() + body.size(),
                "a piece lies outside the text");
        Require(piece.find_first_of(delimiters) == std::string_view::npos, "a piece holds a delimiter");
        Require(keepEmpty || !piece.empty(), "an empty piece was kept");
    }
    tavik::Join(tavik::Span<const std::string_view>(pieces.data(), pieces.size()), delimiters);
}

void TrimText(std::string_view text) {
    const std::string_view trimmed = tavik::Trim(text);
    Require(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
            "trimmed text lies outside the text");
    Require(tavik::EndsWithCaseInsensitive(text, text.substr(text.size() / 2)), "a text does not end with its end");
}

void Tokenize(std::string_view text) {
    std::string error;
    tavik::ConsoleTokenize(text, error);
}

// the quick reader takes a text only to give picojson's very value: kinds, numbers to the bit
void QuickReadAgrees(std::string_view text) {
    picojson::value quick;
    if (!Typlex::detail::QuickReadJson(text, quick)) return;
    picojson::value reference;
    Require(Typlex::detail::ParseJsonWithPicojson(text, reference).empty(),
            "the quick reader took a text picojson refuses");
    Require(quick == reference && quick.serialize() == reference.serialize(),
            "the quick reader's value differs from picojson's");
}

// the text read as JSON into every scalar kind and an enumeration
void ReadNumbers(std::string_view text) {
    QuickReadAgrees(text);
    picojson::value json;
    if (!Typlex::detail::ParseJson(text, json).empty()) return;
    alignas(8) unsigned char value[8] = {};
    int issues = 0;
    for (int kind = Typlex::CT_bool; kind <= Typlex::CT_double; ++kind)
        Typlex::GetPrimitiveInfo(Typlex::CoreType(kind))->Deserialize(json, value, Typlex::DeserializeFlags::None, issues);
    tavik::dbg::StepMode mode = tavik::dbg::StepMode::Pause;
    TyplexTypeTraits<tavik::dbg::StepMode>::GetTypeInfo()->Deserialize(json, &mode, Typlex::DeserializeFlags::None,
                                                                        issues);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0: SplitText(text, false); break;
        case 1: SplitText(text, true); break;
        case 2: TrimText(text); break;
        case 3: Tokenize(text); break;
        default: ReadNumbers(text); break;
    }
    return 0;
}
