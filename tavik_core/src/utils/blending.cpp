/*
 * Pulls target nodes toward source nodes by a per-node weight. GetSourceBlendingData turns a table
 * with two source columns per target node into arrays indexed by source node, and the two blend
 * functions use those arrays to find the target and weight of each listed node. One blends
 * 3-vectors and the other whole matrix rows, both in place.
 */
#include <tavik_core/utils/blending.h>

#include <tavik_core/utils/debug_inl.h>

#include <cmath>

namespace tavik {

template <int K>
BlendingDataSourceMesh BlendingDataTargetMesh::GetSourceBlendingData(int sourceNodes) const {
    static_assert(K == 0 || K == 1, "two columns per target node");
    const size_t n = indices.size() / 2;
    BlendingDataSourceMesh out;
    out.blendedNodes.reserve(size_t(sourceNodes));
    out.weightPerSourceNode.resize(size_t(sourceNodes), 0.0f);
    out.targetPerSourceNode.resize(size_t(sourceNodes), -1);
    out.sourcePerTargetNode.resize(n, -1);
    // Target i owns slots 2i and 2i + 1, and K picks one of them. If two targets name the same
    // source node, it is listed twice and keeps the later target and weight.
    for (size_t i = 0; i < n && 2 * i + 1 < weights.size(); ++i) {
        const float w = weights[2 * i + size_t(K)];
        // zero, negative and NaN weights take no part
        if (!(w > 0)) continue;
        const int s = indices[2 * i + size_t(K)];
        if (s < 0 || s >= sourceNodes) {
            TAVIK_CHECK(s >= 0 && s < sourceNodes, "Wrong node index");
            continue;
        }
        out.blendedNodes.push_back(s);
        out.weightPerSourceNode[size_t(s)] = w;
        out.targetPerSourceNode[size_t(s)] = int(i);
        out.sourcePerTargetNode[i] = s;
    }
    return out;
}

template BlendingDataSourceMesh BlendingDataTargetMesh::GetSourceBlendingData<1>(int) const;

void BlendNodeValues(const BlendingDataSourceMesh& data, Span<const int> nodes, const float* source, float* target,
                     int targetRows) {
    for (const int s : nodes) {
        const int t = data.targetPerSourceNode[size_t(s)];
        // Skips source nodes without a target and targets beyond the array: t = 4 needs 15 rows.
        if (t < 0 || 3 * t + 3 > targetRows) continue;
        const float w = data.weightPerSourceNode[size_t(s)];
        for (int c = 0; c < 3; ++c) {
            float& u = target[3 * t + c];
            // Computes u + w (v - u): w = 0.25, u = 2 and v = 6 give 3.
            u = std::fma(w, source[3 * s + c] - u, u);
        }
    }
}

void BlendNodeRows(const BlendingDataSourceMesh& data, Span<const int> nodes, const float* source, float* target,
                   int targetRows, int columns) {
    for (const int s : nodes) {
        const int t = data.targetPerSourceNode[size_t(s)];
        if (t < 0 || 3 * t + 3 > targetRows) continue;
        const float w = data.weightPerSourceNode[size_t(s)];
        for (int c = 0; c < 3; ++c) {
            // Rows are stored contiguously, `columns` floats each.
            const float* v = source + size_t(3 * s + c) * size_t(columns);
            float* u = target + size_t(3 * t + c) * size_t(columns);
            for (int k = 0; k < columns; ++k) u[k] = std::fma(w, v[k] - u[k], u[k]);
        }
    }
}

}  // namespace tavik
