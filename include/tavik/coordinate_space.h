#pragma once
// Coordinate conventions: where the X, Y and Z axes point and how many length units make a meter.
// Imported model data and the debugger link describe their data with one.
#include <tavik/error.h>
#include <tavik/nd_array.h>

#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// The directions of the positive X, Y and Z axes, one letter each: R right, L left, U up, D down,
// F forward, B backward. The value packs the direction codes (right 0, left 1, up 2, down 3,
// forward 4, backward 5) three bits per axis: code(X) + 8 code(Y) + 64 code(Z). The 48 items are
// the assignments of the three axes to three different lines; any other value names no item.
enum class CoordinateSpaceAxes : uint16_t {
    RUF = 272,
    RUB = 336,
    RDF = 280,
    RDB = 344,
    LUF = 273,
    LUB = 337,
    LDF = 281,
    LDB = 345,
    RFU = 160,
    RFD = 224,
    RBU = 168,
    RBD = 232,
    LFU = 161,
    LFD = 225,
    LBU = 169,
    LBD = 233,
    URF = 258,
    URB = 322,
    ULF = 266,
    ULB = 330,
    DRF = 259,
    DRB = 323,
    DLF = 267,
    DLB = 331,
    UFR = 34,
    UFL = 98,
    UBR = 42,
    UBL = 106,
    DFR = 35,
    DFL = 99,
    DBR = 43,
    DBL = 107,
    FRU = 132,
    FRD = 196,
    FLU = 140,
    FLD = 204,
    BRU = 133,
    BRD = 197,
    BLU = 141,
    BLD = 205,
    FUR = 20,
    FUL = 84,
    FDR = 28,
    FDL = 92,
    BUR = 21,
    BUL = 85,
    BDR = 29,
    BDL = 93,
};

// One coordinate convention; the default is X forward, Y left, Z up in meters. 16 bytes (axes,
// six padding bytes, unitsPerMeter); copies byte for byte.
struct CoordinateSpace {
    CoordinateSpaceAxes axes = CoordinateSpaceAxes::FLU;
    double unitsPerMeter = 1.0;

    // Sets the first error when `axes` names no valid assignment or `unitsPerMeter` is not finite
    // and positive; does nothing when `error` already holds a message.
    void Validate(Error& error) const;

    // The unit vector, in this space's own coordinates, pointing right, up or forward: +1 on the
    // axis with that direction, -1 on the axis with the opposite one. Not validated: an invalid
    // `axes` gives what its codes say (maybe zero, maybe two non-zero components).
    NdArray<float, 3> GetRight() const;
    NdArray<float, 3> GetUp() const;
    NdArray<float, 3> GetForward() const;

    // "tavik::CoordinateSpace": axes, then unitsPerMeter; memcpy-safe.
    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik
