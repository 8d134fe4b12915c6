// Forward and inverse kinematics of articulated bodies.
#include <tavik_core/articulated_body/articulated_kinematics.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavik::articulated {

namespace {

// Quaternions are stored x, y, z, w, so the 1 comes last. Joint types without motion of their own
// return this transform.
const TransformRT kIdentity{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

float Dot(const NdArray<float, 3>& a, const NdArray<float, 3>& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// A negative index means the link hangs from the root. Otherwise the reference points into
// `world`, so the parent's entry must already hold its world transform when the child asks for it.
const TransformRT& ParentOrRoot(Span<const TransformRT> world, int parent, const TransformRT& root) {
    return parent < 0 ? root : world[size_t(parent)];
}

// Whether every double in [v - bound, v + bound] rounds to one float, its bits in `out`.
bool RoundsAlike(double v, double bound, float& out) {
    // Rounding to float never reverses order, so if both ends of the interval round to one float,
    // everything between them does too.
    const float lo = float(v - bound), hi = float(v + bound);
    // Bits are compared because -0 equals +0 as a value. For v = -0 and bound = 0, lo is -0 but hi
    // is +0, so the test fails and the caller takes the library's signed zero. `out` is written
    // even then and counts only when the result is true.
    std::uint32_t a, b;
    std::memcpy(&a, &lo, sizeof a);
    std::memcpy(&b, &hi, sizeof b);
    out = lo;
    return a == b;
}

// float(std::sin(h)) and float(std::cos(h)) without the library's call where that is sure: for
// |h| <= 1 the Taylor polynomials below are within 2^-51 |h| of sin and 2^-51 of cos (the terms
// left out and the roundings), the library's results within one ulp, 2^-52 |h| and 2^-53; so
// where every value 2^-46 |h| (2^-46) around ours rounds to one float, the library's rounds to
// it too. Near a float's rounding boundary, or further out, the library's.
void HalfAngleSinCos(double h, float& s, float& c) {
    // A NaN fails this comparison too and goes to the library. A revolute joint passes half its
    // value, so the polynomials serve joint values from -2 to 2.
    if (std::fabs(h) <= 1.0) {
        const double x = h * h;
        // h (1 - x/3! + x²/5! - ...), which keeps the sign of a zero h
        const double sp = -1.0 / 6 + x * (1.0 / 120 + x * (-1.0 / 5040 + x * (1.0 / 362880 + x * (-1.0 / 39916800 +
                          x * (1.0 / 6227020800 + x * (-1.0 / 1307674368000 + x * (1.0 / 355687428096000)))))));
        const double cp = -0.5 + x * (1.0 / 24 + x * (-1.0 / 720 + x * (1.0 / 40320 + x * (-1.0 / 3628800 +
                          x * (1.0 / 479001600 + x * (-1.0 / 87178291200 + x * (1.0 / 20922789888000)))))));
        constexpr double kBound = 0x1p-46;
        // The sine's error scales with |h|, the cosine's does not, hence the two bounds. If the
        // sine passes and the cosine fails, s is already written, but the lines below set both
        // again, so the pair comes from one source.
        if (RoundsAlike(h * (1.0 + x * sp), kBound * std::fabs(h), s) && RoundsAlike(1.0 + x * cp, kBound, c)) return;
    }
    s = float(std::sin(h));
    c = float(std::cos(h));
}

}  // namespace

// Gives the joint's own motion, read from its slots of `pose` starting at the offset. The fixed
// rest transforms on either side are composed later, in ComputeParentFromBone. ComputeJointPose
// goes the other way.
TransformRT ComputeJointTransform(ConstVectorView pose, ArticulatedJointType type, const NdArray<float, 3>& axis,
                                  const ArticulatedPoseInfo& poseInfo) {
    const int offset = poseInfo.offset;
    TAVIK_ASSERT(poseInfo.GetSize() + offset <= pose.Rows(), "Invalid offset: out-of-bounds");
    const float* x = pose.data() + offset;
    switch (type) {
        // The pose holds translation first and quaternion second, while TransformRT takes the
        // rotation first, hence the crossed indices.
        case ArticulatedJointType::Free: return {{x[3], x[4], x[5], x[6]}, {x[0], x[1], x[2]}};
        // The axis is used at its given length: 0.25 along (0, 0, 1) moves by 0.25, along (0, 0,
        // 2) by 0.5.
        case ArticulatedJointType::Prismatic: return {kIdentity.rotation, {x[0] * axis[0], x[0] * axis[1], x[0] * axis[2]}};
        // The smallest normal float added to the norm makes a zero axis give 0 / tiny = 0 rather
        // than NaN; at ordinary lengths it vanishes in rounding. A value of pi about (0, 0, 2)
        // gives roughly (0, 0, 1, 0), so the axis length does not change the angle.
        case ArticulatedJointType::Revolute: {
            // q = (sin(v/2) a/|a|, cos(v/2)), the half angle's sine and cosine in double
            const float norm = std::sqrt(Dot(axis, axis)) + 1.1754944e-38f;
            float s, c;
            HalfAngleSinCos(double(x[0]) * 0.5, s, c);
            return {{s * (axis[0] / norm), s * (axis[1] / norm), s * (axis[2] / norm), c}, {}};
        }
        // The quaternion is passed on at the length it has in the pose. Normalization happens only
        // on the composed world rotation.
        case ArticulatedJointType::Spherical: return {{x[0], x[1], x[2], x[3]}, {}};
        case ArticulatedJointType::Cycle:
            TAVIK_ASSERT(false, "Cannot compute joint transforms for passive joints (cycles).");
            return kIdentity;
        default: return kIdentity;
    }
}

// Writes just this joint's slots of the reduced pose, in the layout ComputeJointTransform reads.
// Prismatic and revolute values come from a projection on the axis without dividing by its length,
// so they return the original value only for a unit axis.
void ComputeJointPose(ArticulatedJointType type, const NdArray<float, 3>& axis, const ArticulatedPoseInfo& poseInfo,
                      const TransformRT& jointTransform, VectorView outReducedPose) {
    const int offset = poseInfo.offset;
    // A negative offset means the joint owns no slots, so leaving here keeps the pointer below
    // from being formed before the array.
    if (offset < 0) {
        TAVIK_ASSERT(type == ArticulatedJointType::Hard || type == ArticulatedJointType::Cycle,
                     "Must be a hard or cycle joint");
        return;
    }
    TAVIK_ASSERT(poseInfo.GetSize() + offset <= outReducedPose.Rows(), "Invalid offset: out-of-bounds");
    float* out = outReducedPose.data() + offset;
    const Quaternion& q = jointTransform.rotation;
    const NdArray<float, 3>& t = jointTransform.translation;
    switch (type) {
        case ArticulatedJointType::Free:
            for (int i = 0; i < 3; ++i) out[i] = t[size_t(i)];
            out[3] = q.x, out[4] = q.y, out[5] = q.z, out[6] = q.w;
            break;
        case ArticulatedJointType::Prismatic: out[0] = Dot(t, axis); break;
        // A quaternion keeps no count of turns: angles 4 pi apart give the same q, so a joint
        // wound that far does not get its original value back.
        case ArticulatedJointType::Revolute: out[0] = Dot(QuaternionToRotationVector(q), axis); break;
        case ArticulatedJointType::Spherical: out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w; break;
        default: break;
    }
}

// Entry i of the per-link spans describes link i together with the joint to its parent. Parents
// must come before their children, because the last pass reads a parent's world transform from the
// output.
void ComputeTransformsFromReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                      Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                                      Span<const ArticulatedRestTransform> rest, const TransformRT& root,
                                      ConstVectorView pose, Span<TransformRT> outJointTransforms,
                                      Span<TransformRT> outLinkTransforms) {
    internal::ComputeActiveJointTransforms(types, axes, poseInfos, pose, outJointTransforms);
    // outLinkTransforms holds parent-from-bone for now; the next pass turns it into world
    // transforms in place.
    internal::ComputeParentFromBone(rest, outJointTransforms, outLinkTransforms);
    internal::ComputeWorldFromBone(parents, outLinkTransforms, root, outLinkTransforms);
}

void ComputeFullPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                     Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                     Span<const ArticulatedRestTransform> rest, const TransformRT& root, ConstVectorView pose,
                     Span<TransformRT> outJointTransforms, Span<TransformRT> outLinkTransforms, VectorView outFullPose) {
    // the passes of ComputeTransformsFromReducedPose and the full pose link by link, each link's
    // transforms kept in registers from one pass to the next: the same operations on the same
    // values. A parent after its child reads the parent's parent-from-bone there, so only the
    // passes one after another give it.
    const size_t n = parents.size();
    const auto passes = [&] {
        ComputeTransformsFromReducedPose(types, axes, poseInfos, parents, rest, root, pose, outJointTransforms,
                                         outLinkTransforms);
        internal::ComputeFullPose(outLinkTransforms, outFullPose);
    };
    // The separate passes take their counts from different spans, so one loop over n matches them
    // only when the sizes agree.
    if (outJointTransforms.size() != n || outLinkTransforms.size() != n) return passes();
    float* full = outFullPose.data();
    TransformLanes previous{};
    for (size_t i = 0; i < n; ++i) {
        const int parent = parents[i];
        // Starting over is sound because the passes recompute the entries already written. With
        // parents {-1, 2, 0}, link 1 triggers it; a link naming itself as parent does too.
        if (parent >= int(i)) return passes();
        const TransformRT joint = ComputeJointTransform(pose, types[i], axes[i], poseInfos[i]);
        outJointTransforms[i] = joint;
        // The grouping is the same as in ComputeParentFromBone. Float composition is not
        // associative, so regrouping could change the last bits and make the two paths differ.
        const TransformLanes parentFromBone =
            ComposeLanes(ComposeLanes(LoadTransformLanes(rest[i].parentFromJoint), LoadTransformLanes(joint)),
                         LoadTransformLanes(rest[i].jointFromBone));
        const TransformLanes from = i > 0 && parent == int(i) - 1
                                        ? previous
                                        : LoadTransformLanes(ParentOrRoot(outLinkTransforms, parent, root));
        const TransformLanes world = ComposeLanes(from, parentFromBone);
        // The normalized rotation is both stored and handed to the next link, so rounding drift in
        // quaternion length does not build up along a chain.
        previous = {NormalizeLanes(world.rotation), world.translation};
        StoreTransformLanes(previous, outLinkTransforms[i]);
        // translation, then quaternion: the rotation's store covers the translation's fourth lane
        previous.translation.StoreUnaligned(full + 7 * i);
        // For link 2 the translation store covers floats 14 to 17 and this one 17 to 20. In the
        // opposite order the quaternion's x would be lost. The last link ends at 7n - 1, so no
        // store runs past 7n floats.
        previous.rotation.StoreUnaligned(full + 7 * i + 3);
    }
}

