// JSON forms of the engine's records. Input: the record's index, the reporting flags, then the
// JSON text. Whatever is read must write without throwing, and what it writes must read back
// without issues; from then on writing and reading give the same text (the first round may
// normalize: a float -0 is written as the integer -0, which reads back as 0).
#include "fuzz_records.h"

#include <typlex/json.h>

#include <string>
#include <string_view>

using namespace tavik::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto records = Records();
    const Typlex::TypeInfo& type = *records[data[0] % records.size()].typeInfo();
    const auto flags = Typlex::DeserializeFlags(data[1] & 3);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    Object object = NewObject(type);
    int issues = 0;
    Typlex::detail::LoadFromJsonString(object.get(), type, text, flags, issues);
    type.IsValid(object.get());

    const std::string written = Typlex::detail::SaveToJsonString(object.get(), type, false);
    Object again = NewObject(type);
    Typlex::detail::LoadFromJsonString(again.get(), type, written, Typlex::DeserializeFlags::None, issues);
    Require(issues == 0, "written JSON reads back with issues");
    const std::string rewritten = Typlex::detail::SaveToJsonString(again.get(), type, false);
    Object third = NewObject(type);
    Typlex::detail::LoadFromJsonString(third.get(), type, rewritten, Typlex::DeserializeFlags::None, issues);
    Require(issues == 0 && Typlex::detail::SaveToJsonString(third.get(), type, false) == rewritten,
            "written JSON reads back to other JSON");
    return 0;
}
