/*
 * Registers the axis enum and the CoordinateSpace struct with the Typlex reflection library. A
 * constant table pairs each enum value with its identifier, and the display text is derived from
 * the identifier's three letters when the type information is first requested. The struct
 * declaration at the end exposes the two fields.
 */
#include <tavik_core/utils/coordinate_space_reflection.h>

#include <typlex/declare.h>

#include <array>
#include <string>
#include <string_view>

namespace {

// The letters of `name` are the directions of X, Y and Z in that order, so `name` must have at
// least three characters.
struct AxesItem {
    tavik::CoordinateSpaceAxes value;
    const char* name;
    const char* suffix;  // after the three directions, "" for none
};

// declaration order of the items; it is part of the schema
#define TAVIK_AXES(item, suffix) AxesItem{tavik::CoordinateSpaceAxes::item, #item, suffix}
// The size must match the list: a missing entry would leave a null name, which DisplayName would
// index.
constexpr std::array<AxesItem, 48> kAxesItems = {
    TAVIK_AXES(RUF, " (Unity)"), TAVIK_AXES(RUB, " (OpenGL, Filament)"),
    TAVIK_AXES(RDF, ""), TAVIK_AXES(RDB, ""), TAVIK_AXES(LUF, ""), TAVIK_AXES(LUB, ""),
    TAVIK_AXES(LDF, ""), TAVIK_AXES(LDB, ""), TAVIK_AXES(RFU, ""), TAVIK_AXES(RFD, ""),
    TAVIK_AXES(RBU, ""), TAVIK_AXES(RBD, ""), TAVIK_AXES(LFU, ""), TAVIK_AXES(LFD, ""),
    TAVIK_AXES(LBU, ""), TAVIK_AXES(LBD, ""), TAVIK_AXES(URF, ""), TAVIK_AXES(URB, ""),
    TAVIK_AXES(ULF, ""), TAVIK_AXES(ULB, ""), TAVIK_AXES(DRF, ""), TAVIK_AXES(DRB, ""),
    TAVIK_AXES(DLF, ""), TAVIK_AXES(DLB, ""), TAVIK_AXES(UFR, ""), TAVIK_AXES(UFL, ""),
    TAVIK_AXES(UBR, ""), TAVIK_AXES(UBL, ""), TAVIK_AXES(DFR, ""), TAVIK_AXES(DFL, ""),
    TAVIK_AXES(DBR, ""), TAVIK_AXES(DBL, ""), TAVIK_AXES(FRU, " (Unreal)"), TAVIK_AXES(FRD, ""),
    TAVIK_AXES(FLU, " (Default)"), TAVIK_AXES(FLD, ""), TAVIK_AXES(BRU, ""), TAVIK_AXES(BRD, ""),
    TAVIK_AXES(BLU, ""), TAVIK_AXES(BLD, ""), TAVIK_AXES(FUR, ""), TAVIK_AXES(FUL, ""),
    TAVIK_AXES(FDR, ""), TAVIK_AXES(FDL, ""), TAVIK_AXES(BUR, ""), TAVIK_AXES(BUL, ""),
    TAVIK_AXES(BDR, ""), TAVIK_AXES(BDL, ""),
};
#undef TAVIK_AXES

// The word of a direction letter.
constexpr std::string_view DirectionWord(char letter) {
    // B falls to the default case, as would any letter outside the six, so names must use only R,
    // L, U, D, F and B.
    switch (letter) {
        case 'R': return "right";
        case 'L': return "left";
        case 'U': return "up";
        case 'D': return "down";
        case 'F': return "forward";
        default: return "backward";
    }
}

// "X-<word>, Y-<word>, Z-<word>" and the item's suffix.
std::string DisplayName(const AxesItem& item) {
    // RUF with its suffix becomes "X-right, Y-up, Z-forward (Unity)".
    std::string text;
    const char axisNames[] = {'X', 'Y', 'Z'};
    for (int axis = 0; axis < 3; ++axis) {
        if (axis > 0) text += ", ";
        text += axisNames[axis];
        text += '-';
        text += DirectionWord(item.name[axis]);
    }
    return text + item.suffix;
}

}  // namespace

const Typlex::TypeInfo* TyplexTypeTraits<tavik::CoordinateSpaceAxes>::GetTypeInfo() {
    // The initializer of a static local runs once, even with concurrent first calls, so the enum
    // is declared a single time and later calls return the same pointer.
    static const Typlex::TypeInfo* s_typeInfo = [] {
        Typlex::EnumTypeInfo* info =
            Typlex::detail::BeginEnumDeclaration<tavik::CoordinateSpaceAxes>("tavik::CoordinateSpaceAxes");
        for (const AxesItem& item : kAxesItems) {
            Typlex::detail::AddEnumItem(*info, item.name, Typlex::detail::EnumBits(item.value));
            Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DisplayName(DisplayName(item)));
        }
        // 0 names no assignment: a new value is the default space's
        Typlex::detail::SetEnumDefault(*info, tavik::CoordinateSpace().axes);
        return info;
    }();
    return s_typeInfo;
}

TX_BeginMemberStruct(tavik::CoordinateSpace, "tavik::CoordinateSpace", true)
    TX_Field(axes)
    TX_Field(unitsPerMeter)
TX_EndMemberStruct
