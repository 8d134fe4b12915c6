#include <rigid/tavik_rigid_contact.h>

#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_components.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_contact_pair_response.h>
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cstddef>

namespace tavik::rigid {

namespace rigid_contact {
namespace {

using Vec3 = NdArray<float, 3>;
using Rows = NdArray<Simd<float, 4>, 3>;

struct Mat3 {
    float m[3][3] = {};
};

Mat3 FromColumns(const Rows& columns) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = columns[j][i];
    return r;
}
// the collider rotation entry holds the images of the collider's axes: as rows it is R^T
Mat3 TransposedFromColumns(const Rows& columns) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = columns[i][j];
    return r;
}
Mat3 Transpose(const Mat3& a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
Vec3 Mul(const Mat3& a, const Vec3& v) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
    return r;
}
// a [r]x, [r]x the matrix with [r]x y = r x y: the product skips its zeros (the same sums as a
// full product, less the exact zero terms)
Mat3 TimesSkew(const Mat3& a, const Vec3& r) {
    Mat3 p;
    for (int i = 0; i < 3; ++i) {
        p.m[i][0] = a.m[i][1] * r[2] - a.m[i][2] * r[1];
        p.m[i][1] = a.m[i][2] * r[0] - a.m[i][0] * r[2];
        p.m[i][2] = a.m[i][0] * r[1] - a.m[i][1] * r[0];
    }
    return p;
}
// [r]x on 4-lane rows: a x r is row a of a [r]x (the 4th lane is not read), with TimesSkew's sums
using F4 = Simd<float, 4>;
F4 YZX(F4 a) {
    return F4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1)));
}
F4 ZXY(F4 a) {
    return F4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2)));
}
// lane I in every lane, by a shuffle: reading a lane out and broadcasting it goes through memory
template <int I>
F4 Splat(F4 a) {
    return F4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(I, I, I, I)));
}
F4 RowTimesSkew(F4 a, F4 r) {
    return YZX(a) * ZXY(r) - ZXY(a) * YZX(r);
}
// the contact's weighted D, D [r]x and [r]x D [r]x added to the sums row by row, D given by its
// rows and r = (r_0, r_1, r_2, 0): the sums of the 3 x 3 products less their exact zero terms;
// inlined into the contact loop, so the sums stay in registers
[[gnu::always_inline]] inline void AddContactHessian(const Rows& d, F4 lever, float w, Rows& tt, Rows& tr, Rows& rr) {
    const F4 weight(w);
    F4 ds[3];
    for (int i = 0; i < 3; ++i) {
        ds[i] = RowTimesSkew(d[i], lever);
        tt[i] = tt[i] + weight * d[i];
        tr[i] = tr[i] + weight * ds[i];
    }
    const F4 r0 = Splat<0>(lever), r1 = Splat<1>(lever), r2 = Splat<2>(lever);
    rr[0] = rr[0] + weight * (r1 * ds[2] - r2 * ds[1]);
    rr[1] = rr[1] + weight * (r2 * ds[0] - r0 * ds[2]);
    rr[2] = rr[2] + weight * (r0 * ds[1] - r1 * ds[0]);
}

F4 Lanes(const Vec3& v) {
    return F4::Set(v[0], v[1], v[2], 0.0f);
}

// the largest of the four lanes
float MaxLane(F4 a) {
    const F4 pairs = Max(a, F4(_mm_movehl_ps(a.v, a.v)));
    return Max(pairs, F4(_mm_shuffle_ps(pairs.v, pairs.v, _MM_SHUFFLE(1, 1, 1, 1))))[0];
}

// max_i (|D_i0| + |D_i1|) + |D_i2| over the rows of D, 0 at least
float MaxAbsRowSum(const Rows& d) {
    __m128 c0 = Abs(d[0]).v, c1 = Abs(d[1]).v, c2 = Abs(d[2]).v, c3 = _mm_setzero_ps();
    // columns of |D|: lane i of column j is |D_ij|
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    return MaxLane((F4(c0) + F4(c1)) + F4(c2));
}

