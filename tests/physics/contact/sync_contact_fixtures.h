#pragma once
// Hand-built contact pairs for the pair assembly tests: Jacobians of the four kinds a pair meets
// (a row of DoFs per contact or one shared row, with or without jacAux), a registry holding one
// Sync pair over them, and the dense Eigen oracle G^T D G of the summed point Jacobians.
#include <world/tavik_query_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_sync_contact_assembly.h>
#include <world/tavik_scene_components.h>
#include <tavik_core/integration/integration_utils.h>

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <vector>

namespace tavik::test {

// One Jacobian: per-contact DoF rows (or one shared row), value columns per contact, and a
// numValueCols x numDofs jacAux when `aux` is not empty (column-major).
struct JacSpec {
    bool sharedDofs = false;
    int numValueCols = 3;
    std::vector<std::vector<int>> rows;  // one row, or one per contact
    std::vector<float> aux;
};

// Fills `jac` for `numContacts` contacts with seeded values in [-1, 1) and compresses it; `aux`
// must outlive it.
inline void FillJac(ContactJac& jac, const JacSpec& spec, int numContacts, uint32_t seed) {
    const int numDofs = int(spec.rows[0].size());
    jac.Resize(spec.sharedDofs, false, spec.numValueCols, numDofs, numContacts);
    const size_t numRows = spec.sharedDofs ? 1 : size_t(numContacts);
    for (size_t r = 0; r < numRows; ++r)
        for (int d = 0; d < numDofs; ++d) jac.data.dofStorage[r * size_t(numDofs) + size_t(d)] = spec.rows[r % spec.rows.size()][size_t(d)];
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : jac.data.valueStorage) v = value(engine);
    if (!spec.aux.empty()) jac.jacAux.Reset(spec.aux.data(), spec.numValueCols, numDofs);
    jac.CompressIndices();
}

// The island DoFs a Jacobian's contact c moves: G_c (3 x n) = V_c [jacAux] S, S the selection of
// its DoF row.
inline Eigen::MatrixXd PointJacobian(const ContactJac& jac, int c, int n) {
    const int rows = jac.sharedDofs ? 0 : c;
    const float* V = jac.data.valueStorage.data() + 3 * size_t(c) * size_t(jac.numValueCols);
    Eigen::MatrixXd Vc(3, jac.numValueCols);
    for (int j = 0; j < jac.numValueCols; ++j)
        for (int i = 0; i < 3; ++i) Vc(i, j) = V[3 * j + i];
    Eigen::MatrixXd aux = Eigen::MatrixXd::Identity(jac.numValueCols, jac.numDofs);
    if (jac.jacAux.Rows() > 0)
        for (int i = 0; i < jac.numValueCols; ++i)
            for (int d = 0; d < jac.numDofs; ++d) aux(i, d) = jac.jacAux.data()[i + d * jac.numValueCols];
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(jac.numDofs, n);
    for (int d = 0; d < jac.numDofs; ++d) S(d, jac.data.dofStorage[size_t(rows) * size_t(jac.numDofs) + size_t(d)]) = 1;
    return Vc * aux * S;
}

// A per-contact response: energy, force and a derivative (symmetric when `symmetric`).
inline void FillResponse(CollisionResponseResult& response, int numContacts, bool symmetric, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    response.ResizeNoInit(numContacts, true, true, true);
    for (int k = 0; k < numContacts; ++k) {
        response.energy[size_t(k)] = value(engine);
        for (float& f : response.force[size_t(k)]) f = value(engine);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) response.dforce[size_t(k)][size_t(i)][j] = value(engine);
        if (symmetric)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < i; ++j) response.dforce[size_t(k)][size_t(i)][j] = response.dforce[size_t(k)][size_t(j)][i];
    }
}

// Residual sum_k G_k^T (-w_k f_k) and matrix sum_k G_k^T (-w_k F_k) G_k, G_k the sum of every
// Jacobian's point Jacobian.
struct DenseOracle {
    Eigen::VectorXd residual;
    Eigen::MatrixXd matrix;
};
inline DenseOracle OracleOf(const std::vector<const ContactJac*>& jacs, const CollisionResponseResult& response,
                            const std::vector<int>& sampleIndices, const std::vector<float>& weights, int n) {
    DenseOracle o{Eigen::VectorXd::Zero(n), Eigen::MatrixXd::Zero(n, n)};
    for (size_t k = 0; k < sampleIndices.size(); ++k) {
        Eigen::MatrixXd G = Eigen::MatrixXd::Zero(3, n);
        for (const ContactJac* jac : jacs) G += PointJacobian(*jac, int(k), n);
        const double w = weights[size_t(sampleIndices[k])];
        Eigen::Vector3d f;
        Eigen::Matrix3d F;
        for (int i = 0; i < 3; ++i) {
            f(i) = response.force[k][size_t(i)];
            for (int j = 0; j < 3; ++j) F(i, j) = response.dforce[k][size_t(i)][j];
        }
        o.residual += G.transpose() * (-w * f);
        o.matrix += G.transpose() * (-w * F) * G;
    }
    return o;
}

