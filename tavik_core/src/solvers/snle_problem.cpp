#include <tavik/span.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/solvers/snle_problem.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <variant>

namespace tavik {

namespace {

// The requests the problem builds for the objective and the residual alone.
AssemblyParams ObjectiveRequest() {
    AssemblyParams request;
    request.assemObj = true;
    request.psdProjection = true;
    return request;
}

AssemblyParams ResidualRequest() {
    AssemblyParams request;
    request.assemRes = true;
    request.psdProjection = true;
    return request;
}

// Sorts `list` by the blocks' offsets, leaving it alone when they already strictly increase (the
// blocks come in actor order, and a sort of such a list changes nothing).
template <typename List>
void SortByOffset(List& list) {
    const auto byOffset = [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); };
    const auto outOfOrder = [&byOffset](const auto& a, const auto& b) { return !byOffset(a, b); };
    if (std::adjacent_find(list.begin(), list.end(), outOfOrder) != list.end())
        std::sort(list.begin(), list.end(), byOffset);
}

// Adds (or stores) `block` into `out` from row `offset`, rows outside [0, out.Rows()) left out.
template <typename Vector>
void PlaceBlock(const Vector& block, int offset, Vector& out, bool add) {
    const int begin = std::max(0, offset);
    const int end = std::min(out.Rows(), offset + block.Rows());
    for (int i = begin; i < end; ++i) out(i) = add ? out(i) + block(i - offset) : block(i - offset);
}

// The values of the B x B block-sparse (B = 1: compressed-row) matrix S rewritten in place when
// its pattern is that of square dense actor blocks (rows a multiple of B) tiling the rows in order:
// each actor's block rows hold exactly its own blocks. In both layouts an actor's values are then
// its entries row by row, as the full condensation lays them out. False leaves S alone.
template <int B, typename Scalar, typename Actors, typename Sparse>
bool RefreshDenseActorRows(const Actors& actors, int blockRows, Sparse& S) {
    using Dense = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    int rows = 0;
    int64_t blocks = 0;
    for (const auto& [offset, matrix] : actors) {
        const Dense* K = std::get_if<Dense>(matrix);
        if (K == nullptr || offset != rows || K->Rows() != K->Cols() || K->Rows() % B != 0) return false;
        const int o = offset / B;
        const int m = K->Rows() / B;
        if (o + m > blockRows) return false;
        // the pattern: m block rows of m blocks each, columns o .. o + m - 1
        for (int I = o; I < o + m; ++I) {
            if (S._ptr[I] != blocks + int64_t(I - o) * m || S._ptr[I + 1] != S._ptr[I] + m) return false;
            for (int k = 0; k < m; ++k)
                if (S._idx[size_t(S._ptr[I]) + size_t(k)] != o + k) return false;
        }
        blocks += int64_t(m) * m;
        rows += K->Rows();
    }
    if (rows != B * blockRows || S.Cols() != rows) return false;
    Scalar* v = S._v.data();
    for (const auto& [offset, matrix] : actors) {
        const Dense& K = std::get<Dense>(*matrix);
        const int n = K.Rows();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) v[size_t(i) * size_t(n) + size_t(j)] = K(i, j);
        v += size_t(n) * size_t(n);
    }
    return true;
}

// Rewrites the values of `out` in place when the island matrix is what rigid and articulated
// islands assemble: no coupling blocks and square dense actor blocks tiling the rows in order, and
// `out` already the condensed matrix of that layout (block-sparse 3 x 3 or 4 x 4, or compressed
// rows when no block size divides every actor). False leaves `out` alone.
template <typename Scalar, typename Actors, typename Interactions>
bool RefreshDenseBlockDiagonal(const Actors& actors, const Interactions& interactions,
                               OwningMatrixVariant<Scalar>& out) {
    if (!interactions.empty()) return false;
    switch (out.index()) {
        case 0: {
            auto& S = std::get<0>(out);
            return RefreshDenseActorRows<3, Scalar>(actors, S.BlockRows(), S);
        }
        case 1: {
            auto& S = std::get<1>(out);
            return RefreshDenseActorRows<4, Scalar>(actors, S.BlockRows(), S);
        }
        case 2: {
            auto& S = std::get<2>(out);
            return RefreshDenseActorRows<1, Scalar>(actors, S.Rows(), S);
        }
        default: return false;
    }
}

