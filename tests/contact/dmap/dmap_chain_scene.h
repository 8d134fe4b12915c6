/*
 * Supplies one fixed scene on which each chain kind can be evaluated in two independent ways.
 * Evaluate composes the maps under test and writes their Jacobian slices, which Dense adds up into
 * one matrix; Posed and Differences compute the same contact points directly and differentiate
 * them numerically, so the two matrices can be compared. The constructor fills the derived data
 * and points the views at the scene's own arrays. Evaluate is const and writes only to the
 * caller's output, so several threads may call it on one scene with separate outputs.
 */
#pragma once
// A small skinned triangle surface and the data every chain kind needs, with the contact points
// of each kind written out as plain functions of the unknowns, for central differences. DoFs
// 0..4 are the skeleton's; the body's (nodes, source nodes, reduced or rod coordinates) follow.
#include "dmap_test_helpers.h"

#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>

#include <array>
#include <string>
#include <vector>

namespace tavik::dmap_chain_scene {

using namespace dmap_test_helpers;
using Tri3 = triangular::Pk2DElement<1, 3>;

// The values index the names in ChainName, so both lists must keep the same order. A new kind also
// needs an entry in kAllChainKinds, a case in Evaluate and Posed, and a look at the default in
// NumDofs.
enum class ChainKind { Articulated, BlendedSoft, BlendedRom, SkinnedSoft, SkinnedRom, Rom, RomRooted, Soft, RodVisual };
inline constexpr std::array<ChainKind, 9> kAllChainKinds = {
    ChainKind::Articulated, ChainKind::BlendedSoft, ChainKind::BlendedRom, ChainKind::SkinnedSoft, ChainKind::SkinnedRom,
    ChainKind::Rom,         ChainKind::RomRooted,   ChainKind::Soft,       ChainKind::RodVisual};

inline std::string ChainName(ChainKind kind) {
    const char* names[] = {"articulated", "blended soft", "blended rom", "skinned soft", "skinned rom",
                           "rom",         "rom rooted",   "soft",        "rod visual"};
    return names[int(kind)];
}

struct ChainScene {
    // kBodyOffset equals kSkeletonDofs, so the body's unknowns start right behind the skeleton's.
    // Posed splits its vector at these two constants.
    static constexpr int kSkeletonDofs = 5, kBodyOffset = 5, kNodes = 5, kSources = 4, kRomColumns = 3, kRodDofs = 8;

    std::vector<NdArray<float, 3>> rest = {{0, 0, 0}, {1, 0, 0.2f}, {0.3f, 1, 0}, {1.2f, 1.1f, -0.1f}, {0.5f, 2, 0.3f}};
    std::vector<NdArray<int, 3>> triangles = {{0, 2, 1}, {2, 3, 1}, {4, 3, 2}};
    std::vector<Tri3> elements;
    // A sample number is 3 * triangle + quadrature point: 5 is point 2 of triangle 1, and 8 is
    // point 2 of triangle 2. Three triangles with three points each give the numbers 0 to 8.
    std::vector<int> samples = {4, 0, 8, 5, 1};
    std::vector<dmap::ToColliderJac> toCollider;
    // skeleton: node positions by its DoFs, every column listed in a shuffled order
    std::vector<float> skeleton = std::vector<float>(3 * kNodes * kSkeletonDofs);
    std::vector<int> columns = {4, 0, 1, 2, 3};
    dmap::NodeRowsView skeletonView;
    SkinningData skinning;
    std::vector<dmap::Rows3x4> bones;
    // blending: skin nodes follow source nodes 2, none, 0, 3, 1
    std::vector<float> sourceWeights = {0.5f, 1.5f, 0.75f, 1.0f};
    // Entries are source nodes, or -1 for none, and the weights are looked up by source, not by
    // skin node: skin node 0 follows source 2 with weight 0.75, and skin node 4 follows source 1
    // with weight 1.5.
    std::vector<int> sourceOfTarget = {2, -1, 0, 3, 1};
    // reduced basis over five nodes (the blended source reads its first four)
    std::vector<float> romBasis = std::vector<float>(3 * kNodes * kRomColumns);
    dmap::NodeRowsView romView;
    TransformRT root = {{0.1f, 0.3f, -0.2f, 0.9f}, {0.5f, -1.0f, 2.0f}};
    // rod visual mesh: node n moves with rod DoFs by the compressed rows below
    std::vector<int> rodRows = {0, 2, 3, 3, 6, 7};
    // Node n owns the entries from rodRows[n] up to but not including rodRows[n + 1]. Node 0 has
    // entries 0 and 1, thus DoFs 0 and 5; node 2 has the empty range 3 to 3 and does not move;
    // node 3 has DoFs 2, 3 and 7. DoF 4 appears nowhere, so its column is zero.
    std::vector<int> rodColumns = {0, 5, 1, 2, 3, 7, 6};
    std::vector<NdArray<float, 3>> rodValues = {{1, 0, 0}, {0, 0.5f, 0}, {0.2f, 0.2f, 1}, {0, 1, 0},
                                                {0.3f, 0, 0.3f}, {0, 0, -1}, {0.7f, 0.1f, 0}};