void ComputeJointTransformsFromLinkTransforms(Span<const int> parents, Span<const ArticulatedRestTransform> rest,
                                              const TransformRT& root, Span<const TransformRT> linkTransforms,
                                              Span<TransformRT> outJointTransforms) {
    // parent-from-bone goes into the output first, then becomes the joint transform in place
    internal::ComputeParentFromBone(parents, linkTransforms, root, outJointTransforms);
    // Input and output may be one span here since entry i depends on no other entry.
    internal::ComputeActiveJointTransforms(rest, outJointTransforms, outJointTransforms);
}

void ComputeReducedPoseFromTransforms(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                      Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                                      Span<const ArticulatedRestTransform> rest, const TransformRT& root,
                                      Span<const TransformRT> linkTransforms, Span<TransformRT> outJointTransforms,
                                      VectorView outPose) {
    ComputeJointTransformsFromLinkTransforms(parents, rest, root, linkTransforms, outJointTransforms);
    internal::ComputeReducedPose(types, axes, poseInfos, outJointTransforms, outPose);
}

// Unpacks the world transforms from the full pose, then recovers joint transforms and from them
// the joint values. Both transform spans are working storage as well as results, and `root` must
// be the one the full pose was made with.
void ComputeReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                        Span<const ArticulatedPoseInfo> poseInfos, Span<const int> parents,
                        Span<const ArticulatedRestTransform> rest, const TransformRT& root, ConstVectorView fullPose,
                        Span<TransformRT> outJointTransforms, Span<TransformRT> outLinkTransforms, VectorView outPose) {
    internal::ComputeWorldFromBone(fullPose, outLinkTransforms);
    ComputeReducedPoseFromTransforms(types, axes, poseInfos, parents, rest, root, outLinkTransforms,
                                     outJointTransforms, outPose);
}

