// Contact Jacobians through derivative-map chains beside Eigen building the same Jacobians as
// dense per-pair matrices, J_i = T_i Σ_a N_a R_a, on one thread: 10^4 contacts in pairs of 16 on
// a 100 x 100 node triangle surface, for the soft chain (quadrature, root frame, nodes) and the
// blended chain (quadrature, skinning, blending, source nodes; a 12-DoF skeleton slice too).
// Eigen is given each pair's distinct nodes for free and multiplies with fixed-size blocks into
// preallocated matrices; the chains find the nodes themselves. Heap requests through operator new
// made by GetJac once its output slices hold their sizes are counted (a chain level's scratch that
// outgrows its stack block would take malloc blocks, which this count does not see; here none does).
#include "heap_counter.h"
#include "ratio_line.h"
#include "seconds_per_call.h"
#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_rigid.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace tavik;
using Tri3 = triangular::Pk2DElement<1, 3>;
using Mat3 = Eigen::Matrix3f;

// The division must come out even: 10000 / 16 gives 625 pairs, so the loops over kPairs times
// kPerPair cover exactly the kContacts that the result lines print.
constexpr int kGrid = 100, kNodes = kGrid * kGrid, kContacts = 10000, kPerPair = 16, kPairs = kContacts / kPerPair;
constexpr int kSkeletonDofs = 12, kBones = 4, kWeightsPerNode = 4;

// Reads only the first three lanes of each SIMD row; the fourth is padding that FromEigen sets to
// zero.
Mat3 ToEigen(const dmap::ToColliderJac& S) {
    Mat3 M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M(r, c) = S[size_t(r)][c];
    return M;
}

dmap::ToColliderJac FromEigen(const Mat3& M) {
    dmap::ToColliderJac S;
    for (int r = 0; r < 3; ++r) S[size_t(r)] = Simd<float, 4>::Set(M(r, 0), M(r, 1), M(r, 2), 0.0f);
    return S;
}

// The outer vectors from samples on run in parallel, with one entry per pair. Within a pair,
// samples and toCollider hold one entry per contact, while slotLists holds three, one per triangle
// corner.
struct Surface {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 3>> triangles;
    std::vector<Tri3> elements;
    // per pair: its samples, to-collider Jacobians, and (for Eigen) each contact's node slots
    std::vector<std::vector<int>> samples;
    std::vector<std::vector<dmap::ToColliderJac>> toCollider;
    // nodeLists[p] holds the pair's distinct nodes in the order they are first met. slotLists[p][3
    // * i + a] is the position in that list of corner a of contact i, which is also the index of
    // its 3-column block in Eigen's matrix.
    std::vector<std::vector<int>> nodeLists, slotLists;

    Surface() {
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) coordinates.push_back({float(i), float(j), 0.0f});
        for (int j = 0; j + 1 < kGrid; ++j)
            for (int i = 0; i + 1 < kGrid; ++i) {
                // Lower left corner of a grid cell. For a = 0 the cell splits into {0, 1, 100} and
                // {1, 101, 100}, both with the same winding. The 99 x 99 cells give 19602
                // triangles, and the two halves of a cell are neighbours in the numbering.
                const int a = j * kGrid + i;
                triangles.push_back({a, a + 1, a + kGrid});
                triangles.push_back({a + 1, a + kGrid + 1, a + kGrid});
            }
        // Elements are built only after both arrays are complete, because a Span over a vector
        // that still grows is left dangling when the vector reallocates.
        for (int e = 0; e < int(triangles.size()); ++e)
            elements.emplace_back(e, Span<const NdArray<float, 3>>(coordinates), Span<const NdArray<int, 3>>(triangles));
        std::mt19937 random(11);
        // Both bounds are inclusive: the largest start, 19602 - 40 = 19562, plus the largest
        // offset, 39, gives 19601, the last triangle. Changing the patch size means changing both
        // numbers together.
        std::uniform_int_distribution<int> start(0, int(triangles.size()) - 40), offset(0, 39), point(0, 2);
        std::uniform_real_distribution<float> angle(-1.0f, 1.0f);
        for (int p = 0; p < kPairs; ++p) {
            // a pair's contacts lie on a patch of neighbouring triangles
            const int first = start(random);
            std::vector<int> s;
            std::vector<dmap::ToColliderJac> T;
            for (int c = 0; c < kPerPair; ++c) {
                // A sample packs triangle and quadrature point as 3 * triangle + point, so
                // triangle 7 with point 2 is 23, and 23 / 3 and 23 % 3 give them back. The same
                // sample can be drawn twice within a pair.
                s.push_back(3 * (first + offset(random)) + point(random));
                // The fixed y component of 1 keeps the axis from being zero, so normalizing it is
                // well defined.
                T.push_back(FromEigen(Eigen::AngleAxisf(angle(random), Eigen::Vector3f(angle(random), 1, 0.5f).normalized()).toRotationMatrix()));
            }
            std::vector<int> nodes, slots;
            for (const int sample : s)
                for (int a = 0; a < 3; ++a) {
                    const int node = triangles[size_t(sample / 3)][size_t(a)];
                    const auto found = std::find(nodes.begin(), nodes.end(), node);
                    // The slot is taken before the node is appended: for a new node, found is the
                    // end iterator and its distance is the index push_back is about to fill.
                    // Appending first could reallocate and invalidate found.
                    slots.push_back(int(found - nodes.begin()));
                    if (found == nodes.end()) nodes.push_back(node);
                }
            samples.push_back(s);
            toCollider.push_back(T);
            nodeLists.push_back(nodes);
            slotLists.push_back(slots);
        }
    }
};

