#include <gtest/gtest.h>
#include <tavik_core/elements/shell_work.h>

#include "support/lane_arrays.h"
#include "support/rod_shell_references.h"

#include <Eigen/Dense>

#include <cmath>
#include <vector>

namespace tavik::fem {
namespace second_fundamental_form_test {

using test::Lane8;
using test::MaxAbs;
using V3 = Eigen::Vector3d;
using Edges = ShellEdges<8>;
using Form = BatchTypes<8>::Real2x2;
using DForm = ShellFormDerivatives<8>;

// the six edge vectors of a triangle x and its far vertices o
std::array<V3, 6> EdgesOf(const V3 (&x)[3], const V3 (&o)[3]) {
    return {x[1] - x[0], x[2] - x[1], x[0] - x[2], o[0] - x[1], o[1] - x[2], o[2] - x[0]};
}

// lane l holds edges[l]
Edges Pack(const std::vector<std::array<V3, 6>>& edges) {
    Edges e{};
    for (size_t l = 0; l < edges.size(); ++l)
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 3; ++c) e[size_t(k)][size_t(c)][int(l)] = float(edges[l][k][c]);
    return e;
}

struct Result {
    std::array<double, 3> II;  // (00, 01, 11)
    std::array<double, 54> d;  // [entry][edge][component]
};

Result Evaluate(const std::array<V3, 6>& edges) {
    Form form;
    DForm dForm;
    SecondFundamentalFormAndDEdges<1>(Pack({edges}), form, dForm);
    Result r;
    r.II = {form[0][0][0], form[0][1][0], form[1][1][0]};
    EXPECT_EQ(test::BitsOf(form[0][1][0]), test::BitsOf(form[1][0][0]));
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c) {
            const auto& d = dForm[size_t(k)][c];
            r.d[0 * 18 + 3 * k + c] = d[0][0][0];
            r.d[1 * 18 + 3 * k + c] = d[0][1][0];
            r.d[2 * 18 + 3 * k + c] = d[1][1][0];
            EXPECT_EQ(test::BitsOf(d[0][1][0]), test::BitsOf(d[1][0][0]));
        }
    return r;
}

// the index of the first non-finite value (form, then derivatives), -1 when all are finite
int FirstNonFinite(const Result& r) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(r.II[i])) return i;
    for (int i = 0; i < 54; ++i)
        if (!std::isfinite(r.d[i])) return 3 + i;
    return -1;
}

// a triangle with three neighbours bending away from its plane
std::array<V3, 6> CurvedStencil() {
    const V3 x[3] = {{0, 0, 0}, {1, 0.1, 0.05}, {0.15, 0.95, -0.03}};
    const V3 o[3] = {{1.1, 1.05, 0.25}, {-0.85, 0.9, 0.18}, {0.8, -0.9, 0.12}};
    return EdgesOf(x, o);
}

TEST(SecondFundamentalForm, DerivativesMatchDifferencesAndTheReference) {
    const std::array<V3, 6> e = CurvedStencil();
    const Result r = Evaluate(e);
    // float forms of order 0.5 differenced over 1e-3
    const double h = 1e-3;
    std::vector<double> fd(54), exact(r.d.begin(), r.d.end());
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c) {
            std::array<V3, 6> plus = e, minus = e;
            plus[k][c] += h;
            minus[k][c] -= h;
            const Result a = Evaluate(plus), b = Evaluate(minus);
            for (int n = 0; n < 3; ++n) fd[18 * n + 3 * k + c] = (a.II[n] - b.II[n]) / (2 * h);
        }
    const double scale = MaxAbs(exact);
    for (int i = 0; i < 54; ++i) EXPECT_NEAR(exact[i], fd[i], 5e-3 * scale) << i;
    // the reference's forward derivatives in double
    std::array<test::Point3<double>, 6> pe;
    for (int k = 0; k < 6; ++k) pe[k] = {float(e[k][0]), float(e[k][1]), float(e[k][2])};
    std::array<double, 3> II;
    std::array<std::array<test::Point3<double>, 6>, 3> dII;
    test::MidEdgeFormReference(pe, II, dII);
    for (int n = 0; n < 3; ++n) {
        EXPECT_NEAR(r.II[n], II[n], 1e-6);
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.d[18 * n + 3 * k + c], dII[n][k][c], 1e-5 * scale);
    }
    // structural zeros: e4 reaches only II00, e5 only II11; e1 and e3 act through sb only
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(r.d[18 * 1 + 12 + c], 0.0);
        EXPECT_EQ(r.d[18 * 2 + 12 + c], 0.0);
        EXPECT_EQ(r.d[18 * 0 + 15 + c], 0.0);
        EXPECT_EQ(r.d[18 * 1 + 15 + c], 0.0);
        for (int k : {1, 3}) EXPECT_EQ(r.d[18 * 1 + 3 * k + c], r.d[18 * 2 + 3 * k + c]);
    }
}

