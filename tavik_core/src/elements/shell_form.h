#pragma once
// The mid-edge second fundamental form of a triangle and its three neighbours, lane by lane: the
// arithmetic behind SecondFundamentalFormAndDEdges, shared with the shell kernel, which takes
// the derivatives as gradient vectors.
#include "stress_lanes.h"

namespace tavik::fem::detail {

// II in the order (0,0), (0,1), (1,1); (1,0) equals (0,1)
struct ShellForm {
    Real II[3];
};

// dII[entry][k]: the gradient of entry (0,0), (0,1) or (1,1) with respect to edge vector ek
struct ShellFormGradients {
    Vec3 dII[3][6];
};

// the form of the six edge vectors e0 to e5
ShellForm MidEdgeForm(const Vec3 (&e)[6]);
// the same form bit for bit, and its gradients
ShellForm MidEdgeFormAndGradients(const Vec3 (&e)[6], ShellFormGradients& gradients);

}  // namespace tavik::fem::detail
