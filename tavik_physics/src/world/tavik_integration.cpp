// The weighted-difference kernels of the value containers.
#include <world/tavik_integration.h>

#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>
#include <tavik_core/utils/simd.h>
#include <shape/tavik_rod.h>

#include <cstddef>

namespace tavik::integration::details {

namespace {

using Float8 = Simd<float, 8>;
using Float4 = Simd<float, 4>;

// out[i] = fma(w, x[i] - base[i], out[i]), or fma(w, x[i], out[i]) without a base; 8, 4, then 1 float
// at a time, the same single fused operation per element in every block
template <bool kHasBase>
void FusedUpdate(int n, const float* base, const float* x, float w, float* out) {
    int i = 0;
    // The weight is broadcast to all eight lanes once, ahead of the loop. With n = 15 the first
    // block covers 0..7, the 4-wide block 8..11 and the scalar tail 12..14.
    const Float8 w8(w);
    for (; i + 8 <= n; i += 8) {
        Float8 d = Float8::LoadUnaligned(x + i);
        // Without a base the load is compiled out, so callers of that variant may pass null for
        // `base`.
        if constexpr (kHasBase) d = d - Float8::LoadUnaligned(base + i);
        Fma(w8, d, Float8::LoadUnaligned(out + i)).StoreUnaligned(out + i);
    }
    // At most seven floats remain here, so a single 4-wide step is enough and no loop is needed.
    if (i + 4 <= n) {
        Float4 d = Float4::LoadUnaligned(x + i);
        if constexpr (kHasBase) d = d - Float4::LoadUnaligned(base + i);
        Fma(Float4(w), d, Float4::LoadUnaligned(out + i)).StoreUnaligned(out + i);
        i += 4;
    }
    for (; i < n; ++i) {
        const float d = kHasBase ? x[i] - base[i] : x[i];
        // std::fma rounds once, as the vector blocks do; a separate multiply and add could round
        // twice and make a value depend on its position in the array.
        out[i] = std::fma(w, d, out[i]);
    }
}

// bytes of stack scratch for the articulated kernel: two DoF vectors of up to 500 floats
constexpr size_t kArticulatedScratchBytes = 4000;

}  // namespace

void CopyFloats(int n, const float* base, float* out) {
    // A count of zero or less returns before either pointer is used.
    if (n > 0) std::copy_n(base, n, out);
}

void AddWeightedDifference(int n, const float* base, const float* entry, float weight, float* out) {
    // Accumulates into `out`, which must already hold the starting value, such as a copy of
    // `base`.
    FusedUpdate<true>(n, base, entry, weight, out);
}

void AddWeightedDifferences(std::monostate, const RigidBodyVelContainer& base,
                            Span<const RigidBodyVelContainer> entries, const Weights& weights, WeightRange range,
                            RigidBodyVelContainer& out) {
    // two 8-float blocks: (vcom, omega) and vsym
    const RigidBodyVel& b = base.value;
    const Float8 b0 = Combine(b.vcom, b.omega);
    const Float8 b1 = Combine(b.vsym[0], b.vsym[1]);
    // Starting from the base gives base + Σⱼ wⱼ (entryⱼ - base), and an empty range returns the
    // base. With base 2, entries 4 and 6 and weights 0.5 and 0.25, a component becomes 2 + 1 + 1 =
    // 4.
    Float8 r0 = b0;
    Float8 r1 = b1;
    // The range is half-open, and j is an absolute index into both `entries` and the columns of
    // `weights`.
    for (int j = range[0]; j < range[1]; ++j) {
        const RigidBodyVel& e = entries[size_t(j)].value;
        const Float8 w(weights(0, j));
        r0 = Fma(w, Combine(e.vcom, e.omega) - b0, r0);
        r1 = Fma(w, Combine(e.vsym[0], e.vsym[1]) - b1, r1);
    }
    RigidBodyVel& o = out.value;
    o.vcom = Low(r0);
    o.omega = High(r0);
    o.vsym[0] = Low(r1);
    o.vsym[1] = High(r1);
    // vsym was blended directly along with the velocities, so it is marked as current. The inputs'
    // vsym is read without consulting their own flags and has to be up to date.
    o.isVSymDirty = false;
}

void AddWeightedDifferences(std::monostate, const TransformRTContainer& base, Span<const TransformRTContainer> entries,
                            const Weights& weights, WeightRange range, TransformRTContainer& out) {
    const Quaternion& qb = base.value.rotation;
    const NdArray<float, 3>& tb = base.value.translation;
    // g: weighted rotation vectors of the entries relative to the base, on its left; d: translations
    NdArray<float, 3> g{};
    NdArray<float, 3> d{};
    for (int j = range[0]; j < range[1]; ++j) {
        const TransformRT& e = entries[size_t(j)].value;
        const float w = weights(0, j);
        // The conjugate is the inverse only for a unit quaternion, so the base rotation must be
        // normalized. The product is the rotation that, applied on the left of the base, gives the
        // entry.
        const NdArray<float, 3> v = QuaternionToRotationVector(Multiply(e.rotation, Conjugate(qb)));
        for (size_t i = 0; i < 3; ++i) {
            g[i] += w * v[i];
            d[i] += w * (e.translation[i] - tb[i]);
        }
    }
    // Built in a local because `qb` and `tb` refer into `base`; writing `out` last keeps the
    // result right even if `out` is the base.
    TransformRT result;
    for (size_t i = 0; i < 3; ++i) result.translation[i] = tb[i] + d[i];
    // The summed rotation vector goes back on the left of the base, matching the side it was
    // measured on; swapping the factors would apply it in the wrong frame. Normalizing removes
    // rounding drift.
    result.rotation = Normalize(Multiply(RotationVectorToQuaternion(g), qb));
    out.value = result;
}

void AddWeightedDifferences(const ArticulatedIntegrationMetadata& metadata, const ArticulatedPose& base,
                            Span<const ArticulatedPose> entries, const Weights& weights, WeightRange range,
                            ArticulatedPose& out) {
    alignas(16) std::byte buffer[kArticulatedScratchBytes + FiloAllocator::kHeaderBytes];
    FiloAllocator scratch(buffer, sizeof(buffer));
    const int numDofs = articulated::GetReducedDofsSize(metadata.dofLayout);
    // `sum` collects the weighted deltas while `delta` is overwritten for each entry. Both are
    // sized in DoFs, which is not the size of the pose vector.
    DynamicArray<float> sum(size_t(numDofs), &scratch);
    DynamicArray<float> delta(size_t(numDofs), &scratch);
    const articulated::VectorView deltaView(delta.data(), numDofs);
    // Σⱼ wⱼ log-difference(base -> entry j), in DoF space
    for (int j = range[0]; j < range[1]; ++j) {
        articulated::ComputeLieDeltaReducedPose(metadata.jointTypes, metadata.dofLayout, metadata.poseLayout, base.value,
                                                entries[size_t(j)].value, deltaView);
        FusedUpdate<false>(numDofs, nullptr, delta.data(), weights(0, j), sum.data());
    }
    out.value.Resize(base.value.Rows());
    // The combined step is applied to the base once, after the loop, so the order of the entries
    // matters only through rounding.
    articulated::AddLieDeltaToReducedPose(metadata.jointTypes, metadata.dofLayout, metadata.poseLayout, base.value,
                                          articulated::ConstVectorView(sum.data(), numDofs), out.value);
    articulated::NormalizeQuaternions(metadata.jointTypes, metadata.poseLayout, out.value);
}

void AddWeightedDifferences(RodIntegrationMetadata restPositions, const RodPose& base,
                            Span<const RodPoseContainer> entries, const Weights& weights, WeightRange range,
                            RodPose& out) {
    const int n = base.displacements.Rows();
    out.displacements.Resize(n);
    // `out` must be distinct from the base and the entries: it is overwritten here, while the
    // entries are read in the next loop and the base again for the frames.
    CopyFloats(n, base.displacements.data(), out.displacements.data());
    for (int j = range[0]; j < range[1]; ++j)
        AddWeightedDifference(n, base.displacements.data(), entries[size_t(j)].value.displacements.data(),
                              weights(0, j), out.displacements.data());
    // frames follow from the base's: transport onto the new tangent, then the change of twist
    const size_t numElements = base.frameAxes.size();
    out.frameAxes.resize(numElements);
    // The entries' frame axes are never read; each frame is derived from the base's frame and the
    // blended displacements, so this must run after the displacement loop.
    for (size_t e = 0; e < numElements; ++e) {
        // The twist of element e sits at 4e + 3, so element 2 reads entry 11.
        const int twistIndex = 4 * int(e) + 3;
        const float twist = out.displacements(twistIndex) - base.displacements(twistIndex);
        const NdArray<float, 3> oldTangent = rod::ComputeRodElementTangent(restPositions, base.displacements, int(e));
        const NdArray<float, 3> newTangent = rod::ComputeRodElementTangent(restPositions, out.displacements, int(e));
        out.frameAxes[e] = rod::TransportFrameAxis(base.frameAxes[e], oldTangent, newTangent, twist);
    }
}

}  // namespace tavik::integration::details