// The values of a B x B block-sparse S (each block row a strip: scalar row r of its n blocks,
// block k at r B n + B k) rewritten in place from the blocks its condensation was made of, when
// they still make exactly its pattern: zeros, then the coupling blocks in list order, then the
// actor blocks, which are the sums the condensation forms ((c0 + c1) + ...) + a; the zeros are -0,
// so that a block's first term is copied as it is. False (S's values then undefined) when a block
// is missing from the pattern, the pattern has a block none reaches, or a block is of a form the
// refresh does not read. Each entry goes through visit(value of S, entry), which adds it.
template <int B, typename Scalar, typename Visit>
class BlockValueRefresh {
public:
    BlockValueRefresh(BlockSparseMatrix<Scalar, B>& S, DynamicArray<uint8_t>& reached, Visit& visit)
        : _S(S), _reached(reached), _visit(visit) {
        _reached.resize(size_t(S.NumNonZeroBlocks()));
        std::fill(_reached.begin(), _reached.end(), uint8_t(0));
        std::fill(S._v.begin(), S._v.end(), Scalar(-0.0));
    }

    // Adds the blocks of `m`, its entry (0, 0) at island row rowOffset and column colOffset.
    bool Add(const MatrixViewVariant<Scalar>& m, int rowOffset, int colOffset) {
        if (rowOffset % B != 0 || colOffset % B != 0) return false;
        return std::visit([&](const auto& view) { return AddView(view, rowOffset / B, colOffset / B); }, m);
    }

    // Whether every block of the pattern was reached.
    bool Complete() const {
        return std::all_of(_reached.begin(), _reached.end(), [](uint8_t r) { return r != 0; });
    }

private:
    // Block row R of S: its block columns, reached flags and strip, found once per row.
    struct Row {
        const int* idx;
        uint8_t* reached;
        Scalar* strip;
        int n;
        // the position of block column C from position `from` on (columns ascend), or -1
        int Find(int C, int from) const {
            for (int k = from; k < n; ++k) {
                if (idx[k] == C) return k;
                if (idx[k] > C) return -1;
            }
            return -1;
        }
        // whether positions k .. k + count - 1 hold block columns C .. C + count - 1
        bool Run(int k, int C, int count) const {
            if (k + count > n) return false;
            for (int q = 0; q < count; ++q)
                if (idx[k + q] != C + q) return false;
            return true;
        }
        // entry (r, c) of block k
        Scalar& At(int k, int r, int c) const { return strip[size_t(r) * B * size_t(n) + size_t(B * k + c)]; }
    };

    bool RowOf(int R, Row& row) const {
        if (R < 0 || R >= _S.BlockRows()) return false;
        const int begin = _S._ptr[size_t(R)];
        row = {_S._idx.data() + begin, _reached.data() + begin, _S._v.data() + size_t(begin) * B * B,
               _S._ptr[size_t(R) + 1] - begin};
        return true;
    }