// The products of Mul on 4-lane rows and columns (the 4th lane is not read): a b with both given
// by their rows, row i the sum (a_i0 b_0 + a_i1 b_1) + a_i2 b_2; a v with a given by its columns.
Rows MulRows(const Rows& a, const Rows& b) {
    Rows r;
    for (int i = 0; i < 3; ++i) r[i] = (Splat<0>(a[i]) * b[0] + Splat<1>(a[i]) * b[1]) + Splat<2>(a[i]) * b[2];
    return r;
}
F4 MulColumns(const Rows& columns, F4 v) {
    return (columns[0] * Splat<0>(v) + columns[1] * Splat<1>(v)) + columns[2] * Splat<2>(v);
}
Rows TransposeRows(const Rows& a) {
    Rows r;
    for (int j = 0; j < 3; ++j) r[j] = F4::Set(a[0][j], a[1][j], a[2][j], 0.0f);
    return r;
}

// One record's contacts as the sums read them: n contacts, their samples' indices into the
// weights, their points and the body's centre in the collider's frame, and max |t| of the body's
// translation.
struct RecordContacts {
    int n;
    const int* sampleIndices;
    const float* weights;
    const Vec3* points;
    F4 centre;
    float maxAbsT;
};

// The weighted sums over a record's contacts: force, torque, the squares of their roundings, and
// D, D [r]x and [r]x D [r]x.
struct ContactSums {
    F4 force, torque;
    float forceSquares = 0, torqueSquares = 0;
    Rows tt{}, tr{}, rr{};
};

// the sums for one choice of what is assembled: each choice its own loop, so the sums it does not
// need take no registers and the loop no tests
template <bool kResidual, bool kMagnitudes, bool kHessian>
void SumContactsOf(const RecordContacts& c, const CollisionResponseResult& response, double* objective,
                   ContactSums& out) {
    F4 F4Sum(0.0f), T4Sum(0.0f);
    float forceMagnitude = 0, torqueMagnitude = 0;
    Rows Htt{F4(0.0f), F4(0.0f), F4(0.0f)}, Htr = Htt, Hrr = Htt;
    for (int k = 0; k < c.n; ++k) {
        const float w = c.weights[size_t(c.sampleIndices[k])];
        if (objective != nullptr) *objective += double(w) * response.energy[size_t(k)];
        const F4 x = Lanes(c.points[k]);
        const F4 lever = x - c.centre;
        if constexpr (kResidual) {
            const F4 f = Lanes(response.force[size_t(k)]);
            const F4 wf = F4(w) * f;
            F4Sum = F4Sum + wf;
            T4Sum = T4Sum + RowTimesSkew(lever, wf);
            if constexpr (kMagnitudes) {
                // the force and what the rounding of the point's coordinates moves it by
                const float rowSum = MaxAbsRowSum(response.dforce[size_t(k)]);
                const float coordinates = std::max(MaxLane(Abs(x)), c.maxAbsT);
                const float s = std::abs(w) * (MaxLane(Abs(f)) + rowSum * coordinates);
                const float arm = MaxLane(Abs(lever));
                // the contacts' roundings are independent: they add up as squares
                forceMagnitude += s * s;
                torqueMagnitude += 4 * arm * arm * s * s;
            }
        }
        // D [r]x and [r]x D [r]x
        if constexpr (kHessian) AddContactHessian(response.dforce[size_t(k)], lever, w, Htt, Htr, Hrr);
    }
    out.force = F4Sum;
    out.torque = T4Sum;
    out.forceSquares = forceMagnitude;
    out.torqueSquares = torqueMagnitude;
    out.tt = Htt;
    out.tr = Htr;
    out.rr = Hrr;
}

// the magnitudes are summed only with the residual
void SumContacts(const RecordContacts& c, const CollisionResponseResult& response, double* objective, bool residual,
                 bool magnitudes, bool hessian, ContactSums& out) {
    if (residual && magnitudes)
        return hessian ? SumContactsOf<true, true, true>(c, response, objective, out)
                       : SumContactsOf<true, true, false>(c, response, objective, out);
    if (residual)
        return hessian ? SumContactsOf<true, false, true>(c, response, objective, out)
                       : SumContactsOf<true, false, false>(c, response, objective, out);
    return hessian ? SumContactsOf<false, false, true>(c, response, objective, out)
                   : SumContactsOf<false, false, false>(c, response, objective, out);
}