DynamicArray<ArticulatedRestTransform> CreateRestTransforms(Span<const NdArray<float, 3>> centers,
                                                            Span<const int> childLinks, Span<const int> parentLinks,
                                                            Span<const TransformRT> jointFromChildLink,
                                                            Span<const TransformRT> parentLinkFromJoint) {
    DynamicArray<ArticulatedRestTransform> rest;
    rest.reserve(jointFromChildLink.size());
    for (size_t i = 0; i < jointFromChildLink.size(); ++i) {
        // the link frame sits at the centre of mass: shift the authored frames by c
        const NdArray<float, 3>& cChild = centers[size_t(childLinks[i])];
        // A joint attached to the world has no parent centre, so its parent frame stays unshifted.
        const NdArray<float, 3> cParent = parentLinks[i] >= 0 ? centers[size_t(parentLinks[i])] : NdArray<float, 3>{};
        const TransformRT& jc = jointFromChildLink[i];
        const TransformRT& pj = parentLinkFromJoint[i];
        // The child's centre is given in the child link's frame and must go through the joint
        // transform. With no rotation, a translation of (0, 0, 0.5) and a centre of (0, 0, 0.1)
        // give (0, 0, 0.6).
        const TransformRT jointFromBone{jc.rotation, TransformPoint(jc, cChild)};
        // The parent's centre is already in the frame of this translation, so a plain subtraction
        // is enough: (0, 0, 1) less (0, 0, 0.4) leaves (0, 0, 0.6).
        const TransformRT parentFromJoint{
            pj.rotation, {pj.translation[0] - cParent[0], pj.translation[1] - cParent[1], pj.translation[2] - cParent[2]}};
        // Both inverses are stored so that recovering joint transforms needs no inversion of rest
        // frames per call. The initializer is positional and must follow the member order.
        rest.emplace_back(ArticulatedRestTransform{jointFromBone, parentFromJoint, Inverse(jointFromBone),
                                                   Inverse(parentFromJoint)});
    }
    return rest;
}