    template <typename View>
    bool AddView(const View& m, int R0, int C0) {
        using M = std::remove_cvref_t<View>;
        Row row;
        if constexpr (std::is_same_v<M, BlockSparseMatrixView<Scalar const, B>>) {
            for (int i = 0; i < m.BlockRows(); ++i) {
                if (!RowOf(R0 + i, row)) return false;
                const int begin = m._ptr[i], n = m._ptr[i + 1] - begin;
                const Scalar* strip = m._v.data() + size_t(begin) * B * B;
                int k = 0;
                for (int q = 0; q < n; ++q) {
                    k = row.Find(C0 + m._idx[size_t(begin + q)], k);
                    if (k < 0) return false;
                    row.reached[k] = 1;
                    for (int r = 0; r < B; ++r)
                        for (int c = 0; c < B; ++c)
                            _visit(row.At(k, r, c), strip[size_t(r) * B * size_t(n) + size_t(B * q + c)]);
                }
            }
            return true;
        } else if constexpr (std::is_same_v<M, SparseMatrixView<Scalar const>>) {
            // a blockable pattern: its entries in row order are the strips' order, a block's entries
            // one after another (columns ascend), so each block is found once per row
            const int* idx = m._idx.data();
            const Scalar* values = m._v.data();
            for (int i = 0; i < m.Rows(); ++i) {
                if (!RowOf(R0 + i / B, row)) return false;
                Scalar* out = &row.At(0, i % B, 0);
                int k = 0;
                const int end = m._ptr[size_t(i) + 1];
                for (int e = m._ptr[size_t(i)]; e < end;) {
                    if (idx[e] < 0) return false;
                    const int J = idx[e] / B;
                    k = row.Find(C0 + J, k);
                    if (k < 0) return false;
                    row.reached[k] = 1;
                    // column j of block J is entry j - B J of block k in the strip row
                    Scalar* block = out + size_t(B) * size_t(k);
                    const int blockStart = B * J;
                    do {
                        _visit(block[idx[e] - blockStart], values[e]);
                        ++e;
                    } while (e < end && unsigned(idx[e] - blockStart) < unsigned(B));
                }
            }
            return true;
        } else if constexpr (details::kIsDenseMatrix<M>) {
            if (m.Rows() % B != 0 || m.Cols() % B != 0) return false;
            const Scalar* a = m.data();
            const size_t ld = size_t(m.LeadingDimension());
            const int blockCols = m.Cols() / B;
            for (int i = 0; i < m.Rows() / B; ++i) {
                if (!RowOf(R0 + i, row)) return false;
                if (blockCols == 0) continue;
                // the block's columns, ascending in the row, are one run of it: a strip row at a time
                const int first = row.Find(C0, 0);
                if (first < 0 || !row.Run(first, C0, blockCols)) return false;
                std::fill_n(row.reached + first, blockCols, uint8_t(1));
                for (int r = 0; r < B; ++r) {
                    // column-major: entry (B i + r, j)
                    Scalar* out = &row.At(first, r, 0);
                    const Scalar* from = a + size_t(B * i + r);
                    for (int j = 0; j < B * blockCols; ++j) _visit(out[j], from[size_t(j) * ld]);
                }
            }
            return true;
        } else {
            return false;
        }
    }

    BlockSparseMatrix<Scalar, B>& _S;
    DynamicArray<uint8_t>& _reached;
    Visit& _visit;
};

// fn(rowOffsets, columns, rows, cols, ld, entries) of a view whose pattern the slots can keep:
// a block-sparse view (block rows and columns, ld 0), compressed rows (ld 0) or a dense view (no
// pattern); false for another form.
template <typename Scalar, typename Fn>
bool WithShape(const MatrixViewVariant<Scalar>& m, Fn&& fn) {
    return std::visit(
        [&](const auto& view) {
            using M = std::remove_cvref_t<decltype(view)>;
            if constexpr (std::is_same_v<M, BlockSparseMatrixView<Scalar const, 3>> ||
                          std::is_same_v<M, BlockSparseMatrixView<Scalar const, 4>>) {
                fn(Span<const int>(view._ptr.data(), size_t(view._ptr.size())),
                   Span<const int>(view._idx.data(), size_t(view._idx.size())), view.BlockRows(), view.BlockCols(),
                   int64_t(0), view._v.data());
                return true;
            } else if constexpr (std::is_same_v<M, SparseMatrixView<Scalar const>>) {
                fn(Span<const int>(view._ptr.data(), size_t(view._ptr.size())),
                   Span<const int>(view._idx.data(), size_t(view._idx.size())), view.Rows(), view.Cols(), int64_t(0),
                   view._v.data());
                return true;
            } else if constexpr (details::kIsDenseMatrix<M>) {
                fn(Span<const int>(), Span<const int>(), view.Rows(), view.Cols(), int64_t(view.LeadingDimension()),
                   view.data());
                return true;
            } else {
                return false;
            }
        },
        m);
}