ContactEvalConfig MakeConfig(const ContactResponseRead& reg, const CSimulationParams& simulation, entt::entity e,
                             const AssemblyParams& params) {
    const auto* info = reg.TryGet<CColliderInfo>(e);
    return MakeContactEvalConfig(simulation.experimentalEval, info != nullptr ? info->type : ColliderType::None,
                                 reg.AnyOf<TagShellActor, TagRodActor>(e), params.fittedSaturationHessian.contactFriction);
}

int NumDofs(const RigidContactDofs& dofs) { return dofs.IsLink() ? isize(dofs.linkDofs) : 6; }

// the shared DoF row: the six DoFs of a rigid body at its offset, or a link's reduced DoFs with
// its Jacobian block as the map from them to the six coordinates
void WriteRigidDofs(ContactJac& jac, const RigidContactDofs& dofs) {
    if (!dofs.IsLink()) {
        for (int j = 0; j < 6; ++j) jac.dofs(0, j) = dofs.offset + j;
        return;
    }
    const int k = isize(dofs.linkDofs);
    for (int j = 0; j < k; ++j) jac.dofs(0, j) = dofs.offset + dofs.linkDofs[size_t(j)];
    jac.jacAux.Reset(dofs.linkJacobian, k > 0 ? 6 : 0, k);
}

// The DoFs of `e`: a link maps its coordinates into its owner's reduced DoFs.
RigidContactDofs DofsOf(const entt::registry& reg, entt::entity e) {
    RigidContactDofs dofs;
    if (!reg.all_of<TagArticulatedLinkActor>(e)) {
        dofs.offset = reg.get<CDofOffset>(e).dofsOffset;
        return dofs;
    }
    const CArticulatedRigidJacobian& block = reg.get<CArticulatedRigidJacobian>(e);
    dofs.offset = reg.get<CDofOffset>(reg.get<CArticulatedEntity>(e).value).dofsOffset;
    dofs.linkDofs = Span<const int>(block.dofs.data(), block.dofs.size());
    dofs.linkJacobian = block.J.data();
    return dofs;
}

// Links take part when their owner's Jacobian is there.
bool HasContactDofs(const entt::registry& reg, entt::entity e) {
    if (!reg.all_of<TagArticulatedLinkActor>(e)) return true;
    const auto* owner = reg.try_get<CArticulatedEntity>(e);
    return owner != nullptr && reg.all_of<CArticulatedRigidJacobian>(e) && reg.all_of<CDofOffset>(owner->value);
}

// An actor out of contact holds no record: nothing to set up.
template <CollRole R>
bool NoJacobianRecords(const entt::registry& reg, entt::entity e) {
    const auto* jacs = reg.try_get<CCollJacs<R>>(e);
    return jacs == nullptr || jacs->empty();
}

// The colliding set-up fills only the bound Sync records: one-way contact alone has none.
bool NoSyncCollidingRecords(const entt::registry& reg, entt::entity e) {
    const auto* jacs = reg.try_get<CCollJacs<CollRole::Colliding>>(e);
    if (jacs == nullptr) return true;
    return std::none_of(jacs->begin(), jacs->end(), [](const JacData& entry) {
        return entry.contactType == int32_t(ContactType::Sync) && entry.result != nullptr;
    });
}

}  // namespace
}  // namespace rigid_contact

template <ContactType CT>
void SetupActiveCollisionNormals(const CSimulationParams& simulation, const CContactSamples<TimeStep::Current>& samples,
                                 const CRootTransform& root, CActiveCollisions<CT, TimeStep::Current>& active) {
    using namespace rigid_contact;
    const bool explicitNormals = simulation.experimentalEval.explicitNormals;
    const Rows R =
        RotationColumns(explicitNormals ? root.worldFromLocalStageStart.rotation : root.worldFromLocal.rotation);
    static const DynamicArray<Vec3> kNoNormals;
    const DynamicArray<Vec3>& normals = samples.samples.normals.has_value() ? *samples.samples.normals : kNoNormals;
    for (ActiveCollision& record : active) {
        ContactDetectionResult& r = record.result;
        const size_t n = r.sampleIndices.size();
        if (n == 0) continue;
        const auto& rotations = explicitNormals ? r.referenceColliderRotations : r.colliderRotations;
        // every entry is written below
        r.collidingNormals.resize_noinit(n);
        // the sample's normal in the world, then by N into the collider's frame
        const auto write = [&](size_t k, const Rows& N) {
            const size_t s = size_t(r.sampleIndices[k]);
            const Vec3 ns = s < normals.size() ? normals[s] : Vec3{};
            const F4 normal = MulColumns(N, MulColumns(R, F4::Set(ns[0], ns[1], ns[2], 0.0f)));
            r.collidingNormals[k] = Vec3{normal[0], normal[1], normal[2]};
        };
        // one rotation serves every contact of a rigid collider; its entry, as rows, is N: N's
        // columns are the entry transposed
        if (rotations.size() == 1) {
            const Rows N = TransposeRows(rotations[0]);
            for (size_t k = 0; k < n; ++k) write(k, N);
        } else {
            for (size_t k = 0; k < n; ++k) write(k, TransposeRows(rotations[k]));
        }
    }
}

