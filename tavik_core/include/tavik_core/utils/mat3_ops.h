#pragma once
// Small 3 x 3 row-major matrices (NdArray<float, 3, 3>, m[i][j] = row i, column j) and the few
// products the rotation kernels need, in their own namespace so that sources with helpers of the
// same names are not disturbed (bring them in with a using-directive inside a function or a
// namespace of one source's own). Results never alias their operands: each is built in a fresh value.
#include <tavik/nd_array.h>

namespace tavik::mat3 {

using Mat3 = NdArray<float, 3, 3>;
using Vec3 = NdArray<float, 3>;

inline Mat3 Identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// [a]×, the matrix with [a]× b = a × b.
inline Mat3 Skew(const Vec3& a) { return {0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0}; }

inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline float Dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

inline Mat3 Transpose(const Mat3& a) {
    Mat3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}

// a·b
inline Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j]) + a[i][2] * b[2][j];
    return p;
}

// a·v
inline Vec3 Mul(const Mat3& a, const Vec3& v) {
    Vec3 p;
    for (int i = 0; i < 3; ++i) p[i] = (a[i][0] * v[0] + a[i][1] * v[1]) + a[i][2] * v[2];
    return p;
}

// s·a
inline Mat3 Scale(float s, const Mat3& a) {
    Mat3 p;
    for (size_t k = 0; k < 9; ++k) p.data()[k] = s * a.data()[k];
    return p;
}

// a·bᵀ
inline Mat3 Outer(const Vec3& a, const Vec3& b) {
    Mat3 p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = a[i] * b[j];
    return p;
}

inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

inline Mat3 Add(const Mat3& a, const Mat3& b) {
    Mat3 p;
    for (size_t k = 0; k < 9; ++k) p.data()[k] = a.data()[k] + b.data()[k];
    return p;
}

inline Mat3 Sub(const Mat3& a, const Mat3& b) {
    Mat3 p;
    for (size_t k = 0; k < 9; ++k) p.data()[k] = a.data()[k] - b.data()[k];
    return p;
}

}  // namespace tavik::mat3