// Adds each entry and records its slot, with the pattern of the block it belongs to.
template <typename Scalar>
class AddAndRecord {
public:
    AddAndRecord(CondensedSlots& slots, Scalar* values) : _slots(slots), _values(values) {}

    // Starts the block `m` at (rOffset, cOffset); false for a form the slots cannot keep.
    bool Begin(const MatrixViewVariant<Scalar>& m, int rOffset, int cOffset) {
        return WithShape<Scalar>(m, [&](Span<const int> ptr, Span<const int> idx, int rows, int cols, int64_t ld,
                                        const Scalar* entries) {
            _entries = entries;
            _slots.patterns.insert(_slots.patterns.end(), ptr.begin(), ptr.end());
            _slots.patterns.insert(_slots.patterns.end(), idx.begin(), idx.end());
            _slots.blocks.push_back({int(m.index()), rOffset, cOffset, rows, cols, ld, _slots.patterns.size(), 0});
            _blockSlots = _slots.slots.size();
        });
    }
    void End() { _slots.blocks.back().slotEnd = _slots.slots.size(); }

    void operator()(Scalar& value, const Scalar& entry) {
        value += entry;
        const int v = int(&value - _values), e = int(&entry - _entries);
        // the block's last run grows by an entry on the next value (its second one sets the stride)
        if (_slots.slots.size() > _blockSlots) {
            CondensedSlots::Slot& run = _slots.slots.back();
            if (v == run.value + run.count && (run.count == 1 || e == run.entry + run.count * run.stride)) {
                if (run.count == 1) run.stride = e - run.entry;
                ++run.count;
                return;
            }
        }
        _slots.slots.push_back({v, e, 1, 1});
    }

private:
    CondensedSlots& _slots;
    Scalar* _values;
    const Scalar* _entries = nullptr;
    size_t _blockSlots = 0;  // the current block's first run
};

// Whether `m` at (rOffset, cOffset) has the form, offsets and pattern of the recorded `block`,
// whose pattern is `pattern`.
template <typename Scalar>
bool SameShape(const MatrixViewVariant<Scalar>& m, int rOffset, int cOffset, const CondensedSlots::Block& block,
               Span<const int> pattern) {
    if (int(m.index()) != block.kind || rOffset != block.rOffset || cOffset != block.cOffset) return false;
    bool same = false;
    WithShape<Scalar>(m, [&](Span<const int> ptr, Span<const int> idx, int rows, int cols, int64_t ld, const Scalar*) {
        same = rows == block.rows && cols == block.cols && ld == block.ld &&
               ptr.size() + idx.size() == pattern.size() && std::equal(ptr.begin(), ptr.end(), pattern.begin()) &&
               std::equal(idx.begin(), idx.end(), pattern.begin() + ptr.size());
    });
    return same;
}

// The entries of `m`, in its storage order.
template <typename Scalar>
const Scalar* EntriesOf(const MatrixViewVariant<Scalar>& m) {
    const Scalar* entries = nullptr;
    WithShape<Scalar>(m, [&](Span<const int>, Span<const int>, int, int, int64_t, const Scalar* e) { entries = e; });
    return entries;
}