template void SetupActiveCollisionNormals<ContactType::Async>(const CSimulationParams&,
                                                              const CContactSamples<TimeStep::Current>&,
                                                              const CRootTransform&,
                                                              CActiveCollisions<ContactType::Async, TimeStep::Current>&);
template void SetupActiveCollisionNormals<ContactType::Sync>(const CSimulationParams&,
                                                             const CContactSamples<TimeStep::Current>&,
                                                             const CRootTransform&,
                                                             CActiveCollisions<ContactType::Sync, TimeStep::Current>&);

template <int32_t G>
void AssembleRigidAsyncContact(const ContactResponseRead& reg, const CSimulationParams& simulation, entt::entity e,
                               bool keepForces, const AssemblyParams& params,
                               const CContactSamples<TimeStep::Current>& samples, const TransformRT& pose, float h,
                               CActiveCollisions<ContactType::Async, TimeStep::Current>& active, double* objective,
                               NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian,
                               NdArray<float, 6>* magnitude) {
    using namespace rigid_contact;
    const ContactEvalConfig config = MakeConfig(reg, simulation, e, params);
    alignas(16) std::byte inlineBlock[32768];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    CollisionResponseResult response{DynamicArray<double>(&scratch), DynamicArray<NdArray<float, 3>>(&scratch),
                                     DynamicArray<Rows>(&scratch)};
    size_t nMax = 0;
    for (const ActiveCollision& record : active) nMax = std::max(nMax, record.result.sampleIndices.size());
    if (objective != nullptr) response.energy.reserve(nMax);
    if (residual != nullptr) response.force.reserve(nMax);
    if (hessian != nullptr) response.dforce.reserve(nMax);
    const DynamicArray<float>& weights = samples.samples.weights;
    // the magnitudes need each contact's force derivative, which the residual alone does not ask for
    const bool magnitudes = magnitude != nullptr && residual != nullptr;
    if (magnitudes && hessian == nullptr) response.dforce.reserve(nMax);

    for (ActiveCollision& record : active) {
        ContactDetectionResult& r = record.result;
        const int n = isize(r.sampleIndices);
        if (n == 0) continue;
        const entt::entity c = record.colliderEntity;
        const ContactParams pair = GetContactPairParams(reg, e, c);
        const bool dforce = hessian != nullptr || magnitudes;
        response.ResizeNoInit(n, objective != nullptr, residual != nullptr, dforce);
        ComputeCollisionResponseRange<G>({0, n}, r, pair, config, h, objective != nullptr, residual != nullptr, dforce,
                                         response);
        // the collider's frame, in which points, forces and derivatives are given
        const TransformRT& colliderFrame = reg.Get<CRootTransform>(c).worldFromLocalPrev;
        const Rows QColumns = RotationColumns(colliderFrame.rotation);
        const Mat3 Q = FromColumns(QColumns);
        const Mat3 QT = Transpose(Q);
        const Vec3& t = pose.translation;
        const Vec3 cLocal = Mul(QT, Vec3{t[0] - colliderFrame.translation[0], t[1] - colliderFrame.translation[1],
                                         t[2] - colliderFrame.translation[2]});
        const auto& points = G == 0 ? r.positions : r.referencePositions;
        const F4 centre = Lanes(cLocal);
        const float maxAbsT = MaxLane(Abs(Lanes(t)));
        const RecordContacts contacts{n, r.sampleIndices.data(), weights.data(), points.data(), centre, maxAbsT};
        ContactSums sums;
        SumContacts(contacts, response, objective, residual != nullptr, magnitudes, hessian != nullptr, sums);
        const Vec3 F = FirstThreeLanes(sums.force), T = FirstThreeLanes(sums.torque);
        if (residual != nullptr) {
            const Vec3 Fw = Mul(Q, F), Tw = Mul(Q, T);
            for (int i = 0; i < 3; ++i) {
                (*residual)[i] -= Fw[i];
                (*residual)[3 + i] -= Tw[i];
            }
            if (keepForces) r.forcePerUnitArea.assign(response.force.begin(), response.force.end());
            if (magnitudes)
                for (int i = 0; i < 3; ++i) {
                    (*magnitude)[i] += std::sqrt(sums.forceSquares);
                    (*magnitude)[3 + i] += std::sqrt(sums.torqueSquares);
                }
        }
        if (hessian != nullptr) {
            // -J^T D J for the point map J = [I, -[r]x], rotated to the world
            // Q's rows are its columns transposed, and Q^T's rows are Q's columns
            const Rows QRows = TransposeRows(QColumns);
            const Rows Att = MulRows(MulRows(QRows, sums.tt), QColumns),
                       Atr = MulRows(MulRows(QRows, sums.tr), QColumns),
                       Arr = MulRows(MulRows(QRows, sums.rr), QColumns);
            NdArray<float, 6, 6>& H = *hessian;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    H[i][j] -= Att[i][j];
                    H[i][3 + j] += Atr[i][j];
                    H[3 + j][i] += Atr[i][j];
                    H[3 + i][3 + j] += Arr[i][j];
                }
        }
    }
}

