// The leaves-first L D L^T of a block-sparse matrix whose nodes form a forest.
#include <tavik_core/linear_algebra/ldlt_factorize_inl.h>
#include <tavik_core/linear_algebra/tree_ldlt.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tavik {

namespace {

thread_local bool t_treeLdltOff = false;

using NodeView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;

// The disjoint-set root of x, halving the path on the way.
int FindSet(DynamicArray<int>& link, int x) {
    while (link[size_t(x)] != x) {
        link[size_t(x)] = link[size_t(link[size_t(x)])];
        x = link[size_t(x)];
    }
    return x;
}

// The stored block columns of block row i.
const int* RowBegin(const int* ptr, const int* idx, int i) {
    return idx + ptr[i];
}

// Node blocks are column-major with their rows padded to whole 8-lane registers (zeros in the
// padding): S_v is ld_v x d_v and F_v^T = A_pv is ld_p x d_v, so that the kernels work on the
// parent's rows a register at a time.
using V = Simd<float, 8>;
constexpr int kLanes = 8;

// the floats Gather zeroes at a time
constexpr int kZeroBlock = 4 * kLanes;

constexpr int Padded(int rows) {
    return (rows + kLanes - 1) / kLanes * kLanes;
}

// The lanes of register j of a column of `rows` rows that hold entries.
int LanesOf(int j, int rows) {
    return std::min(kLanes, rows - j * kLanes);
}

// A rigid body's node is 6 rows: the kernels below take its sizes at compile time (D, DP > 0)
// for loops the compiler unrolls, the same operations in the same order as for sizes given at run
// time (0).
constexpr int kBodyRows = 6;

// x = S^-1 x with the factors of a node: L strictly below the diagonal, 1 / d on it.
template <int D = 0>
void NodeSolve(const float* S, int d_, int ld, float* x) {
    const int d = D > 0 ? D : d_;
    // x(r) -= l(r, k) x(k), k < r; a body's loops unrolled whole
#pragma GCC unroll kBodyRows
    for (int k = 0; k < d; ++k) {
        const float* lk = S + ptrdiff_t(k) * ld;
#pragma GCC unroll kBodyRows
        for (int r = k + 1; r < d; ++r) x[r] -= lk[r] * x[k];
    }
#pragma GCC unroll kBodyRows
    for (int k = 0; k < d; ++k) x[k] *= S[k + ptrdiff_t(k) * ld];
    // x(k) -= l(r, k) x(r), r > k
#pragma GCC unroll kBodyRows
    for (int k = d - 1; k >= 0; --k) {
        const float* lk = S + ptrdiff_t(k) * ld;
        float t = x[k];
#pragma GCC unroll kBodyRows
        for (int r = k + 1; r < d; ++r) t -= lk[r] * x[r];
        x[k] = t;
    }
}

// With the factors of S_v (d rows, ld ldv) and Ft = F_v^T = A_pv (NV registers a column; -1: nv):
// Y^T = F^T L^-T, S_p -= Y^T D^-1 Y, Ft = Y^T D^-1 L^-1 = (S_v^-1 A_vp)^T.
template <int NV, int D = 0, int DP = 0>
void EliminateNode(const float* S, int d_, int ldv, float* Ft, float* Sp, int dp_, int nv_) {
    const int nv = NV > 0 ? NV : nv_;
    const int d = D > 0 ? D : d_, dp = DP > 0 ? DP : dp_;
    const ptrdiff_t ldp = ptrdiff_t(nv) * kLanes;
    // column r of Ft -= l(r, k) column k, k < r
    for (int k = 0; k < d; ++k) {
        const float* lk = S + ptrdiff_t(k) * ldv;
        const float* fk = Ft + k * ldp;
        for (int r = k + 1; r < d; ++r) {
            const V l(lk[r]);
            float* fr = Ft + r * ldp;
            for (int j = 0; j < nv; ++j)
                Fnma(V::LoadUnaligned(fk + j * kLanes), l, V::LoadUnaligned(fr + j * kLanes))
                    .StoreUnaligned(fr + j * kLanes);
        }
    }
    // S_p(:, c) -= (1 / d_k) y_k y_k(c) over the columns y_k of Y^T, then y_k scaled by 1 / d_k
    for (int k = 0; k < d; ++k) {
        float* fk = Ft + k * ldp;
        const V s(S[k + ptrdiff_t(k) * ldv]);
        for (int c = 0; c < dp; ++c) {
            const V y(fk[c]);
            float* spc = Sp + c * ldp;
            for (int j = 0; j < nv; ++j)
                Fnma(V::LoadUnaligned(fk + j * kLanes) * s, y, V::LoadUnaligned(spc + j * kLanes))
                    .StoreUnaligned(spc + j * kLanes);
        }
        for (int j = 0; j < nv; ++j) (V::LoadUnaligned(fk + j * kLanes) * s).StoreUnaligned(fk + j * kLanes);
    }
    // column k of Ft -= l(r, k) column r, r > k, from the last column back
    for (int k = d - 2; k >= 0; --k) {
        const float* lk = S + ptrdiff_t(k) * ldv;
        float* fk = Ft + k * ldp;
        for (int j = 0; j < nv; ++j) {
            V t = V::LoadUnaligned(fk + j * kLanes);
            for (int r = k + 1; r < d; ++r) t = Fnma(V::LoadUnaligned(Ft + r * ldp + j * kLanes), V(lk[r]), t);
            t.StoreUnaligned(fk + j * kLanes);
        }
    }
}

// L D L^T of a body's 6 x 6 node in place, the same fused steps in the same order as the dense
// factorization's unblocked columns, each column held in one register: l(r, c) below the diagonal,
// 1 / d(c) on it, rows above it and the padding left as working values, which nothing reads (the
// next Gather rewrites them). Returns the rejected pivots.
template <typename RejectPivot>
int FactorBodyNode(float* S, const RejectPivot& rejectPivot) {
    static_assert(Padded(kBodyRows) == kLanes, "a body's column is one register");
    // the unscaled d(k) l(r, k) of each column, zero for a rejected one: the dense form's mirrored copies
    alignas(32) float unscaled[kBodyRows * kLanes];
    V l[kBodyRows];
    int rejected = 0;
    for (int c = 0; c < kBodyRows; ++c) {
        V x = V::LoadUnaligned(S + c * kLanes);
        for (int k = 0; k < c; ++k) x = Fnma(l[k], V(unscaled[k * kLanes + c]), x);
        x.Store(unscaled + c * kLanes);
        const float p = unscaled[c * kLanes + c];
        if (rejectPivot(c, p)) {
            l[c] = x;
            x.StoreUnaligned(S + c * kLanes);
            S[c + c * kLanes] = 0.0f;
            V(0.0f).Store(unscaled + c * kLanes);
            ++rejected;
            continue;
        }
        const float s = 1.0f / p;
        l[c] = x * V(s);
        l[c].StoreUnaligned(S + c * kLanes);
        S[c + c * kLanes] = s;
    }
    return rejected;
}

// x_p -= F_v^T x_v over the dp rows of x_p.
template <int D = 0, int DP = 0>
void ForwardCoupling(const float* Ft, int d_, float* xp, int dp_, const float* xv) {
    const int d = D > 0 ? D : d_, dp = DP > 0 ? DP : dp_;
    const ptrdiff_t ldp = Padded(dp);
    for (int j = 0; j * kLanes < dp; ++j) {
        const int n = LanesOf(j, dp);
        V t = V::LoadFirst(xp + j * kLanes, n);
        for (int k = 0; k < d; ++k) t = Fnma(V::LoadUnaligned(Ft + k * ldp + j * kLanes), V(xv[k]), t);
        t.StoreFirst(xp + j * kLanes, n);
    }
}

// x_v -= F_v x_p: x_v(k) -= column k of Ft . x_p.
template <int D = 0, int DP = 0>
void BackwardCoupling(const float* Ft, int d_, float* xv, int dp_, const float* xp) {
    const int d = D > 0 ? D : d_, dp = DP > 0 ? DP : dp_;
    const ptrdiff_t ldp = Padded(dp);
    for (int k = 0; k < d; ++k) {
        V t(0.0f);
        for (int j = 0; j * kLanes < dp; ++j)
            t = Fma(V::LoadUnaligned(Ft + k * ldp + j * kLanes), V::LoadFirst(xp + j * kLanes, LanesOf(j, dp)), t);
        xv[k] -= HorizontalSum(t);
    }
}

// Where the lower triangle of A's blocks goes in the node blocks: put(dst, src) for a(i, j) at
// A.v[src] and its node entry at dst: S_w for a block within node w, F_u^T = A_wu for a child u of
// w, and F_w^T = A_uw (transposed) for w a child of u.
template <typename Put>
void VisitGatherEntries(int B, const int* ptr, const int* idx, int blockRows, const int* nodeOf, const int* rowStart,
                        const int* parent, const int64_t* sStart, const int64_t* fStart, const Put& put) {
    for (int i = 0; i < blockRows; ++i) {
        const int w = nodeOf[i];
        const int length = ptr[i + 1] - ptr[i];
        const int rw = B * i - rowStart[w];
        const ptrdiff_t ldw = Padded(rowStart[w + 1] - rowStart[w]);
        const ptrdiff_t stripRow = ptrdiff_t(B) * length;
        for (int k = 0; k < length && idx[ptr[i] + k] <= i; ++k) {
            const int j = idx[ptr[i] + k];
            const int u = nodeOf[j];
            const int cu = B * j - rowStart[u];
            // a(B i + r, B j + c) of block row i's strip goes to dst + r rowStride + c colStride
            ptrdiff_t dst;
            ptrdiff_t rowStride = 1, colStride = ldw;
            if (u == w) {
                dst = sStart[w] + rw + cu * ldw;
            } else if (parent[u] == w) {
                dst = fStart[u] + rw + cu * ldw;
            } else {
                const ptrdiff_t ldu = Padded(rowStart[u + 1] - rowStart[u]);
                dst = fStart[w] + cu + rw * ldu;
                rowStride = ldu;
                colStride = 1;
            }
            const ptrdiff_t block = ptrdiff_t(B) * B * ptr[i] + B * k;
            // the diagonal block gives its lower triangle only
            const bool diagonal = j == i;
            for (int r = 0; r < B; ++r)
                for (int c = 0; c <= (diagonal ? r : B - 1); ++c)
                    put(dst + r * rowStride + c * colStride, block + r * stripRow + c);
        }
    }
}

}  // namespace

