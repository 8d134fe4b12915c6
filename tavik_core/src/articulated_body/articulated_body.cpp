// Sizes and group operations of articulated reduced coordinates.
#include <tavik_core/articulated_body/articulated_body.h>

#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

namespace tavik::articulated {

namespace {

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

Quaternion ReadQuaternion(const float* p) { return {p[0], p[1], p[2], p[3]}; }

void WriteQuaternion(const Quaternion& q, float* p) {
    p[0] = q.x;
    p[1] = q.y;
    p[2] = q.z;
    p[3] = q.w;
}

template <typename Info>
int SumSizes(Span<const Info> infos) {
    int size = 0;
    for (const Info& info : infos) size += info.GetSize();
    return size;
}

}  // namespace

int GetReducedPoseSize(Span<const ArticulatedPoseInfo> poseInfos) { return SumSizes(poseInfos); }

int GetReducedDofsSize(Span<const ArticulatedDofInfo> dofInfos) { return SumSizes(dofInfos); }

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
        WriteQuaternion(Multiply(RotationVectorToQuaternion({v[0], v[1], v[2]}), q), out + p.offset + p.numLinear);
    }
}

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

void NormalizeQuaternions(Span<const ArticulatedJointType> types, Span<const ArticulatedPoseInfo> poseInfos,
                          VectorView pose) {
    for (size_t joint = 0; joint < types.size(); ++joint) {
        if (KindOf(types[joint]) != JointKind::Rotation) continue;
        float* q = pose.data() + poseInfos[joint].offset + poseInfos[joint].numLinear;
        WriteQuaternion(Normalize(ReadQuaternion(q)), q);
    }
}

}  // namespace tavik::articulated
