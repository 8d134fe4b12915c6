#pragma once
// Making, refreshing and recycling the preconditioner of the Krylov solvers: the factory that
// maps a PreconditionerType and an operator to a preconditioner (CreatePreconditioner), the
// in-place refresh (UpdatePreconditioner), and the manager that decides on every solve whether
// the held preconditioner serves unchanged, is refreshed or is rebuilt.
//
// Operator kinds: the block-sparse views of block size 3 and 4, the compressed-row view and the
// dense view of const float, the owning dense, block-sparse 3 and 4 and compressed-row float
// matrices, IslandOperators<float>, and LowRankAugmentedMatrix over any of the five views and
// island kinds (whose preconditioner is made from the wrapped operator alone). B is the block
// size of the block preconditioners (3).
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/linear_algebra/krylov/block_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/linear_algebra/krylov/incomplete_cholesky_prec.h>
#include <tavik_core/linear_algebra/krylov/ldlt_prec.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/linear_algebra/krylov/ssor_prec.h>
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/island_operators.h>
#include <tavik_core/solvers/low_rank_augmented_matrix.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <variant>

namespace tavik {

// Whether a preconditioner of `type` keeps a view of the operator it was made from (SSOR,
// BlockSSOR, AMG), so that it must be refreshed before it serves another operator.
constexpr bool PreconditionerStoresInputView(PreconditionerType type) {
    return type == PreconditionerType::SSOR || type == PreconditionerType::BlockSSOR ||
           type == PreconditionerType::AMG;
}

// Whether every worker of a parallel Krylov solver can apply a preconditioner of `type` to its
// own rows (ConcurrentSolve); BlockSSOR, LU, LDLT, ILU0 and IC0 cannot.
constexpr bool PreconditionerHasConcurrentForm(PreconditionerType type) {
    switch (type) {
        case PreconditionerType::BlockSSOR:
        case PreconditionerType::LU:
        case PreconditionerType::LDLT:
        case PreconditionerType::ILU0:
        case PreconditionerType::IC0:
            return false;
        default:
            return true;
    }
}

namespace details {

// A tag per operator type, compared by address: what the caches of the front record to tell
// operator kinds apart.
template <typename Op>
inline constexpr char kOperatorKindTag = 0;
template <typename Op>
constexpr const void* OperatorKind() {
    return &kOperatorKindTag<Op>;
}

template <typename Op>
inline constexpr bool kIsLowRankAugmented = false;
template <typename W>
inline constexpr bool kIsLowRankAugmented<LowRankAugmentedMatrix<W>> = true;

// The operator a preconditioner is made from: the wrapped one of a low-rank operator, else A.
template <typename Op>
const auto& PreconditionerSource(const Op& A) {
    if constexpr (kIsLowRankAugmented<Op>) return A.A;
    else return A;
}

// The new preconditioner of `type` for A, never null: the identity of A's rows for None, for a
// refused kind and for a block kind whose block size does not divide A's rows
// (each with its message, once per process and operator type).
template <typename Scalar, int B, typename Op>
std::unique_ptr<Preconditioner<Scalar>> CreatePreconditioner(const Op& A, const PreconditionerType& type);

// Refreshes the held preconditioner p in place for A; false when p is null or cannot be
// refreshed (LU, LDLT, ILU0, IC0, ColoredSSOR and AMG never are), and the caller then builds anew.
template <typename Scalar, int B, typename Op>
bool UpdatePreconditioner(const Op& A, const PreconditionerType& type, std::unique_ptr<Preconditioner<Scalar>>& p);

}  // namespace details

// The preconditioner one island keeps across Newton iterations and steps, shared by its Newton
// solver and linear solver; used by one solve at a time.
template <typename Scalar>
class PreconditionerRecyclingManager {
public:
    // Makes the held preconditioner fit for a solve with A: with a preconditioner of `type` for
    // an operator of A's kind and size at hand, it serves unchanged while at most `period`
    // changed operators have used it (SSOR, BlockSSOR and AMG are refreshed every time), then it
    // is refreshed in place or rebuilt; any other held preconditioner is replaced by a new one.
    // matrixChanged counts this operator as a changed one.
    template <int B, typename Op>
    void SetupPreconditioner(const Op& A, bool matrixChanged, const PreconditionerType& type, int period);