template void AssembleRigidAsyncContact<0>(const ContactResponseRead&, const CSimulationParams&, entt::entity, bool,
                                           const AssemblyParams&,
                                           const CContactSamples<TimeStep::Current>&, const TransformRT&, float,
                                           CActiveCollisions<ContactType::Async, TimeStep::Current>&, double*,
                                           NdArray<float, 6>*, NdArray<float, 6, 6>*, NdArray<float, 6>*);
template void AssembleRigidAsyncContact<1>(const ContactResponseRead&, const CSimulationParams&, entt::entity, bool,
                                           const AssemblyParams&,
                                           const CContactSamples<TimeStep::Current>&, const TransformRT&, float,
                                           CActiveCollisions<ContactType::Async, TimeStep::Current>&, double*,
                                           NdArray<float, 6>*, NdArray<float, 6, 6>*, NdArray<float, 6>*);

void SetupCollidingJacobiansImpl(const TransformRT& comPose, const TransformRT& worldFromLocal,
                                 const RigidContactDofs& dofs, const CContactSamples<TimeStep::Current>& samples,
                                 CCollJacs<CollRole::Colliding>& jacs) {
    using namespace rigid_contact;
    for (JacData& entry : jacs) {
        if (entry.contactType != int32_t(ContactType::Sync) || entry.result == nullptr) continue;
        const ContactDetectionResult& r = *entry.result;
        const int n = isize(r.sampleIndices);
        ContactJac& jac = (*entry.jacs)[0];
        if (entry.bothRigid) {
            // the rigid pair response reads only where the six DoFs sit
            jac.Resize(true, true, 6, NumDofs(dofs), n);
            std::fill(jac.data.valueStorage.begin(), jac.data.valueStorage.end(), 0.0f);
        } else {
            // d(collider-frame point)/d(translation, rotation) = N [I, -[x - com]x]
            jac.Resize(true, false, 6, NumDofs(dofs), n);
            for (int k = 0; k < n; ++k) {
                const Vec3 x = TransformPoint(worldFromLocal, samples.samples.positions[size_t(r.sampleIndices[size_t(k)])]);
                const Vec3 lever{x[0] - comPose.translation[0], x[1] - comPose.translation[1],
                                 x[2] - comPose.translation[2]};
                const Mat3 N = TransposedFromColumns(r.colliderRotations[r.colliderRotations.size() == 1 ? 0 : size_t(k)]);
                const Mat3 NS = TimesSkew(N, lever);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        jac.values(i, 6 * k + j) = N.m[i][j];
                        jac.values(i, 6 * k + 3 + j) = -NS.m[i][j];
                    }
            }
        }
        WriteRigidDofs(jac, dofs);
        jac.CompressIndices();
    }
}