// S's values rewritten through the slots a refresh recorded, when S is the condensation they were
// recorded on and every block still has its recorded form, offsets and pattern: the additions of
// that refresh, in its order. False leaves S alone.
template <typename Scalar, typename Actors, typename Interactions>
bool RefreshThroughSlots(const CondensedSlots& slots, const Actors& actors, const Interactions& interactions,
                         OwningMatrixVariant<Scalar>& out) {
    if (int(out.index()) != slots.kind || slots.blocks.size() != interactions.size() + actors.size()) return false;
    Scalar* v = out.index() == 0 ? std::get<0>(out)._v.data() : std::get<1>(out)._v.data();
    const size_t n = out.index() == 0 ? std::get<0>(out)._v.size() : std::get<1>(out)._v.size();
    if (v != slots.values || n != slots.valueCount) return false;
    size_t b = 0, patternBegin = 0;
    const auto same = [&](const MatrixViewVariant<Scalar>& m, int rOffset, int cOffset) {
        const CondensedSlots::Block& block = slots.blocks[b++];
        const Span<const int> pattern(slots.patterns.data() + patternBegin, block.patternEnd - patternBegin);
        patternBegin = block.patternEnd;
        return SameShape(m, rOffset, cOffset, block, pattern);
    };
    for (const auto& block : interactions)
        if (!same(AsConstView(*block.matrix), block.rOffset, block.cOffset)) return false;
    for (const auto& [offset, matrix] : actors)
        if (!same(AsConstView(*matrix), offset, offset)) return false;
    std::fill(v, v + n, Scalar(-0.0));
    b = 0;
    size_t slot = 0;
    const auto add = [&](const MatrixViewVariant<Scalar>& m) {
        const Scalar* entries = EntriesOf(m);
        // value_s += entry_s, run after run (the values of a run are distinct)
        for (const size_t end = slots.blocks[b++].slotEnd; slot < end; ++slot) {
            const CondensedSlots::Slot& run = slots.slots[slot];
            Scalar* to = v + run.value;
            const Scalar* from = entries + run.entry;
            if (run.stride == 1)
                for (int t = 0; t < run.count; ++t) to[t] += from[t];
            else
                for (int t = 0; t < run.count; ++t) to[t] += from[ptrdiff_t(t) * run.stride];
        }
    };
    for (const auto& block : interactions) add(AsConstView(*block.matrix));
    for (const auto& [offset, matrix] : actors) add(AsConstView(*matrix));
    return true;
}

// Rewrites the values of `out` in place when it is the block-sparse condensation the island
// blocks would make anew (the same block size, the same pattern): the same values, without the
// merges that rebuild the pattern. False leaves `out` to be condensed anew.
// The slots of its additions are recorded into `slots` (cleared first; left empty on false).
template <typename Scalar, typename Actors, typename Interactions>
bool RefreshCondensedValues(const IslandOperators<Scalar>& ops, const Actors& actors, const Interactions& interactions,
                            DynamicArray<uint8_t>& reached, CondensedSlots& slots, OwningMatrixVariant<Scalar>& out) {
    slots.Clear();
    const int kind = int(out.index());
    if (kind > 1) return false;
    // the block size the condensation would pick
    if (kind != (ops.template IsBlockable<3>() ? 0 : ops.template IsBlockable<4>() ? 1 : 2)) return false;
    const auto refresh = [&](auto& S) {
        constexpr int B = std::remove_cvref_t<decltype(S)>::kBlockSize;
        if (S.BlockRows() * B != ops.Rows() || S.Cols() != ops.Rows()) return false;
        AddAndRecord<Scalar> record(slots, S._v.data());
        BlockValueRefresh<B, Scalar, AddAndRecord<Scalar>> values(S, reached, record);
        const auto add = [&](const MatrixViewVariant<Scalar>& m, int rOffset, int cOffset) {
            if (!record.Begin(m, rOffset, cOffset) || !values.Add(m, rOffset, cOffset)) return false;
            record.End();
            return true;
        };
        for (const auto& block : interactions)
            if (!add(AsConstView(*block.matrix), block.rOffset, block.cOffset)) return false;
        for (const auto& [offset, matrix] : actors)
            if (!add(AsConstView(*matrix), offset, offset)) return false;
        if (!values.Complete()) return false;
        slots.kind = kind;
        slots.values = S._v.data();
        slots.valueCount = S._v.size();
        return true;
    };
    const bool refreshed = kind == 0 ? refresh(std::get<0>(out)) : refresh(std::get<1>(out));
    if (!refreshed) slots.Clear();
    return refreshed;
}

}  // namespace

template <typename Scalar>
SnleProblem<Scalar>::SnleProblem(int numDofs, int solutionSize, SnleProblemFunctions<Scalar>&& functions)
    : _functions(std::move(functions)) {
    _solution.Resize(solutionSize);
    _increment.Resize(numDofs);
}