TEST(SecondFundamentalForm, SpecialShapes) {
    const V3 x[3] = {{0.2, 0.1, 0.3}, {1.4, 0.3, 0.1}, {0.5, 1.2, 0.6}};
    // parallelogram neighbours in the triangle's plane: a flat patch
    const V3 flat[3] = {x[1] + x[2] - x[0], x[2] + x[0] - x[1], x[0] + x[1] - x[2]};
    const Result f = Evaluate(EdgesOf(x, flat));
    for (double v : f.II) EXPECT_NEAR(v, 0, 1e-6);

    // six zero vectors: zero form and derivatives, no NaN
    std::array<V3, 6> none;
    for (V3& v : none) v.setZero();
    const Result zero = Evaluate(none);
    EXPECT_EQ(FirstNonFinite(zero), -1);
    for (double v : zero.II) EXPECT_EQ(v, 0.0);
    for (double v : zero.d) EXPECT_EQ(v, 0.0);

    // collinear vertices: zero form, finite derivatives
    const V3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const V3 around[3] = {{1.5, 1, 0.5}, {0.5, -1, 0.2}, {1, 0.3, -1}};
    const Result c = Evaluate(EdgesOf(line, around));
    EXPECT_EQ(FirstNonFinite(c), -1);
    for (double v : c.II) EXPECT_NEAR(v, 0, 1e-6);

    // a paraboloid z = kappa (x^2 + y^2) / 2 sampled at legs l with parallelogram neighbours:
    // II = kappa l^2 I
    for (double kappa : {0.5, -1.0})
        for (double l : {0.1, 0.02}) {
            const auto p = [&](double u, double v) { return V3(u, v, 0.5 * kappa * (u * u + v * v)); };
            const V3 tri[3] = {p(0, 0), p(l, 0), p(0, l)};
            const V3 far[3] = {p(l, l), p(-l, l), p(l, -l)};
            const Result r = Evaluate(EdgesOf(tri, far));
            const double expect = kappa * l * l;
            EXPECT_NEAR(r.II[0], expect, 2e-2 * std::abs(expect)) << kappa << " " << l;
            EXPECT_NEAR(r.II[1], 0, 2e-2 * std::abs(expect));
            EXPECT_NEAR(r.II[2], expect, 2e-2 * std::abs(expect));
        }
}

TEST(SecondFundamentalForm, FoldedNeighbourStaysFinite) {
    // each neighbour in turn folded exactly back onto the triangle (its normal -nt): the mid-edge
    // vector vanishes, the floor of |q|^2 keeps s and its derivatives finite
    const V3 x[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const V3 flat[3] = {x[1] + x[2] - x[0], x[2] + x[0] - x[1], x[0] + x[1] - x[2]};
    const V3 folded[3] = {{0.4, 0.4, 0}, {0.3, 0.3, 0}, {0.3, 0.2, 0}};
    for (int i = 0; i < 3; ++i) {
        V3 o[3] = {flat[0], flat[1], flat[2]};
        o[i] = folded[i];
        const Result r = Evaluate(EdgesOf(x, o));
        EXPECT_EQ(FirstNonFinite(r), -1) << "neighbour " << i;
        // s = q / (floor + FLT_MIN) with q = 0: the form and the derivative bound stay moderate
        EXPECT_LT(MaxAbs(std::vector<double>(r.d.begin(), r.d.end())), 1e8) << "neighbour " << i;
    }
    // the shell's Hessian over such a stencil is finite too
    NdArray<int, 6, 1> stencil;
    for (int k = 0; k < 6; ++k) stencil[size_t(k)][0] = k;
    const std::vector<NdArray<float, 3>> X = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.4f, 0.4f, 0}, {-1, 1, 0}, {1, -1, 0}};
    BatchTypes<8>::Double obj{};
    ShellLocalValues<8> u{}, res{};
    ShellHessian<8> H{};
    ShellWork<1>(stencil, X, u, &obj, &res, &H, 2, 3, 0.7f, 1.3f, true, 0, nullptr);
    for (const Lane8& v : H) EXPECT_TRUE(std::isfinite(v[0]));
    for (const Lane8& v : res) EXPECT_TRUE(std::isfinite(v[0]));
}

TEST(SecondFundamentalForm, InstancesAndFunctionsAgreeBitForBit) {
    std::vector<std::array<V3, 6>> lanes;
    for (int l = 0; l < 8; ++l) {
        std::array<V3, 6> e = CurvedStencil();
        for (int k = 0; k < 6; ++k) e[k] += V3(0.03 * l, -0.02 * k, 0.01 * l * k);
        lanes.push_back(e);
    }
    Form form8;
    DForm d8;
    SecondFundamentalFormAndDEdges<8>(Pack(lanes), form8, d8);
    const DForm only8 = DSecondFundamentalFormDEdges<8>(Pack(lanes));
    for (int l = 0; l < 8; ++l) {
        Form form1;
        DForm d1;
        SecondFundamentalFormAndDEdges<1>(Pack({lanes[l]}), form1, d1);
        const DForm only1 = DSecondFundamentalFormDEdges<1>(Pack({lanes[l]}));
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_EQ(test::BitsOf(form8[i][j][l]), test::BitsOf(form1[i][j][0]));
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 3; ++c)
                for (int e = 0; e < 4; ++e) {
                    const float a = d8[size_t(k)][c].data()[e][l];
                    EXPECT_EQ(test::BitsOf(a), test::BitsOf(d1[size_t(k)][c].data()[e][0]));
                    EXPECT_EQ(test::BitsOf(a), test::BitsOf(only8[size_t(k)][c].data()[e][l]));
                    EXPECT_EQ(test::BitsOf(a), test::BitsOf(only1[size_t(k)][c].data()[e][0]));
                }
    }
}

}  // namespace second_fundamental_form_test
}  // namespace tavik::fem