void SetupColliderJacobiansImpl(const TransformRT& worldFromLocal, const RigidContactDofs& dofs,
                                const CRigidBodyInertia& inertia, CCollJacs<CollRole::Collider>& jacs) {
    using namespace rigid_contact;
    const Mat3 R = FromColumns(RotationColumns(worldFromLocal.rotation));
    const Mat3 RT = Transpose(R);
    const Vec3 com = TransformPoint(worldFromLocal, {inertia.centerOfMass[0], inertia.centerOfMass[1],
                                                     inertia.centerOfMass[2]});
    for (JacData& entry : jacs) {
        if (entry.result == nullptr) continue;
        const ContactDetectionResult& r = *entry.result;
        const int n = isize(r.sampleIndices);
        ContactJac& jac = (*entry.jacs)[0];
        if (entry.bothRigid) {
            jac.Resize(true, true, 6, NumDofs(dofs), n);
            std::fill(jac.data.valueStorage.begin(), jac.data.valueStorage.end(), 0.0f);
        } else {
            // the touching point seen in this body's frame moves by R^T [-I, [x - com]x]
            jac.Resize(true, false, 6, NumDofs(dofs), n);
            for (int k = 0; k < n; ++k) {
                const Vec3 x = TransformPoint(worldFromLocal, r.positions[size_t(k)]);
                const Mat3 RS = TimesSkew(RT, {x[0] - com[0], x[1] - com[1], x[2] - com[2]});
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        jac.values(i, 6 * k + j) = -RT.m[i][j];
                        jac.values(i, 6 * k + 3 + j) = RS.m[i][j];
                    }
            }
        }
        WriteRigidDofs(jac, dofs);
        jac.CompressIndices();
    }
}

template <TimeStep T>
void SetupCollidingJacobians(entt::registry& reg, entt::entity e) {
    if (rigid_contact::NoSyncCollidingRecords(reg, e)) return;
    if (!reg.all_of<TagRigidActor, CRigidState<T>, CRootTransform, CDofOffset, CContactSamples<TimeStep::Current>,
                    CCollJacs<CollRole::Colliding>>(e) ||
        !rigid_contact::HasContactDofs(reg, e))
        return;
    const CRootTransform& root = reg.get<CRootTransform>(e);
    SetupCollidingJacobiansImpl(reg.get<CRigidState<T>>(e).value,
                                T == TimeStep::Current ? root.worldFromLocal : root.worldFromLocalStageStart,
                                rigid_contact::DofsOf(reg, e), reg.get<CContactSamples<TimeStep::Current>>(e),
                                reg.get<CCollJacs<CollRole::Colliding>>(e));
}

template <TimeStep T>
void SetupColliderJacobians(entt::registry& reg, entt::entity e) {
    if (rigid_contact::NoJacobianRecords<CollRole::Collider>(reg, e)) return;
    if (!reg.all_of<TagRigidActor, CRigidState<T>, CRootTransform, CDofOffset, CRigidBodyInertia,
                    CCollJacs<CollRole::Collider>>(e) ||
        !rigid_contact::HasContactDofs(reg, e))
        return;
    // the actor frame at T, from the centre-of-mass pose
    TransformRT worldFromLocal;
    const CRigidBodyInertia& inertia = reg.get<CRigidBodyInertia>(e);
    RigidStateToRootTransform(inertia.centerOfMass, reg.get<CRigidState<T>>(e).value, worldFromLocal);
    SetupColliderJacobiansImpl(worldFromLocal, rigid_contact::DofsOf(reg, e), inertia,
                               reg.get<CCollJacs<CollRole::Collider>>(e));
}

template void SetupCollidingJacobians<TimeStep::Current>(entt::registry&, entt::entity);
template void SetupCollidingJacobians<TimeStep::StageStart>(entt::registry&, entt::entity);
template void SetupColliderJacobians<TimeStep::Current>(entt::registry&, entt::entity);
template void SetupColliderJacobians<TimeStep::StageStart>(entt::registry&, entt::entity);

}  // namespace tavik::rigid