    ChainScene() {
        for (int e = 0; e < int(triangles.size()); ++e)
            elements.emplace_back(e, Span<const NdArray<float, 3>>(rest), Span<const NdArray<int, 3>>(triangles));
        // One matrix per entry of samples, matched by position in that list and not by sample
        // number. The scale grows from 1.0 to 1.4, so the matrices are not all plain rotations.
        for (size_t i = 0; i < samples.size(); ++i)
            toCollider.push_back(ToCollider(RotationMatrix({0.1f * float(i), -0.2f, 0.3f, 1.0f}) * (1.0 + 0.1 * double(i))));
        // Deterministic values from -1.25 to 1.25 with mixed signs: v = 0 gives -5 / 4 and v = 1
        // gives 2 / 4. The remainder is cast to int before 5 is subtracted, because the unsigned v
        // would wrap around below zero.
        for (size_t v = 0; v < skeleton.size(); ++v) skeleton[v] = float(int(v * 7 % 11) - 5) / 4.0f;
        // The view is given a raw pointer, so skeleton must not be resized after this; the same
        // holds for romBasis and romView.
        skeletonView.Reset(skeleton.data(), 3 * kNodes, kSkeletonDofs);
        skinning.weightsPerNode = 2;
        // Two entries per node, in step with the weights below. Node 1 names bone 1 twice, so its
        // two halves add up; node 2 has an entry of weight 0; the weights of node 4 sum to 2, and
        // Blend applies them without normalising.
        skinning.indices = std::vector<int32_t>{0, 1, 1, 1, 0, 0, 1, 0, 0, 1};
        skinning.weights = std::vector<float>{0.3f, 0.7f, 0.5f, 0.5f, 1.0f, 0.0f, 0.6f, 0.4f, 1.0f, 1.0f};
        bones = {ToCollider(RotationMatrix({0.2f, 0.0f, 0.1f, 1.0f})), ToCollider(RotationMatrix({-0.3f, 0.4f, 0.0f, 0.8f}))};
        // Same scheme as for the skeleton, here from -4 / 3 to 4 / 3.
        for (size_t v = 0; v < romBasis.size(); ++v) romBasis[v] = float(int(v * 5 % 9) - 4) / 3.0f;
        romView.Reset(romBasis.data(), 3 * kNodes, kRomColumns);
    }

    int NumDofs(ChainKind kind) const {
        switch (kind) {
            case ChainKind::Articulated: return kSkeletonDofs;
            case ChainKind::BlendedSoft: return kBodyOffset + 3 * kSources;
            case ChainKind::SkinnedSoft:
            case ChainKind::Soft: return kBodyOffset + 3 * kNodes;
            case ChainKind::RodVisual: return kBodyOffset + kRodDofs;
            // The kinds on the reduced basis: 5 + 3 = 8. The full count includes the skeleton's
            // five columns even for kinds that do not use the skeleton.
            default: return kBodyOffset + kRomColumns;
        }
    }