ScopedTreeLdltOff::ScopedTreeLdltOff() : _previous(t_treeLdltOff) {
    t_treeLdltOff = true;
}

ScopedTreeLdltOff::~ScopedTreeLdltOff() {
    t_treeLdltOff = _previous;
}

bool TreeLdltAllowed() {
    return !t_treeLdltOff;
}

bool TreeLdlt::SamePattern(const Pattern& A) const {
    if (A.B != _B || A.blockCols != _blockCols || size_t(A.blockRows) + 1 != _ptr.size()) return false;
    if (std::memcmp(A.ptr, _ptr.data(), _ptr.size() * sizeof(int)) != 0) return false;
    return _idx.empty() || std::memcmp(A.idx, _idx.data(), _idx.size() * sizeof(int)) == 0;
}

bool TreeLdlt::AnalysePattern(const Pattern& A) {
    const int nb = A.blockRows;
    _B = A.B;
    _blockCols = A.blockCols;
    _ptr.assign(A.ptr, A.ptr + nb + 1);
    _idx.assign(A.idx, A.idx + A.ptr[nb]);
    _forest = false;
    _order.clear();
    _n = A.B * nb;
    if (nb < 2 || A.blockCols != nb) return false;

    // nodes: runs of block rows with one pattern, each holding its diagonal block among block
    // columns in range and ascending (which the passes below the diagonal rely on)
    _nodeOfBlockRow.resize_noinit(size_t(nb));
    _rowStart.clear();
    for (int i = 0; i < nb; ++i) {
        const int* row = RowBegin(A.ptr, A.idx, i);
        const int length = A.ptr[i + 1] - A.ptr[i];
        for (int k = 0; k < length; ++k)
            if (row[k] < 0 || row[k] >= nb || (k > 0 && row[k] <= row[k - 1])) return false;
        if (!std::binary_search(row, row + length, i)) return false;
        const bool joins = i > 0 && length == A.ptr[i] - A.ptr[i - 1] &&
                           std::memcmp(row, RowBegin(A.ptr, A.idx, i - 1), size_t(length) * sizeof(int)) == 0;
        if (!joins) _rowStart.push_back(A.B * i);
        _nodeOfBlockRow[size_t(i)] = static_cast<int>(_rowStart.size()) - 1;
    }
    const int numNodes = static_cast<int>(_rowStart.size());
    _rowStart.push_back(_n);
    if (numNodes < 2) return false;

    // the edges below the diagonal between nodes, each once; a second path between two nodes
    // (a cycle) refuses the pattern. Adjacency in CSR: counts, then starts, then targets.
    DynamicArray<int> link{size_t(numNodes)};
    DynamicArray<int> seen(size_t(numNodes), GetDefaultAllocator());
    DynamicArray<int> edges;
    for (int u = 0; u < numNodes; ++u) link[size_t(u)] = u, seen[size_t(u)] = -1;
    for (int i = 0; i < nb; ++i) {
        const int w = _nodeOfBlockRow[size_t(i)];
        for (int k = A.ptr[i]; k < A.ptr[i + 1] && A.idx[k] < i; ++k) {
            const int u = _nodeOfBlockRow[size_t(A.idx[k])];
            if (u == w || seen[size_t(u)] == w) continue;
            seen[size_t(u)] = w;
            const int ru = FindSet(link, u), rw = FindSet(link, w);
            if (ru == rw) return false;
            link[size_t(ru)] = rw;
            edges.push_back(u);
            edges.push_back(w);
        }
    }
    DynamicArray<int> start(size_t(numNodes) + 1, GetDefaultAllocator());
    std::fill(start.begin(), start.end(), 0);
    for (size_t e = 0; e < edges.size(); ++e) ++start[size_t(edges[e]) + 1];
    for (int u = 0; u < numNodes; ++u) start[size_t(u) + 1] += start[size_t(u)];
    DynamicArray<int> fill(start.begin(), start.end() - 1);
    DynamicArray<int> adjacent{edges.size()};
    for (size_t e = 0; e < edges.size(); e += 2) {
        adjacent[size_t(fill[size_t(edges[e])]++)] = edges[e + 1];
        adjacent[size_t(fill[size_t(edges[e + 1])]++)] = edges[e];
    }

    // each tree rooted at its last node and walked breadth first from there; reversed, the walk
    // puts every child before its parent (on a chain in row order, the rows' own order)
    _parent.resize_noinit(size_t(numNodes));
    for (int u = 0; u < numNodes; ++u) _parent[size_t(u)] = -2;
    DynamicArray<int> walk;
    walk.reserve(size_t(numNodes));
    for (int root = numNodes - 1; root >= 0; --root) {
        if (_parent[size_t(root)] != -2) continue;
        _parent[size_t(root)] = -1;
        walk.push_back(root);
        for (size_t head = walk.size() - 1; head < walk.size(); ++head) {
            const int u = walk[head];
            for (int k = start[size_t(u)]; k < start[size_t(u) + 1]; ++k) {
                const int t = adjacent[size_t(k)];
                if (_parent[size_t(t)] != -2) continue;
                _parent[size_t(t)] = u;
                walk.push_back(t);
            }
        }
    }
    _order.assign(walk.begin(), walk.end());
    std::reverse(_order.begin(), _order.end());

    // S_v, then F_v, node after node
    _sStart.resize_noinit(size_t(numNodes));
    _fStart.resize_noinit(size_t(numNodes));
    int64_t total = 0;
    for (int u = 0; u < numNodes; ++u) {
        const int64_t d = _rowStart[size_t(u) + 1] - _rowStart[size_t(u)];
        const int p = _parent[size_t(u)];
        const int64_t ldp = p < 0 ? 0 : Padded(_rowStart[size_t(p) + 1] - _rowStart[size_t(p)]);
        _sStart[size_t(u)] = total;
        _fStart[size_t(u)] = total + Padded(int(d)) * d;
        total += Padded(int(d)) * d + ldp * d;
    }
    // the gather's entries are numbered in 32 bits (a forest beyond that is a dense solve's)
    const int64_t entries = int64_t(A.ptr[nb]) * A.B * A.B;
    if (total > std::numeric_limits<int32_t>::max() || entries > std::numeric_limits<int32_t>::max()) return false;
    // whole blocks of the gather's zeroing
    _values.resize_noinit(size_t((total + kZeroBlock - 1) / kZeroBlock * kZeroBlock));
    // where each a(i, i) sits in A's values: the diagonal block's entries (r, r)
    _diagonalFrom.resize_noinit(size_t(_n));
    for (int i = 0; i < nb; ++i) {
        const int* row = RowBegin(A.ptr, A.idx, i);
        const int length = A.ptr[i + 1] - A.ptr[i];
        const int k = int(std::lower_bound(row, row + length, i) - row);
        for (int r = 0; r < A.B; ++r)
            _diagonalFrom[size_t(A.B * i + r)] = A.B * A.B * A.ptr[i] + A.B * k + r * A.B * length + r;
    }
    // the gather's copies, made once per pattern rather than per factorization
    _gatherTo.clear();
    _gatherFrom.clear();
    VisitGatherEntries(A.B, A.ptr, A.idx, nb, _nodeOfBlockRow.data(), _rowStart.data(), _parent.data(), _sStart.data(),
                       _fStart.data(), [this](ptrdiff_t dst, ptrdiff_t src) {
                           _gatherTo.push_back(int32_t(dst));
                           _gatherFrom.push_back(int32_t(src));
                       });
    _forest = true;
    return true;
}