// The skinning and blending data of the blended chain: every skin node follows source node
// n (every seventh none), four bones per node, a dense skeleton Jacobian over 12 DoFs.
struct Blended {
    SkinningData skinning;
    std::vector<dmap::Rows3x4> bones;
    // Row-major, three rows per node and kSkeletonDofs columns; node n owns rows 3 * n to 3 * n +
    // 2.
    std::vector<float> skeleton = std::vector<float>(size_t(3) * kNodes * kSkeletonDofs);
    std::vector<int> columns;
    std::vector<float> sourceWeights = std::vector<float>(kNodes);
    // An entry of -1 marks a node without a source, which then has no part in the source slice.
    std::vector<int> sourceOfTarget = std::vector<int>(kNodes);
    Blended() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        skinning.weightsPerNode = kWeightsPerNode;
        for (int n = 0; n < kNodes; ++n)
            for (int j = 0; j < kWeightsPerNode; ++j) {
                // With four bones and four weights each node uses all the bones, only in rotated
                // order: node 5 gets 1, 2, 3, 0. The equal weights of 0.25 add up to 1.
                skinning.indices.emplace_back((n + j) % kBones);
                skinning.weights.emplace_back(0.25f);
            }
        for (int b = 0; b < kBones; ++b)
            bones.push_back(FromEigen(Eigen::AngleAxisf(uniform(random), Eigen::Vector3f(1, uniform(random), 0).normalized()).toRotationMatrix()));
        for (float& v : skeleton) v = uniform(random);
        for (int c = 0; c < kSkeletonDofs; ++c) columns.push_back(c);
        for (int n = 0; n < kNodes; ++n) {
            sourceWeights[size_t(n)] = 0.5f + 0.5f * uniform(random);
            sourceOfTarget[size_t(n)] = n % 7 == 3 ? -1 : n;
        }
    }
    // Weighted sum of the node's bone matrices, which in general is no longer a rotation. The
    // Eigen side calls it inside its timed loop, once per contact corner that has a source.
    Mat3 Blend(int n) const {
        Mat3 B = Mat3::Zero();
        for (int j = 0; j < kWeightsPerNode; ++j)
            B += skinning.weights[size_t(kWeightsPerNode * n + j)] * ToEigen(bones[size_t(skinning.indices[size_t(kWeightsPerNode * n + j)])]);
        return B;
    }
};

// Largest absolute entry of the difference between the two Jacobians. A dofsPerNode of 0 means
// that DoFs are columns already and nodes is unused; otherwise it must be 3, since the split into
// node and axis below divides by 3. nodes must then contain each node the slice names, as a
// missing one would map past the last column.
double MaxDifference(const Eigen::MatrixXf& dense, const ContactJac& jac, const std::vector<int>& nodes, int dofOffset, int dofsPerNode) {
    // read the chain's slice back into the dense layout: DoF d of node nodes[k] is column dofsPerNode·k + axis
    Eigen::MatrixXf mine = Eigen::MatrixXf::Zero(dense.rows(), dense.cols());
    for (int i = 0; i < jac.numContacts; ++i) {
        const float* block = jac.data.valueStorage.data() + 3 * size_t(i) * size_t(jac.numValueCols);
        // With sharedDofs one row of DoF indices serves all contacts; otherwise each contact has
        // its own row of numDofs entries.
        const int* row = jac.data.dofStorage.data() + (jac.sharedDofs ? 0 : size_t(i) * size_t(jac.numDofs));
        for (int e = 0; e < jac.numValueCols; ++e) {
            const int local = row[e] - dofOffset;
            // Example with dofOffset 12 and DoF 184: local is 172, so node 57 and axis 1; if node
            // 57 sits at position 2 of nodes, the column is 3 * 2 + 1 = 7.
            const int column = dofsPerNode == 0 ? local
                                                : dofsPerNode * int(std::find(nodes.begin(), nodes.end(), local / 3) - nodes.begin()) + local % 3;
            // Values are stored column by column, three per DoF. Adding rather than assigning sums
            // the entries if a contact lists the same DoF more than once.
            for (int r = 0; r < 3; ++r) mine(3 * i + r, column) += block[3 * e + r];
        }
    }
    return double((mine - dense).cwiseAbs().maxCoeff());
}