    // Builds the kind's maps and chain on the stack and writes `out`.
    void Evaluate(ChainKind kind, Span<ContactJac> out) const { Evaluate(kind, out, samples); }
    // indsY selects the samples and may differ in length from the scene's own list. The maps are
    // built anew on each call, so changes to the scene's arrays between calls take effect.
    void Evaluate(ChainKind kind, Span<ContactJac> out, Span<const int> indsY) const {
        const dmap::DMapQuad<Tri3> quad(elements, toCollider);
        const dmap::DMapSkinning<false> articulated(0, skeletonView, columns, 0);
        const dmap::DMapSkinning<true> skinned(1, skeletonView, columns, 0, &skinning, bones);
        const dmap::DMapBlending blending(sourceWeights, sourceOfTarget);
        const dmap::DMapDeformable<3> nodes(0, kBodyOffset);
        const dmap::DMapRom rom(0, &romView, kBodyOffset);
        const dmap::DMapRTConst rootMap(&root);
        const dmap::DMapSparseSkinning rod(0, kBodyOffset, {kRodDofs, rodRows, rodColumns, rodValues});
        switch (kind) {
            case ChainKind::Articulated: dmap::DMap(quad, articulated).GetJac(indsY, out); break;
            // Chains read from the contact point back to the unknowns: quadrature point, skinned
            // node, blended source, source node. Posed applies the same steps from the inside out.
            case ChainKind::BlendedSoft: dmap::DMap(quad, skinned, blending, nodes).GetJac(indsY, out); break;
            case ChainKind::BlendedRom: dmap::DMap(quad, skinned, blending, rom).GetJac(indsY, out); break;
            case ChainKind::SkinnedSoft: dmap::DMap(quad, skinned, nodes).GetJac(indsY, out); break;
            case ChainKind::SkinnedRom: dmap::DMap(quad, skinned, rom).GetJac(indsY, out); break;
            case ChainKind::Rom: dmap::DMap(quad, rom).GetJac(indsY, out); break;
            case ChainKind::RomRooted: dmap::DMap(quad, rootMap, rom).GetJac(indsY, out); break;
            case ChainKind::Soft: dmap::DMap(quad, rootMap, nodes).GetJac(indsY, out); break;
            case ChainKind::RodVisual: dmap::DMap(quad, rootMap, rod).GetJac(indsY, out); break;
        }
    }

    // Both slices read back into one DoF space.
    Eigen::MatrixXd Dense(ChainKind kind, Span<ContactJac> out) const {
        Eigen::MatrixXd J = DenseJacobian(out[0], NumDofs(kind));
        // The second slice counts only if it holds contacts. Slices are added, so columns from the
        // skeleton and from the body end up side by side in one matrix.
        if (out[1].numContacts > 0) J += DenseJacobian(out[1], NumDofs(kind));
        return J;
    }

    Eigen::Vector3d Rest(int n) const { return {rest[size_t(n)][0], rest[size_t(n)][1], rest[size_t(n)][2]}; }
    Eigen::Vector3d Rows(const std::vector<float>& m, int cols, int n, const Eigen::VectorXd& x) const {
        // Row-major with three rows per node: node n's x, y and z rows start at row 3 * n. The
        // coefficients are floats, but the product is taken in double.
        Eigen::Map<const Eigen::Matrix<float, -1, -1, Eigen::RowMajor>> M(m.data(), 3 * kNodes, cols);
        return M.middleRows(3 * n, 3).cast<double>() * x;
    }
    // B_n = Σ_j w_nj R_b
    Eigen::Matrix3d Blend(int n) const {
        Eigen::Matrix3d B = Eigen::Matrix3d::Zero();
        for (int j = 0; j < 2; ++j)
            B += double(skinning.weights[size_t(2 * n + j)]) * ToEigen(bones[size_t(skinning.indices[size_t(2 * n + j)])]);
        return B;
    }

