// Sizes and group operations of articulated reduced coordinates.
#include <tavik_core/articulated_body/articulated_body.h>

#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <cmath>

namespace tavik::articulated {

namespace {

// The joint types reduced to how their pose entries are handled. The functions that work by kind
// pass over Skipped joints, so output entries of such a joint, if it has any, keep what the caller
// put there.
enum class JointKind { Skipped, OneValue, Rotation };

// Free and Spherical joints hold a quaternion, Prismatic and Revolute one value.
JointKind KindOf(ArticulatedJointType type) {
    switch (type) {
        case ArticulatedJointType::Free:
        case ArticulatedJointType::Spherical:
            return JointKind::Rotation;
        case ArticulatedJointType::Prismatic:
        case ArticulatedJointType::Revolute:
            return JointKind::OneValue;
        default:
            return JointKind::Skipped;
    }
}

// Entries are stored x, y, z, w. The copy made here lets a result be written back over its source,
// as NormalizeQuaternions does.
Quaternion ReadQuaternion(const float* p) { return {p[0], p[1], p[2], p[3]}; }

void WriteQuaternion(const Quaternion& q, float* p) {
    p[0] = q.x;
    p[1] = q.y;
    p[2] = q.z;
    p[3] = q.w;
}

void WriteVector(const NdArray<float, 3>& v, float* p) {
    for (int i = 0; i < 3; ++i) p[i] = v[size_t(i)];
}

// The rotation taking qA to qB on the left: qB ⊗ qA*.
Quaternion Relative(const float* a, const float* b) { return Multiply(ReadQuaternion(b), Conjugate(ReadQuaternion(a))); }

// Twice the half angle of q's logarithm: its rotation angle, at most pi.
float RotationAngle(const Quaternion& q) {
    const NdArray<float, 3> v = QuaternionToRotationVector(q);
    return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
}

template <typename Info>
int SumSizes(Span<const Info> infos) {
    int size = 0;
    for (const Info& info : infos) size += info.GetSize();
    return size;
}

}  // namespace

// A rotation takes four entries in the pose but three in the DoFs, so the two sizes differ, and so
// do the offsets after a rotational joint: a Free joint has 7 pose entries and 6 DoFs.
int GetReducedPoseSize(Span<const ArticulatedPoseInfo> poseInfos) { return SumSizes(poseInfos); }

int GetReducedDofsSize(Span<const ArticulatedDofInfo> dofInfos) { return SumSizes(dofInfos); }

// types, dofInfos and poseInfos are indexed by the same joint, while pose and DoF entries are
// found through their own offsets.
void ConvertPoseToDofs(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                       Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose, VectorView outDofs) {
    const float* x = pose.data();
    float* out = outDofs.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        const ArticulatedDofInfo& d = dofInfos[joint];
        if (kind == JointKind::OneValue) {
            out[d.offset] = x[p.offset];
            continue;
        }
        // With p.offset = 7, d.offset = 6 and numLinear = 3 in both, pose entries 7 to 9 go to
        // DoFs 6 to 8, and the quaternion at 10 to 13 becomes the rotation vector at 9 to 11.
        for (int i = 0; i < p.numLinear; ++i) out[d.offset + i] = x[p.offset + i];
        WriteVector(QuaternionToRotationVector(ReadQuaternion(x + p.offset + p.numLinear)), out + d.offset + d.numLinear);
    }
}

// The inverse of ConvertPoseToDofs up to the sign of a quaternion: q and -q are one rotation, and
// the rotation vector does not tell them apart.
void ConvertDofsToPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                       Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView dofs, VectorView outPose) {
    const float* v = dofs.data();
    float* out = outPose.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        const ArticulatedDofInfo& d = dofInfos[joint];
        if (kind == JointKind::OneValue) {
            out[p.offset] = v[d.offset];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) out[p.offset + i] = v[d.offset + i];
        const float* w = v + d.offset + d.numLinear;
        WriteQuaternion(RotationVectorToQuaternion({w[0], w[1], w[2]}), out + p.offset + p.numLinear);
    }
}