template <typename Scalar>
MatrixViewVariant<Scalar> SnleProblem<Scalar>::GetDResidual() const {
    if (_condensePending) {
        // the kept operator views the blocks until the next condensation refills its lists; only
        // the condensed copy is read after it. a kept layout is refreshed in place: the same
        // values the full condensation writes
        if (!RefreshDenseBlockDiagonal<Scalar>(actorDResiduals, interactionDResiduals, _dResidual) &&
            !RefreshThroughSlots(_condensedSlots, actorDResiduals, interactionDResiduals, _dResidual)) {
            RefillOperators(_condensed);
            if (!RefreshCondensedValues(_condensed, actorDResiduals, interactionDResiduals, _refreshedBlocks,
                                        _condensedSlots, _dResidual))
                _dResidual = _condensed.CondenseFullMatrix();
        }
        _condensePending = false;
    }
    return AsConstView(_dResidual);
}

template <typename Scalar>
Scalar SnleProblem<Scalar>::GetResidualNorm() const {
    if (!_residualNormKnown) {
        if constexpr (std::is_same_v<Scalar, float>) {
            _residualNorm = krylov::UsualDot().Norm(_residual);
        } else {
            Scalar sum = 0;
            for (int i = 0; i < _residual.Rows(); ++i) sum += _residual(i) * _residual(i);
            _residualNorm = std::sqrt(sum);
        }
        _residualNormKnown = true;
    }
    return _residualNorm;
}

template <typename Scalar>
const Matrix<Scalar, -1, -1>* SnleProblem<Scalar>::GetSoleDenseDResidual() const {
    if (!interactionDResiduals.empty() || actorDResiduals.size() != 1 || actorDResiduals[0].first != 0) return nullptr;
    const auto* K = std::get_if<Matrix<Scalar, -1, -1>>(actorDResiduals[0].second);
    const int n = GetDofsSize();
    return K != nullptr && K->Rows() == n && K->Cols() == n ? K : nullptr;
}

template <typename Scalar>
IslandOperators<Scalar> SnleProblem<Scalar>::GetOperators() const {
    IslandOperators<Scalar> ops({}, {}, {}, {});
    RefillOperators(ops);
    return ops;
}

template <typename Scalar>
void SnleProblem<Scalar>::RefillOperators(IslandOperators<Scalar>& ops) const {
    ops.Refill([this](auto& actors, auto& interactions, auto& slots, auto& hints) {
        actors.reserve(actorDResiduals.size());
        for (const ActorDResidual& entry : actorDResiduals) actors.emplace_back(entry.first, AsConstView(*entry.second));
        interactions.reserve(interactionDResiduals.size());
        for (const InteractionDResidual& entry : interactionDResiduals)
            interactions.emplace_back(entry.rOffset, entry.cOffset, AsConstView(*entry.matrix), entry.symmetricPair);
        slots.reserve(actorPreconditioners.size());
        hints.reserve(actorPreconditioners.size());
        for (const ActorPreconditionerEntry& entry : actorPreconditioners) {
            slots.push_back(std::get<1>(entry));
            hints.push_back(std::get<2>(entry));
        }
    });
    ops.SetPreconditionerCouplings(preconditionerCouplings);
}

template <typename Scalar>
void SnleProblem<Scalar>::ScaleIncrement(Scalar s) {
    if constexpr (std::is_same_v<Scalar, float>) {
        krylov::details::Scale(_increment.data(), s, _increment.data(), _increment.Rows());
    } else {
        for (int i = 0; i < _increment.Rows(); ++i) _increment(i) *= s;
    }
}

template <typename Scalar>
void SnleProblem<Scalar>::SetSolution(ConstVectorView x, bool notify) {
    if (_solution.Rows() != x.Rows()) _solution.Resize(x.Rows());
    // x may view the solution itself
    if (x.Rows() > 0) std::memmove(_solution.data(), x.data(), size_t(x.Rows()) * sizeof(Scalar));
    _stateFollowsSolution = false;
    if (notify) OnPostNewSolution();
}

template <typename Scalar>
void SnleProblem<Scalar>::SaveSolution() {
    if (_savedSolution.Rows() != _solution.Rows()) _savedSolution.Resize(_solution.Rows());
    std::copy_n(_solution.data(), _solution.Rows(), _savedSolution.data());
}