void SoftChain(const Surface& surface) {
    const TransformRT root = {{0.1f, 0.2f, -0.3f, 0.93f}, {1, 2, 3}};
    const dmap::DMapRTConst rootMap(&root);
    const dmap::DMapDeformable<3> nodes(0, 0);
    std::vector<std::array<ContactJac, 2>> out(kPairs);
    const auto chains = [&](int p) {
        // The quadrature map depends on the pair's to-collider Jacobians, so it is built anew for
        // each pair and its construction counts in our time.
        const dmap::DMapQuad<Tri3> quad(surface.elements, surface.toCollider[size_t(p)]);
        dmap::DMap(quad, rootMap, nodes).GetJac(surface.samples[size_t(p)], out[size_t(p)]);
    };
    // Untimed first pass that lets the slices in out reach their sizes; the heap count and the
    // timing then write into the same objects.
    for (int p = 0; p < kPairs; ++p) chains(p);
    const long long heap = heap_counter::AllocationsDuring([&] {
        for (int p = 0; p < kPairs; ++p) chains(p);
    });
    // One call covers all the pairs, so the printed milliseconds are for the whole set of
    // contacts.
    const double ours = SecondsPerCall(1, [&](int) {
        for (int p = 0; p < kPairs; ++p) chains(p);
    });

    const Eigen::Quaternionf q(root.rotation.w, root.rotation.x, root.rotation.y, root.rotation.z);
    // The root quaternion has squared norm 0.01 + 0.04 + 0.09 + 0.8649 = 1.0049, so it has to be
    // normalized before it gives a rotation. The root's translation does not enter this Jacobian.
    const Mat3 R = q.normalized().toRotationMatrix();
    std::vector<Eigen::MatrixXf> dense(kPairs);
    for (int p = 0; p < kPairs; ++p) dense[size_t(p)].resize(3 * kPerPair, 3 * Eigen::Index(surface.nodeLists[size_t(p)].size()));
    const auto eigen = [&](int p) {
        Eigen::MatrixXf& J = dense[size_t(p)];
        // The blocks below are added to, so values from the previous call must be cleared, and so
        // must the blocks of nodes a contact does not touch.
        J.setZero();
        const std::vector<int>& slots = surface.slotLists[size_t(p)];
        for (int i = 0; i < kPerPair; ++i) {
            const int sample = surface.samples[size_t(p)][size_t(i)];
            // T R is the same for the three corners, so it is formed once per contact and only
            // scaled by each basis value.
            const Mat3 TR = ToEigen(surface.toCollider[size_t(p)][size_t(i)]) * R;
            for (int a = 0; a < 3; ++a)
                J.block<3, 3>(3 * i, 3 * slots[size_t(3 * i + a)]).noalias() += Tri3::kBasisEvaluated[size_t(sample % 3)][size_t(a)] * TR;
        }
    };
    const double peer = SecondsPerCall(1, [&](int) {
        for (int p = 0; p < kPairs; ++p) eigen(p);
    });
    double difference = 0;
    for (int p = 0; p < kPairs; ++p)
        difference = std::max(difference, MaxDifference(dense[size_t(p)], out[size_t(p)][0], surface.nodeLists[size_t(p)], 0, 3));
    std::printf("dmap_chain_soft      %d contacts: ours %8.3f ms  eigen %8.3f ms  max|diff| %.1e  heap requests after warm-up %lld\n",
                kContacts, 1e3 * ours, 1e3 * peer, difference, heap);
    PrintRatio("dmap_chain_soft", ours / peer, 0.2);
}