void ConvertDofFlagsToPoseFlags(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                Span<const ArticulatedPoseInfo> poseInfos, Span<const bool> dofFlags,
                                Span<bool> outPoseFlags) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        const ArticulatedDofInfo& d = dofInfos[joint];
        if (kind == JointKind::OneValue) {
            outPoseFlags[size_t(p.offset)] = dofFlags[size_t(d.offset)];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) outPoseFlags[size_t(p.offset + i)] = dofFlags[size_t(d.offset + i)];
        // a quaternion moves as a whole: its first rotational flag speaks for all four entries
        const bool rotates = dofFlags[size_t(d.offset + d.numLinear)];
        // Flags {false, true, true} on the three angular DoFs thus give four false entries; a
        // caller that means to flag the joint has to set the first one.
        for (int i = 0; i < 4; ++i) outPoseFlags[size_t(p.offset + p.numLinear + i)] = rotates;
    }
}

void ReducedPoseDistance(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                         ConstVectorView poseA, ConstVectorView poseB, Span<float> outLinear, Span<float> outAngular) {
    const float* a = poseA.data();
    const float* b = poseB.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        // Both results are cleared first, so a joint reports 0 for the measure it lacks, and a
        // type without a case reports 0 for both.
        outLinear[joint] = 0.0f;
        outAngular[joint] = 0.0f;
        const int o = poseInfos[joint].offset;
        switch (types[joint]) {
            case ArticulatedJointType::Free: {
                const float dx = b[o] - a[o], dy = b[o + 1] - a[o + 1], dz = b[o + 2] - a[o + 2];
                outLinear[joint] = std::sqrt((dx * dx + dy * dy) + dz * dz);
                outAngular[joint] = RotationAngle(Relative(a + o + 3, b + o + 3));
                break;
            }
            case ArticulatedJointType::Prismatic: outLinear[joint] = std::fabs(b[o] - a[o]); break;
            // The difference is not wrapped: values 0 and 2 pi count as 2 pi apart, whereas
            // quaternion joints measure at most pi.
            case ArticulatedJointType::Revolute: outAngular[joint] = std::fabs(b[o] - a[o]); break;
            case ArticulatedJointType::Spherical: outAngular[joint] = RotationAngle(Relative(a + o, b + o)); break;
            default: break;
        }
    }
}

// delta has the layout of a pose, with a quaternion per rotational joint, and is read at pose
// offsets. No change is therefore the quaternion (0, 0, 0, 1) there, not four zeros, which would
// make the product zero.
void AddDeltaToReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                           ConstVectorView pose, ConstVectorView delta, VectorView outPose) {
    const float* x = pose.data();
    const float* dx = delta.data();
    float* out = outPose.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        if (kind == JointKind::OneValue) {
            out[p.offset] = x[p.offset] + dx[p.offset];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) out[p.offset + i] = x[p.offset + i] + dx[p.offset + i];
        const int q = p.offset + p.numLinear;
        // The delta multiplies on the left, to match Relative: (qB qA*) qA gives qB back for a
        // unit qA. The product is not normalised here.
        WriteQuaternion(Multiply(ReadQuaternion(dx + q), ReadQuaternion(x + q)), out + q);
    }
}

// The inverse of AddDeltaToReducedPose: adding the result to poseA gives poseB, up to rounding. A
// value going from 0.2 to 0.5 yields 0.3. The conjugate stands for the inverse, which holds for
// unit quaternions only.
void ComputeDeltaReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                             ConstVectorView poseA, ConstVectorView poseB, VectorView outDelta) {
    const float* a = poseA.data();
    const float* b = poseB.data();
    float* out = outDelta.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        if (kind == JointKind::OneValue) {
            out[p.offset] = b[p.offset] - a[p.offset];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) out[p.offset + i] = b[p.offset + i] - a[p.offset + i];
        const int q = p.offset + p.numLinear;
        WriteQuaternion(Relative(a + q, b + q), out + q);
    }
}

