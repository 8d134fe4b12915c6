#pragma once
// Scenes for the compound tests: test actors (sizes only) and constraint entities made through
// the scene's creation frame with a hand-written initializer, so that compounds form and dissolve
// as the pre-step makes them whatever kinds the scene can create.
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_scatter.h>
#include <world/tavik_entity_handles.h>
#include <step/tavik_step.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>

#include <support/test_actor_kind.h>

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <variant>
#include <vector>

namespace tavik::test {

class CompoundFixture : public TestActorSceneFixture {
protected:
    // A constraint on `actors` acting on every DoF of each (0 .. dofs - 1): a pivot on one actor,
    // a spherical joint between two. `dofs` defaults to 6 per actor.
    entt::entity NewConstraint(std::vector<entt::entity> actors, std::vector<int> dofs = {}) {
        if (dofs.empty()) dofs.assign(actors.size(), 6);
        const ConstraintType type =
            actors.size() == 2 ? ConstraintType::RigidSphericalJoint : ConstraintType::RigidPivotPosition;
        std::vector<std::vector<int>> actorDofs;
        for (int count : dofs) {
            actorDofs.emplace_back(size_t(count));
            std::iota(actorDofs.back().begin(), actorDofs.back().end(), 0);
        }
        Error error;
        Constraint* constraint = scene->CreateConstraintImpl(
            [&](entt::registry& registry, entt::entity e, Error&) {
                std::vector<std::vector<int>> targets(actors.size());
                registry.emplace<CConstraintInfo>(e, CConstraintInfo(registry, type, std::move(actors),
                                                                     std::move(actorDofs), std::move(targets),
                                                                     ConstraintParams{}));
            },
            error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return constraint != nullptr ? static_cast<entt::entity>(uint32_t(constraint->GetHandle().value))
                                     : entt::entity{entt::null};
    }
    void Destroy(entt::entity constraint) {
        scene->DestroyConstraint(ConstraintHandle{{(scene->GetHandle().value << 32) | entt::to_integral(constraint)}});
    }
    void PreStep() { PreStepEcs(Registry()); }

    // The compound that holds `e`, null when none does.
    entt::entity CompoundOf(entt::entity e) {
        const CGroupMemberInfo* info = Registry().try_get<CGroupMemberInfo>(e);
        return info != nullptr ? info->group : entt::entity{entt::null};
    }
    std::vector<entt::entity> ActorsOf(entt::entity compound) {
        const CGroupMembers& members = Registry().get<CGroupMembers>(compound);
        return {members.actors.begin(), members.actors.end()};
    }
    std::vector<entt::entity> ConstraintsOf(entt::entity compound) {
        const CGroupMembers& members = Registry().get<CGroupMembers>(compound);
        return {members.constraints.begin(), members.constraints.end()};
    }
    size_t NumAutoCompounds() {
        const auto* compounds = std::as_const(Registry()).storage<compound::TagAutoCompound>();
        return compounds != nullptr ? compounds->size() : 0;
    }
    const std::vector<int>& GlobalDofs(entt::entity constraint) {
        return Registry().get<CConstraintGlobalSparsityCache>(constraint).globalDofs;
    }
    // Every scatter position of `constraint` lies in row globalDofs[i] of its compound's matrix and
    // stores column globalDofs[j].
    void ExpectEntriesNameTheirRowsAndColumns(entt::entity constraint) {
        const CConstraintGlobalSparsityCache& cache = Registry().get<CConstraintGlobalSparsityCache>(constraint);
        const CCompoundConstraintSnle& block = Registry().get<CCompoundConstraintSnle>(CompoundOf(constraint));
        const SparseMatrix<float>& M = std::get<SparseMatrix<float>>(block.dresiduals.at(0).matrix);
        const int n = isize(cache.globalDofs);
        ASSERT_EQ(isize(cache.hessianEntries), n * n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int p = cache.hessianEntries[size_t(i * n + j)];
                const int r = cache.globalDofs[size_t(i)];
                ASSERT_GE(p, M._ptr[r]);
                ASSERT_LT(p, M._ptr[r + 1]);
                EXPECT_EQ(M._idx[size_t(p)], cache.globalDofs[size_t(j)]) << i << ", " << j;
            }
    }
};

// first, first + 1, ..., first + count - 1
inline std::vector<int> Run(int first, int count) {
    std::vector<int> run(static_cast<size_t>(count));
    std::iota(run.begin(), run.end(), first);
    return run;
}

// a, then b
inline std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tavik::test
