/*
 * Builds type names from text pieces, template arguments and enum values. The two Make functions
 * return arrays from new[] that belong to the caller, while the enum helper appends to a string
 * the caller supplies.
 */
#include <typlex/type_name.h>

#include <cstring>
#include <stdexcept>

namespace Typlex::detail {

const char* MakeTypeName(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
    char buffer[256];
    size_t length = 0;
    for (const char* piece : {a, b, c, d, e, f}) {
        const size_t pieceLength = std::strlen(piece);
        // The length never passes 255, so the subtraction cannot wrap, and one byte stays free. At
        // length 250 a piece of 5 characters fits and one of 6 throws.
        if (pieceLength > 255 - length) throw std::runtime_error("Type name is too long");
        std::memcpy(buffer + length, piece, pieceLength);
        length += pieceLength;
    }
    if (length == 0) throw std::runtime_error("Type name is too long");
    char* name = new char[length + 1];
    std::memcpy(name, buffer, length);
    name[length] = '\0';
    return name;
}

const char* MakeTemplateTypeName(const char* name, const char* args) {
    if (!name || !*name) throw std::runtime_error("Missing type name");
    if (!args || !*args) throw std::runtime_error("Missing template argument list");
    std::string list = args;
    // Drops one trailing comma: "Pair" with "int,float," gives "Pair<int,float>".
    if (list.back() == ',') list.pop_back();
    return MakeTypeName(name, "<", list.c_str(), ">", "", "");
}

const char* AppendTemplateArgStr_EnumValue(const EnumTypeInfo& info, uint64_t value, bool qualified,
                                           std::string& text) {
    const EnumItem* item = info.FindItemByValue(value);
    if (!item)
        throw std::runtime_error(
            "Attempting to use TX_BeginClassTemplate or TX_BeginStructTemplate with a non-type template parameter, "
            "which is not known to Typlex. Please add an TX_BeginEnum/TX_EndEnum block and make sure you have an "
            "TX_EnumItem line for every relevant item.");
    const std::string_view enumName = info.nameWithNamespace;
    if (qualified) {
        text += enumName;
        text += "::";
    } else if (const size_t last = enumName.rfind("::"); last != std::string_view::npos) {
        // Keeps the enum's scope without its own name: for "A::Color" and item "Red" this gives
        // "A::Red", and the qualified form "A::Color::Red".
        text += enumName.substr(0, last + 2);
    }
    text += item->name;
    // The pointer refers to the caller's string and is valid only until that string changes.
    return text.c_str();
}

}  // namespace Typlex::detail