// Gives `a` one more Sync active collision against `b` of `numContacts` contacts, with the
// contact parameters, time step and samples it reads. Contacts sit 1 mm inside a plane y = 0 of
// the collider, moving sideways since the stage start.
inline ActiveCollision& AddSyncContacts(entt::registry& registry, entt::entity a, entt::entity b, int numContacts) {
    if (!registry.ctx().contains<CSimulationParams>()) registry.ctx().emplace<CSimulationParams>();
    for (const entt::entity e : {a, b})
        if (!registry.all_of<ContactParams>(e)) registry.emplace<ContactParams>(e).normalViscousDampingCoefficient = 0.01f;
    registry.get_or_emplace<CTimeIntegratorState>(a).stageStepSize = 0.01f;
    ContactSamples& samples = registry.get_or_emplace<CContactSamples<TimeStep::Current>>(a).samples;
    for (int s = int(samples.weights.size()); s < numContacts; ++s) {
        samples.weights.emplace_back(0.25f + 0.01f * float(s % 7));
        samples.positions.emplace_back(NdArray<float, 3>{0, 0, 0});
    }
    ActiveCollision& record =
        registry.get_or_emplace<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(a).emplace_back();
    record.colliderEntity = b;
    ContactDetectionResult& r = record.result;
    for (int k = 0; k < numContacts; ++k) {
        const float x = 0.01f * float(k % 13), z = 0.02f * float(k % 5), d = -0.001f - 1e-5f * float(k % 3);
        r.sampleIndices.emplace_back((k * 7) % numContacts);
        r.positions.emplace_back(NdArray<float, 3>{x, d, z});
        r.referencePositions.emplace_back(NdArray<float, 3>{x - 0.002f, d + 1e-4f, z + 0.001f});
        r.sdfInfo.distances.emplace_back(d);
        r.sdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 1, 0});
        r.referenceSdfInfo.distances.emplace_back(d + 1e-4f);
        r.referenceSdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 1, 0});
        r.collidingNormals.emplace_back(NdArray<float, 3>{0, -1, 0});
    }
    return record;
}

// Appends to `e`'s side R one Jacobian record of the pair whose detection result is `result`
// (`other` on the far side), one Jacobian per spec; returns the record's index.
template <CollRole R>
int AddPairJacobians(entt::registry& registry, entt::entity e, entt::entity other, const ContactDetectionResult& result,
                     const std::vector<JacSpec>& specs, int numContacts, uint32_t seed,
                     std::vector<const ContactJac*>* jacs = nullptr) {
    CCollJacs<R>& records = registry.get_or_emplace<CCollJacs<R>>(e);
    JacData& entry = records.emplace_back();
    entry.contactType = int32_t(ContactType::Sync);
    entry.result = &result;
    entry.otherEntity = other;
    for (size_t s = 0; s < specs.size(); ++s) {
        FillJac((*entry.jacs)[s], specs[s], numContacts, seed + uint32_t(s));
        if (jacs != nullptr) jacs->push_back(&(*entry.jacs)[s]);
    }
    return int(records.size()) - 1;
}

// One Sync pair in a registry: `colliding` with its samples, the colliding-side Jacobians (slots
// 0 and 1) and one active collision against `collider`, which holds the collider-side Jacobians.
struct SyncPairRegistry {
    SyncPairRegistry(const std::vector<JacSpec>& colliding, const std::vector<JacSpec>& collider, int numContacts) {
        a = registry.create();
        b = registry.create();
        AddSyncContacts(registry, a, b, numContacts);
        Fill<CollRole::Colliding>(a, colliding, numContacts, 10);
        Fill<CollRole::Collider>(b, collider, numContacts, 20);
    }

    template <CollRole R>
    void Fill(entt::entity e, const std::vector<JacSpec>& specs, int numContacts, uint32_t seed) {
        AddPairJacobians<R>(registry, e, R == CollRole::Colliding ? b : a, Record().result, specs, numContacts, seed,
                            &jacs);
    }

    ActiveCollision& Record() { return registry.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(a)[0]; }
    std::vector<float> Weights() const {
        const auto& w = registry.get<CContactSamples<TimeStep::Current>>(a).samples.weights;
        return std::vector<float>(w.begin(), w.end());
    }
    std::vector<int> SampleIndices() {
        const auto& s = Record().result.sampleIndices;
        return std::vector<int>(s.begin(), s.end());
    }

    entt::registry registry;
    entt::entity a = entt::null, b = entt::null;
    std::vector<const ContactJac*> jacs;  // in pair order: colliding slots, then collider slots
};

// DoF rows of 3 for node i of a deformable: 3i, 3i + 1, 3i + 2.
inline std::vector<int> NodeDofs(int node) { return {3 * node, 3 * node + 1, 3 * node + 2}; }

}  // namespace tavik::test