// Unlike in AddDeltaToReducedPose, the step is given in DoFs, three numbers per rotation, and so
// is read at d.offset while the pose is read and written at p.offset.
void AddLieDeltaToReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                              Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView pose, ConstVectorView dofDelta,
                              VectorView outPose) {
    const float* x = pose.data();
    const float* dx = dofDelta.data();
    float* out = outPose.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        const ArticulatedDofInfo& d = dofInfos[joint];
        if (kind == JointKind::OneValue) {
            out[p.offset] = x[p.offset] + dx[d.offset];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) out[p.offset + i] = x[p.offset + i] + dx[d.offset + i];
        // q' = exp(δ) q: the increment acts in the joint's fixed frame
        const float* v = dx + d.offset + d.numLinear;
        const Quaternion q = ReadQuaternion(x + p.offset + p.numLinear);
        // A delta of (0, 0, pi/2) on the identity gives the quaternion (0, 0, 0.7071, 0.7071); a
        // zero delta is the identity rotation and leaves q as it is.
        WriteQuaternion(Multiply(RotationVectorToQuaternion({v[0], v[1], v[2]}), q), out + p.offset + p.numLinear);
    }
}

// The inverse of AddLieDeltaToReducedPose, with the result in DoF layout. It is not the difference
// of two ConvertPoseToDofs results: rotation vectors about different axes do not subtract to the
// rotation between them.
void ComputeLieDeltaReducedPose(Span<const ArticulatedJointType> types, Span<const ArticulatedDofInfo> dofInfos,
                                Span<const ArticulatedPoseInfo> poseInfos, ConstVectorView poseA,
                                ConstVectorView poseB, VectorView outDofs) {
    const float* a = poseA.data();
    const float* b = poseB.data();
    float* out = outDofs.data();
    for (size_t joint = 0; joint < types.size(); ++joint) {
        const JointKind kind = KindOf(types[joint]);
        if (kind == JointKind::Skipped) continue;
        const ArticulatedPoseInfo& p = poseInfos[joint];
        const ArticulatedDofInfo& d = dofInfos[joint];
        if (kind == JointKind::OneValue) {
            out[d.offset] = b[p.offset] - a[p.offset];
            continue;
        }
        for (int i = 0; i < p.numLinear; ++i) out[d.offset + i] = b[p.offset + i] - a[p.offset + i];
        // δ = log(qB qA*), the rotation that takes qA to qB on the left
        const Quaternion qA = ReadQuaternion(a + p.offset + p.numLinear);
        const Quaternion qB = ReadQuaternion(b + p.offset + p.numLinear);
        const NdArray<float, 3> v = QuaternionToRotationVector(Multiply(qB, Conjugate(qA)));
        for (int i = 0; i < 3; ++i) out[d.offset + d.numLinear + i] = v[size_t(i)];
    }
}

// Works on full link poses, so no joint types are needed: every link has 7 pose entries, position
// then quaternion, and 6 delta entries, linear then angular.
void ComputeLieDeltaFullPose(ConstVectorView fullPoseA, ConstVectorView fullPoseB, VectorView outDelta) {
    if (fullPoseA.Rows() <= 6) return;
    const float* a = fullPoseA.data();
    const float* b = fullPoseB.data();
    float* out = outDelta.data();
    // The count comes from fullPoseA alone, so fullPoseB needs as many rows and outDelta six per
    // link. Link 2 reads entries 14 to 20 and writes 12 to 17. Rows past the last multiple of
    // seven are ignored.
    for (int link = 0; link < fullPoseA.Rows() / 7; ++link) {
        const float* pa = a + 7 * link;
        const float* pb = b + 7 * link;
        float* d = out + 6 * link;
        for (int i = 0; i < 3; ++i) d[i] = pb[i] - pa[i];
        WriteVector(QuaternionToRotationVector(Relative(pa + 3, pb + 3)), d + 3);
    }
}

// Rescales the quaternions of Free and Spherical joints in place and leaves other entries alone.
// Repeated products let the length drift by rounding, while the delta functions above take the
// conjugate as the inverse and so need unit length.
void NormalizeQuaternions(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                          VectorView pose) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        if (KindOf(types[joint]) != JointKind::Rotation) continue;
        float* q = pose.data() + poseInfos[joint].offset + poseInfos[joint].numLinear;
        WriteQuaternion(Normalize(ReadQuaternion(q)), q);
    }
}

}  // namespace tavik::articulated