void TreeLdlt::Gather(const Pattern& A) {
    // whole registers of zeros (the node blocks are whole registers), four at a time, then the copies
    float* values = _values.data();
    for (size_t r = 0; r < _values.size(); r += kZeroBlock)
        for (int k = 0; k < kZeroBlock; k += kLanes) V(0.0f).StoreUnaligned(values + r + k);
    const int32_t* to = _gatherTo.data();
    const int32_t* from = _gatherFrom.data();
    // (the count read once, the copies four at a time: they are most of the factorization's cost
    // for small nodes)
    const size_t copies = _gatherTo.size();
    const float* a = A.v;
#pragma GCC unroll 4
    for (size_t e = 0; e < copies; ++e) values[to[e]] = a[from[e]];
}

void TreeLdlt::Eliminate(int v) {
    const int p = _parent[size_t(v)];
    if (p < 0) return;
    const int d = _rowStart[size_t(v) + 1] - _rowStart[size_t(v)];
    const int dp = _rowStart[size_t(p) + 1] - _rowStart[size_t(p)];
    const float* S = _values.data() + _sStart[size_t(v)];
    float* Ft = _values.data() + _fStart[size_t(v)];
    float* Sp = _values.data() + _sStart[size_t(p)];
    const int nv = Padded(dp) / kLanes;
    if (d == kBodyRows && dp == kBodyRows) EliminateNode<1, kBodyRows, kBodyRows>(S, d, Padded(d), Ft, Sp, dp, nv);
    else if (nv == 1) EliminateNode<1>(S, d, Padded(d), Ft, Sp, dp, nv);
    else EliminateNode<-1>(S, d, Padded(d), Ft, Sp, dp, nv);
}