    // The posed skin node n for the unknowns v.
    Eigen::Vector3d Posed(ChainKind kind, int n, const Eigen::VectorXd& v) const {
        const Eigen::VectorXd theta = v.head(kSkeletonDofs);
        // Empty for the articulated kind, whose vector holds just the five skeleton unknowns.
        const Eigen::VectorXd body = v.tail(v.size() - kBodyOffset);
        const Eigen::Vector3d skeletonMotion = Rows(skeleton, kSkeletonDofs, n, theta);
        const Eigen::Matrix3d R = RotationMatrix(root.rotation);
        const Eigen::Vector3d t(root.translation[0], root.translation[1], root.translation[2]);
        const int s = sourceOfTarget[size_t(n)];
        switch (kind) {
            case ChainKind::Articulated: return Rest(n) + skeletonMotion;
            case ChainKind::BlendedSoft:
            case ChainKind::BlendedRom: {
                Eigen::Vector3d unposed = Rest(n);
                // A node without a source keeps its rest position here but is still blended and
                // moved by the skeleton.
                if (s != -1) {
                    const Eigen::Vector3d u = kind == ChainKind::BlendedSoft ? Eigen::Vector3d(body.segment<3>(3 * s))
                                                                            : Rows(romBasis, kRomColumns, s, body);
                    unposed += double(sourceWeights[size_t(s)]) * u;
                }
                // The bone matrices are constants of the scene and the skeleton's motion is added
                // after blending, so the position stays linear in the unknowns.
                return Blend(n) * unposed + skeletonMotion;
            }
            case ChainKind::SkinnedSoft: return Blend(n) * (Rest(n) + body.segment<3>(3 * n)) + skeletonMotion;
            case ChainKind::SkinnedRom: return Blend(n) * (Rest(n) + Rows(romBasis, kRomColumns, n, body)) + skeletonMotion;
            case ChainKind::Rom: return Rest(n) + Rows(romBasis, kRomColumns, n, body);
            case ChainKind::RomRooted: return R * (Rest(n) + Rows(romBasis, kRomColumns, n, body)) + t;
            case ChainKind::Soft: return R * (Rest(n) + body.segment<3>(3 * n)) + t;
            case ChainKind::RodVisual: {
                Eigen::Vector3d p = Rest(n);
                for (int e = rodRows[size_t(n)]; e < rodRows[size_t(n) + 1]; ++e) {
                    const NdArray<float, 3>& d = rodValues[size_t(e)];
                    p += body[rodColumns[size_t(e)]] * Eigen::Vector3d(d[0], d[1], d[2]);
                }
                return R * p + t;
            }
        }
        return {};
    }

    // Central differences of S_i x(q_i), x the quadrature point of the triangle over posed nodes.
    Eigen::MatrixXd Differences(ChainKind kind) const {
        // Stacks three coordinates per entry of samples, so row 3 * i of the differences belongs
        // to samples[i], whichever triangle that is.
        const PointFunction points = [&](const Eigen::VectorXd& v) {
            std::vector<NdArray<float, 3>> posed(kNodes);
            for (int n = 0; n < kNodes; ++n) {
                const Eigen::Vector3d p = Posed(kind, n, v);
                // The element takes float nodes, so the double positions are rounded here; this is
                // the rounding that limits the differences.
                posed[size_t(n)] = {float(p[0]), float(p[1]), float(p[2])};
            }
            Eigen::VectorXd y(3 * samples.size());
            for (size_t i = 0; i < samples.size(); ++i) {
                const Tri3 moved(samples[i] / 3, posed, triangles);
                const NdArray<float, 3>& x = moved.quadraturePoints[samples[i] % 3];
                // Reads one matrix per sample, so toCollider must still have its five entries; cut
                // down to a single shared one, the scene serves Evaluate only.
                y.segment<3>(3 * Eigen::Index(i)) = ToEigen(toCollider[i]) * Eigen::Vector3d(x[0], x[1], x[2]);
            }
            return y;
        };
        // linear in the unknowns: float rounding of positions of order 1 over 2h bounds the error
        return CentralDifferences(points, Eigen::VectorXd::Zero(NumDofs(kind)), 0.05);
    }
};

}  // namespace tavik::dmap_chain_scene