template <typename Scalar>
void SnleProblem<Scalar>::SetStale() {
    _solutionChanged = true;
    _objectiveStale = true;
    _residualStale = true;
    _dResidualCurrent = false;
}

template <typename Scalar>
void SnleProblem<Scalar>::OnPostNewSolution() {
    if (_functions.onNewSolution) _functions.onNewSolution(*this);
    _stateFollowsSolution = bool(_functions.onNewSolution);
    SetStale();
}

template <typename Scalar>
void SnleProblem<Scalar>::OnPostNewIncrement() {
    if (_functions.onNewIncrement) _functions.onNewIncrement(*this);
    _stateFollowsSolution = bool(_functions.onNewIncrement);
    SetStale();
}

template <typename Scalar>
void SnleProblem<Scalar>::MoveBy(ConstVectorView delta) {
    std::copy_n(delta.data(), std::min(delta.Rows(), _increment.Rows()), _increment.data());
    OnPostNewIncrement();
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateObjResDRes(const AssemblyParams& request) {
    const AssemblyParams due = DueAssembly(request);
    if (!due.assemObj && !due.assemRes && !due.assemDRes) return;
    if (!_functions.assemble) throw std::bad_function_call();
    // lists that a failed assembly may have left half written are no one's
    if (due.assemDRes) _dResidualCurrent = false;
    _functions.assemble(*this, due);
    FinishAssembly(due);
}

template <typename Scalar>
AssemblyParams SnleProblem<Scalar>::DueAssembly(const AssemblyParams& request) const {
    AssemblyParams due = request;
    due.assemObj = request.assemObj && _objectiveStale;
    due.assemRes = request.assemRes && _residualStale;
    return due;
}

template <typename Scalar>
void SnleProblem<Scalar>::FinishAssembly(const AssemblyParams& due) {
    if (due.assemRes || due.assemDRes) SortActors();
    _solutionChanged = false;
    if (due.assemObj) _objectiveStale = false;
    if (due.assemRes) {
        _residualStale = false;
        ComputeFullResidual(_residual);
        _residualNormKnown = false;
    }
    if (due.assemDRes) {
        _condensePending = true;
        _dResidualCurrent = true;
        _dResidualPsdProjection = due.psdProjection;
        _dResidualSaturation = due.fittedSaturationHessian;
    }
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateObjective() {
    UpdateObjResDRes(ObjectiveRequest());
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateResidual() {
    UpdateObjResDRes(ResidualRequest());
}

template <typename Scalar>
void SnleProblem<Scalar>::UpdateDResidual(bool psdProjection, const SaturationHessianParams& saturation) {
    AssemblyParams request;
    request.assemDRes = true;
    request.psdProjection = psdProjection;
    request.fittedSaturationHessian = saturation;
    UpdateObjResDRes(request);
}

template <typename Scalar>
void SnleProblem<Scalar>::SortActors() {
    SortByOffset(actorResiduals);
    SortByOffset(actorDResiduals);
    SortByOffset(actorConvergenceWeights);
    SortByOffset(actorResidualMagnitudes);
    SortByOffset(actorResidualEntryMagnitudes);
    SortByOffset(actorNodeStrides);
    SortByOffset(actorNodeOrigins);
    SortByOffset(actorMasses);
    SortByOffset(actorPreconditioners);
}

template <typename Scalar>
void SnleProblem<Scalar>::ComputeFullResidual(Vector& out) const {
    const int n = actorResiduals.empty() ? 0 : actorResiduals.back().first + actorResiduals.back().second->Rows();
    if (out.Rows() != n) out.Resize(std::max(0, n));
    // the actor blocks need not tile the rows: a row none of them covers must not keep an older value
    out.SetZero();
    for (const ActorResidual& entry : actorResiduals) PlaceBlock(*entry.second, entry.first, out, false);
    for (const InteractionResidual& entry : interactionResiduals) PlaceBlock(*entry.second, entry.first, out, true);
}

template <typename Scalar>
void SnleProblem<Scalar>::InvalidateCachedData() {
    SetStale();
    _condensePending = true;
}

template class SnleProblem<float>;

}  // namespace tavik