int TreeLdlt::FactorizePattern(const Pattern& A) {
    if (!_forest) return -1;
    Gather(A);
    for (const int v : _order) {
        const int first = _rowStart[size_t(v)];
        const int d = _rowStart[size_t(v) + 1] - first;
        NodeView S(_values.data() + _sStart[size_t(v)], d, d, Padded(d));
        const float* a = A.v;
        const int32_t* diagonal = _diagonalFrom.data() + first;
        // rejected unless p and 1 / p are finite and |p| > eps |a(i, i)|, as the dense factorization
        auto rejectPivot = [a, diagonal](int i, float p) {
            constexpr float eps = std::numeric_limits<float>::epsilon();
            return !(std::isfinite(p) && std::isfinite(1.0f / p) && std::abs(p) > eps * std::abs(a[diagonal[i]]));
        };
        if (d == kBodyRows) {
            const int rejected = FactorBodyNode(S.data(), rejectPivot);
            if (rejected > 0) {
                details::LogLDLtError("Matrix is singular or needs pivoting.");
                return rejected;
            }
        } else {
            const int rejected = LDLtFactorize<24, 6>(S, true, rejectPivot);
            if (rejected > 0) return rejected;
        }
        Eliminate(v);
    }
    return 0;
}

void TreeLdlt::SolveInPlace(float* x) const {
    const auto rows = [this](int u) { return _rowStart[size_t(u) + 1] - _rowStart[size_t(u)]; };
    // z_p -= F_v^T z_v, then z_v = S_v^-1 z_v, children first
    for (const int v : _order) {
        const int p = _parent[size_t(v)];
        float* xv = x + _rowStart[size_t(v)];
        const float* Ft = _values.data() + _fStart[size_t(v)];
        const float* S = _values.data() + _sStart[size_t(v)];
        const int d = rows(v);
        const bool body = d == kBodyRows;
        if (p >= 0) {
            float* xp = x + _rowStart[size_t(p)];
            if (body && rows(p) == kBodyRows) ForwardCoupling<kBodyRows, kBodyRows>(Ft, d, xp, d, xv);
            else ForwardCoupling(Ft, d, xp, rows(p), xv);
        }
        if (body) NodeSolve<kBodyRows>(S, d, Padded(d), xv);
        else NodeSolve(S, d, Padded(d), xv);
    }
    // x_v -= F_v x_p, parents first
    for (size_t o = _order.size(); o-- > 0;) {
        const int v = _order[o];
        const int p = _parent[size_t(v)];
        if (p < 0) continue;
        const float* Ft = _values.data() + _fStart[size_t(v)];
        float* xv = x + _rowStart[size_t(v)];
        const float* xp = x + _rowStart[size_t(p)];
        if (rows(v) == kBodyRows && rows(p) == kBodyRows)
            BackwardCoupling<kBodyRows, kBodyRows>(Ft, kBodyRows, xv, kBodyRows, xp);
        else
            BackwardCoupling(Ft, rows(v), xv, rows(p), xp);
    }
}

}  // namespace tavik
