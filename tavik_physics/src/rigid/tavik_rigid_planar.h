#pragma once
// Tests on points in a flat face's plane, for any point type with coordinates x and y.

namespace tavik::rigid {

// Twice the signed area of the triangle (o, a, b): positive when it winds counter-clockwise.
template <typename P>
double Cross2(const P& o, const P& a, const P& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Whether p lies in the triangle a, b, c (either winding, its edges included).
template <typename P>
bool Holds(const P& a, const P& b, const P& c, const P& p, double tolerance) {
    const double u = Cross2(p, a, b), v = Cross2(p, b, c), w = Cross2(p, c, a);
    return (u >= -tolerance && v >= -tolerance && w >= -tolerance) || (u <= tolerance && v <= tolerance && w <= tolerance);
}

}  // namespace tavik::rigid