namespace internal {

void ComputeActiveJointTransforms(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                                  Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose,
                                  Span<TransformRT> outJointTransforms) {
    for (size_t i = 0; i < outJointTransforms.size(); ++i)
        outJointTransforms[i] = ComputeJointTransform(pose, types[i], axes[i], poseInfos[i]);
}

// Solves parentFromBone = parentFromJoint * joint * jointFromBone for the joint by multiplying
// with the stored inverses on both sides.
void ComputeActiveJointTransforms(Span<const ArticulatedRestTransform> rest, Span<const TransformRT> parentFromBone,
                                  Span<TransformRT> outJointTransforms) {
    for (size_t i = 0; i < parentFromBone.size(); ++i)
        outJointTransforms[i] =
            ComposeLanes(ComposeLanes(rest[i].jointFromParent, parentFromBone[i]), rest[i].boneFromJoint);
}

void ComputeParentFromBone(Span<const ArticulatedRestTransform> rest, Span<const TransformRT> jointTransforms,
                           Span<TransformRT> outParentFromBone) {
    for (size_t i = 0; i < jointTransforms.size(); ++i) {
        // rotation q1 qJ q0, translation t1 + R(q1) tJ + R(q1 qJ) t0
        const TransformRT& q0t0 = rest[i].jointFromBone;
        const TransformRT& q1t1 = rest[i].parentFromJoint;
        outParentFromBone[i] = ComposeLanes(ComposeLanes(q1t1, jointTransforms[i]), q0t0);
    }
}

// Needs no link order, since all world transforms are inputs. The output must not overlap
// linkTransforms, or a parent could be overwritten before its child reads it.
void ComputeParentFromBone(Span<const int> parents, Span<const TransformRT> linkTransforms, const TransformRT& root,
                           Span<TransformRT> outParentFromBone) {
    const TransformRT rootInverse = Inverse(root);
    for (size_t i = 0; i < parents.size(); ++i) {
        const int parent = parents[i];
        const TransformRT parentInverse = parent < 0 ? rootInverse : Inverse(linkTransforms[size_t(parent)]);
        outParentFromBone[i] = ComposeLanes(parentInverse, linkTransforms[i]);
    }
}

// parentFromBone may be the output span itself: entry i is loaded before it is stored, and earlier
// entries are already world transforms.
void ComputeWorldFromBone(Span<const int> parents, Span<const TransformRT> parentFromBone, const TransformRT& root,
                          Span<TransformRT> outLinkTransforms) {
    // a link whose parent is the link before it takes the parent's frame from registers: read back
    // from memory it waits on the stores just made, one link after another along a chain
    TransformLanes previous{};
    for (size_t i = 0; i < parents.size(); ++i) {
        const int parent = parents[i];
        // The test i > 0 matters: link 0 with parent -1 also satisfies parent == i - 1, and
        // without the test it would compose with the zeroed `previous` instead of the root.
        const TransformLanes from = i > 0 && parent == int(i) - 1
                                        ? previous
                                        : LoadTransformLanes(ParentOrRoot(outLinkTransforms, parent, root));
        const TransformLanes world = ComposeLanes(from, LoadTransformLanes(parentFromBone[i]));
        previous = {NormalizeLanes(world.rotation), world.translation};
        StoreTransformLanes(previous, outLinkTransforms[i]);
    }
}

// Each link takes seven floats, translation then quaternion, so link 2 starts at float 14. The
// quaternions are copied without normalizing.
void ComputeWorldFromBone(ConstVectorView fullPose, Span<TransformRT> outLinkTransforms) {
    const float* x = fullPose.data();
    for (size_t k = 0; k < outLinkTransforms.size(); ++k) {
        const float* p = x + 7 * k;
        outLinkTransforms[k] = {{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}};
    }
}

void ComputeFullPose(Span<const TransformRT> linkTransforms, VectorView outFullPose) {
    float* out = outFullPose.data();
    for (size_t k = 0; k < linkTransforms.size(); ++k) {
        const TransformRT& T = linkTransforms[k];
        float* p = out + 7 * k;
        p[0] = T.translation[0], p[1] = T.translation[1], p[2] = T.translation[2];
        p[3] = T.rotation.x, p[4] = T.rotation.y, p[5] = T.rotation.z, p[6] = T.rotation.w;
    }
}

// Joints with a negative offset write nothing, so outPose keeps whatever it held outside the slots
// of the moving joints.
void ComputeReducedPose(Span<const ArticulatedJointType> types, Span<const NdArray<float, 3>> axes,
                        Span<const ArticulatedPoseInfo> poseInfos, Span<const TransformRT> jointTransforms,
                        VectorView outPose) {
    for (size_t i = 0; i < jointTransforms.size(); ++i)
        ComputeJointPose(types[i], axes[i], poseInfos[i], jointTransforms[i], outPose);
}

}  // namespace internal

}  // namespace tavik::articulated