void BlendedChain(const Surface& surface) {
    const Blended blended;
    const dmap::NodeRowsView skeleton(blended.skeleton.data(), 3 * kNodes, kSkeletonDofs);
    const dmap::DMapSkinning<true> skinning(1, skeleton, blended.columns, 0, &blended.skinning, blended.bones);
    const dmap::DMapBlending blending(blended.sourceWeights, blended.sourceOfTarget);
    // The source nodes' DoFs follow the skeleton's columns 0 to 11; the check at the end subtracts
    // the same offset.
    const dmap::DMapDeformable<3> nodes(0, kSkeletonDofs);
    std::vector<std::array<ContactJac, 2>> out(kPairs);
    const auto chains = [&](int p) {
        const dmap::DMapQuad<Tri3> quad(surface.elements, surface.toCollider[size_t(p)]);
        dmap::DMap(quad, skinning, blending, nodes).GetJac(surface.samples[size_t(p)], out[size_t(p)]);
    };
    for (int p = 0; p < kPairs; ++p) chains(p);
    const long long heap = heap_counter::AllocationsDuring([&] {
        for (int p = 0; p < kPairs; ++p) chains(p);
    });
    const double ours = SecondsPerCall(1, [&](int) {
        for (int p = 0; p < kPairs; ++p) chains(p);
    });

    // Eigen: source slice over the pair's nodes (a node's source is itself here), skeleton slice dense
    std::vector<Eigen::MatrixXf> source(kPairs), skeletonJ(kPairs);
    for (int p = 0; p < kPairs; ++p) {
        source[size_t(p)].resize(3 * kPerPair, 3 * Eigen::Index(surface.nodeLists[size_t(p)].size()));
        skeletonJ[size_t(p)].resize(3 * kPerPair, kSkeletonDofs);
    }
    const Eigen::Map<const Eigen::Matrix<float, -1, -1, Eigen::RowMajor>> S(blended.skeleton.data(), 3 * kNodes, kSkeletonDofs);
    const auto eigen = [&](int p) {
        Eigen::MatrixXf& J0 = source[size_t(p)];
        Eigen::MatrixXf& J1 = skeletonJ[size_t(p)];
        J0.setZero();
        J1.setZero();
        const std::vector<int>& slots = surface.slotLists[size_t(p)];
        for (int i = 0; i < kPerPair; ++i) {
            const int sample = surface.samples[size_t(p)][size_t(i)];
            const Mat3 T = ToEigen(surface.toCollider[size_t(p)][size_t(i)]);
            for (int a = 0; a < 3; ++a) {
                const int node = surface.triangles[size_t(sample / 3)][size_t(a)];
                const float N = Tri3::kBasisEvaluated[size_t(sample % 3)][size_t(a)];
                // Comes before the source test because the skeleton moves nodes without a source
                // too. The three corners add into the same twelve columns.
                J1.middleRows<3>(3 * i).noalias() += N * T * S.middleRows<3>(3 * node);
                // Such a node still has its columns in J0, which stay zero.
                if (blended.sourceOfTarget[size_t(node)] == -1) continue;
                J0.block<3, 3>(3 * i, 3 * slots[size_t(3 * i + a)]).noalias() +=
                    (N * blended.sourceWeights[size_t(node)]) * T * blended.Blend(node);
            }
        }
    };
    const double peer = SecondsPerCall(1, [&](int) {
        for (int p = 0; p < kPairs; ++p) eigen(p);
    });
    double difference = 0;
    for (int p = 0; p < kPairs; ++p) {
        difference = std::max(difference, MaxDifference(source[size_t(p)], out[size_t(p)][0], surface.nodeLists[size_t(p)], kSkeletonDofs, 3));
        // The second slice is the skeleton's. Its DoFs are plain columns from 0, hence the empty
        // node list and the two zeros.
        difference = std::max(difference, MaxDifference(skeletonJ[size_t(p)], out[size_t(p)][1], {}, 0, 0));
    }
    std::printf("dmap_chain_blended   %d contacts: ours %8.3f ms  eigen %8.3f ms  max|diff| %.1e  heap requests after warm-up %lld\n",
                kContacts, 1e3 * ours, 1e3 * peer, difference, heap);
    PrintRatio("dmap_chain_blended", ours / peer, 0.2);
}

}  // namespace

// Both chains run on the same surface, and the fixed seeds repeat the same random sequences on
// each run.
int main() {
    const Surface surface;
    SoftChain(surface);
    BlendedChain(surface);
    return 0;
}
