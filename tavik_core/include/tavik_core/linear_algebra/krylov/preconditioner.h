#pragma once
// The preconditioner interface of the Krylov solvers, the record a parallel solver hands to
// each worker, and the handle through which the solvers apply the current preconditioner.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik {

class ParallelBarrier;

// One worker's share of a parallel solve.
struct ParallelWorkerInfo {
    int32_t workerIndex = 0;  // index of the calling worker among the solve's workers
    int32_t numWorkers = 0;   // workers taking part
    int32_t rBegin = 0;       // first row of the worker's range
    int32_t rEnd = 0;         // end of the range, exclusive
    ParallelBarrier* barrier = nullptr;  // the calling worker's copy of the solve's barrier
};

// Applies P^-1. Virtual slots in order: destructor, deleting destructor, Solve,
// ConcurrentSolve, GetType.
template <typename Scalar>
class Preconditioner {
public:
    using InVector = Matrix<const Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using OutVector = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

    virtual ~Preconditioner() = default;
    // out = P^-1 in, every entry of out written; in is left unchanged.
    virtual void Solve(InVector in, OutVector out) const = 0;
    // The same restricted to rows [info.rBegin, info.rEnd), called by every worker of a parallel
    // solve at once. This version reports "Parallel solve not supported for this
    // preconditioner." as a failed check and writes nothing.
    virtual void ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const;
    // The kind, as the settings name it.
    virtual PreconditionerType GetType() const = 0;
};

extern template class Preconditioner<float>;
extern template class Preconditioner<double>;

namespace details {

// Non-owning handle on the current preconditioner (never null); the Krylov solvers call it as
// prec(r, z) to form z = P^-1 r on any two float columns (Rows() and data()) of equal length.
template <typename Scalar>
struct PrecApplyer {
    const Preconditioner<Scalar>* preconditioner = nullptr;

    template <typename In, typename Out>
    void operator()(const In& in, Out& out) const {
        preconditioner->Solve(typename Preconditioner<Scalar>::InVector(in.data(), in.Rows()),
                              typename Preconditioner<Scalar>::OutVector(out.data(), out.Rows()));
    }
};

}  // namespace details

}  // namespace tavik