    // The held preconditioner; null before the first set-up.
    const Preconditioner<Scalar>* Get() const { return _preconditioner.get(); }
    // Changed operators served since the held preconditioner was made or refreshed.
    int32_t UseCount() const { return _useCount; }

private:
    std::unique_ptr<Preconditioner<Scalar>> _preconditioner;
    int32_t _useCount = 0;
    // kind and rows of the operator the held preconditioner was made for
    const void* _operatorKind = nullptr;
    int _operatorRows = -1;
};

// ---------------------------------------------------------------------------------------------

namespace details {

template <typename Op>
inline constexpr bool kIsIslandOperator = std::is_same_v<Op, IslandOperators<float>>;

// Whether the block size B divides the n rows; otherwise the warning, once per operator type.
template <int B, typename Op>
bool BlockSizeFits(int n) {
    if (n % B == 0) return true;
    static std::atomic<bool> s_warned{false};
    if (!s_warned.exchange(true))
        TAVIK_LOG(LogChannel::Warning,
                  "The requested preconditioner block size (%i) is incompatible with the matrix dimension (%i). No "
                  "preconditioner will be used.",
                  B, n);
    return false;
}

constexpr bool IsBlockPreconditioner(PreconditionerType type) {
    return type == PreconditionerType::BlockJacobi || type == PreconditionerType::BlockSSOR ||
           type == PreconditionerType::AMG;
}

// The kinds UpdateMatrixPreconditioner refreshes in place; the others are always rebuilt.
constexpr bool RefreshesInPlace(PreconditionerType type) {
    return type == PreconditionerType::None || type == PreconditionerType::Jacobi ||
           type == PreconditionerType::BlockJacobi || type == PreconditionerType::SymInverse;
}

// Refreshes p in place when it holds a P (true), else leaves it (false).
template <typename P, typename Scalar, typename Op>
bool RefreshAs(const Op& A, std::unique_ptr<Preconditioner<Scalar>>& p) {
    auto* held = dynamic_cast<P*>(p.get());
    if (held) held->Update(A);
    return held != nullptr;
}

template <typename P, typename Op>
auto MadeAndRefreshed(const Op& A) {
    auto p = std::make_unique<P>();
    p->Update(A);
    return p;
}

constexpr bool IsValidPreconditioner(PreconditionerType type) {
    return int(type) >= 0 && int(type) < kPreconditionerTypeCount;
}

template <typename Scalar>
std::unique_ptr<Preconditioner<Scalar>> Identity(int n) {
    return std::make_unique<krylov::IdentityPrec<Scalar>>(n);
}

// Resizes p when it holds the identity (true), else leaves it (false).
template <typename Scalar>
bool RefreshIdentity(int n, std::unique_ptr<Preconditioner<Scalar>>& p) {
    auto* identity = dynamic_cast<krylov::IdentityPrec<Scalar>*>(p.get());
    if (identity) identity->size = n;
    return identity != nullptr;
}

// AMG over a 3 x 3 block-sparse matrix (it keeps a view of A); any other kind gets the identity
// with the refusal logged once per process and operator type, instead of a refused object.
template <typename Scalar, typename Op>
std::unique_ptr<Preconditioner<Scalar>> CreateAmg(const Op& A) {
    if constexpr (krylov::details::kIsAmgSource<Op>) {
        return std::make_unique<krylov::AMGPrec<Scalar, 3>>(A);
    } else {
        static std::atomic<bool> s_warned{false};
        if (!s_warned.exchange(true))
            TAVIK_LOG(LogChannel::Warning, "%s No preconditioner will be used.", krylov::details::AmgRefusalMessage<Op>());
        return Identity<Scalar>(A.Rows());
    }
}

// The factory for a matrix held whole (dense, block-sparse or compressed rows).
template <typename Scalar, int B, typename Op>
std::unique_ptr<Preconditioner<Scalar>> CreateMatrixPreconditioner(const Op& A, PreconditionerType type) {
    static_assert(std::is_same_v<Scalar, float>, "the factorization-based kinds are single precision");
    const int n = A.Rows();
    if (type == PreconditionerType::PerActor || !IsValidPreconditioner(type)) {
        static std::atomic<bool> s_reported{false};
        if (!s_reported.exchange(true))
            TAVIK_LOG(LogChannel::Error, "Preconditioner type (%i) not supported. No preconditioner will be used.",
                      int(type));
        return Identity<Scalar>(n);
    }
    if (IsBlockPreconditioner(type) && !BlockSizeFits<B, Op>(n)) return Identity<Scalar>(n);
    switch (type) {
        case PreconditionerType::Jacobi:
            return MadeAndRefreshed<krylov::BlockJacobiPrec<Scalar, 1>>(A);
        case PreconditionerType::BlockJacobi:
            return MadeAndRefreshed<krylov::BlockJacobiPrec<Scalar, B>>(A);
        case PreconditionerType::SSOR:
            return std::make_unique<krylov::SSORPrec<Scalar, Op>>(A);
        case PreconditionerType::BlockSSOR:
            return std::make_unique<krylov::BlockSSORPrec<Scalar, B, Op>>(A, Scalar(1));
        case PreconditionerType::ColoredSSOR:
            return std::make_unique<krylov::ColoredSSORPrec<Op>>(A, Scalar(1));
        case PreconditionerType::ILU0:
            return std::make_unique<krylov::RelaxedILUPrec<Op>>(A, 0, Scalar(0));
        case PreconditionerType::IC0:
            return std::make_unique<krylov::IncompleteCholeskyPrec<Op>>(A, 0, 0.0f);
        case PreconditionerType::LU:
            return std::make_unique<krylov::LUPrec>(A);
        case PreconditionerType::LDLT:
            return std::make_unique<krylov::LDLtPrec>(A);
        case PreconditionerType::SymInverse:
            return MadeAndRefreshed<krylov::SymInversePrec<Scalar>>(A);
        case PreconditionerType::AMG:
            return CreateAmg<Scalar>(A);
        default:
            return Identity<Scalar>(n);
    }
}

template <typename Scalar, int B, typename Op>
bool UpdateMatrixPreconditioner(const Op& A, PreconditionerType type, std::unique_ptr<Preconditioner<Scalar>>& p) {
    if (!p) return false;
    if (type == PreconditionerType::PerActor || !IsValidPreconditioner(type)) {
        static std::atomic<bool> s_reported{false};
        if (!s_reported.exchange(true))
            TAVIK_LOG(LogChannel::Error, "Preconditioner type (%i) not supported.", int(type));
        return false;
    }
    if (type == PreconditionerType::None) return RefreshIdentity(A.Rows(), p);
    switch (type) {
        case PreconditionerType::Jacobi:
            return RefreshAs<krylov::BlockJacobiPrec<Scalar, 1>>(A, p);
        case PreconditionerType::BlockJacobi:
            return RefreshAs<krylov::BlockJacobiPrec<Scalar, B>>(A, p);
        case PreconditionerType::SSOR:
            return RefreshAs<krylov::SSORPrec<Scalar, Op>>(A, p);
        case PreconditionerType::BlockSSOR:
            return RefreshAs<krylov::BlockSSORPrec<Scalar, B, Op>>(A, p);
        case PreconditionerType::SymInverse:
            return RefreshAs<krylov::SymInversePrec<Scalar>>(A, p);
        default:
            return false;
    }
}

// Reports a kind that would keep a view of the island's condensed matrix, a temporary.
inline void RefuseViewKeepingKindForIsland(PreconditionerType type, bool creating) {
    TAVIK_CHECK(!PreconditionerStoresInputView(type),
                creating ? "Preconditioner type (%d) stores a reference/view into its input matrix and cannot be "
                           "safely created from an IslandOperators."
                         : "Preconditioner type (%d) stores a reference/view into its input matrix and cannot be "
                           "safely updated from an IslandOperators.",
                int(type));
}

template <typename Scalar, int B>
std::unique_ptr<Preconditioner<Scalar>> CreateIslandPreconditioner(const IslandOperators<float>& A,
                                                                   PreconditionerType type) {
    const int n = A.Rows();
    if (!IsValidPreconditioner(type)) {
        TAVIK_CHECK(false, "Unexpected preconditioner type.");
        return Identity<Scalar>(n);
    }
    if (type == PreconditionerType::None) return Identity<Scalar>(n);
    if (IsBlockPreconditioner(type) && !BlockSizeFits<B, IslandOperators<float>>(n)) return Identity<Scalar>(n);
    if (PreconditionerStoresInputView(type)) {
        RefuseViewKeepingKindForIsland(type, true);
        return Identity<Scalar>(n);
    }
    if (type == PreconditionerType::PerActor) return std::make_unique<PerActorPrec<Scalar>>(A.MakePerActorPrec());
    // the kinds that copy what they need are made from the condensed island matrix
    return std::visit([&](const auto& M) { return CreateMatrixPreconditioner<Scalar, B>(M, type); },
                      A.CondenseFullMatrix());
}

template <typename Scalar, int B>
bool UpdateIslandPreconditioner(const IslandOperators<float>& A, PreconditionerType type,
                                std::unique_ptr<Preconditioner<Scalar>>& p) {
    if (!p) return false;
    if (!IsValidPreconditioner(type)) {
        TAVIK_CHECK(false, "Unexpected preconditioner type.");
        return false;
    }
    if (PreconditionerStoresInputView(type)) {
        RefuseViewKeepingKindForIsland(type, false);
        return false;
    }
    if (type == PreconditionerType::PerActor) {
        auto* held = dynamic_cast<PerActorPrec<Scalar>*>(p.get());
        if (held) A.RefreshPerActorPrec(*held);
        return held != nullptr;
    }
    if (!RefreshesInPlace(type)) return false;
    if (type == PreconditionerType::None) return RefreshIdentity(A.Rows(), p);
    return std::visit([&](const auto& M) { return UpdateMatrixPreconditioner<Scalar, B>(M, type, p); },
                      A.CondenseFullMatrix());
}

template <typename Scalar, int B, typename Op>
std::unique_ptr<Preconditioner<Scalar>> CreatePreconditioner(const Op& A, const PreconditionerType& type) {
    if constexpr (kIsLowRankAugmented<Op>) return CreatePreconditioner<Scalar, B>(A.A, type);
    else if constexpr (kIsIslandOperator<Op>) return CreateIslandPreconditioner<Scalar, B>(A, type);
    else return CreateMatrixPreconditioner<Scalar, B>(A, type);
}

template <typename Scalar, int B, typename Op>
bool UpdatePreconditioner(const Op& A, const PreconditionerType& type, std::unique_ptr<Preconditioner<Scalar>>& p) {
    if constexpr (kIsLowRankAugmented<Op>) return UpdatePreconditioner<Scalar, B>(A.A, type, p);
    else if constexpr (kIsIslandOperator<Op>) return UpdateIslandPreconditioner<Scalar, B>(A, type, p);
    else return UpdateMatrixPreconditioner<Scalar, B>(A, type, p);
}

}  // namespace details

template <typename Scalar>
template <int B, typename Op>
void PreconditionerRecyclingManager<Scalar>::SetupPreconditioner(const Op& A, bool matrixChanged,
                                                                 const PreconditionerType& type, int period) {
    const auto& source = details::PreconditionerSource(A);
    using Source = std::remove_cvref_t<decltype(source)>;
    const void* kind = details::OperatorKind<Source>();
    const int rows = source.Rows();
    if (matrixChanged) ++_useCount;
    // a preconditioner made for an operator of another kind or size is never reused
    const bool fits = _preconditioner && _preconditioner->GetType() == type && _operatorKind == kind &&
                      _operatorRows == rows;
    if (fits) {
        if (_useCount <= period) {
            if (!details::IsValidPreconditioner(type)) {
                TAVIK_CHECK(false, "Unexpected preconditioner type.");
                return;
            }
            if (!PreconditionerStoresInputView(type)) return;
        }
        _useCount = 1;
        if (details::UpdatePreconditioner<Scalar, B>(source, type, _preconditioner)) return;
    }
    // the new one is complete before the old one goes
    _preconditioner = details::CreatePreconditioner<Scalar, B>(source, type);
    _operatorKind = kind;
    _operatorRows = rows;
    _useCount = 1;
}

}  // namespace tavik
