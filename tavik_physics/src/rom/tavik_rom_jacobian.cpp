/*
 * Products with a dense reduced-order Jacobian J: J or its transpose times a vector, and the
 * projection J^T H J of a sparse Hessian. They read J in place from the component's variant, the
 * transpose being a view of the same storage. Only the projection writes to the component, into
 * its scratch matrix, so two projections must not share one component at the same time.
 */
#include <rom/tavik_rom_jacobian.h>

#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/linear_algebra/block_sparse_matrix_inl.h>
#include <tavik_core/linear_algebra/parallel_product_along_k.h>
#include <tavik_core/utils/debug_inl.h>

#include <variant>

namespace tavik::rom {

namespace {

template <typename... Fs>
struct OverloadVisitor : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
OverloadVisitor(Fs...) -> OverloadVisitor<Fs...>;

// J^T as a column-major Cols() x Rows() view of J's row-major storage
Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> Transposed(const DenseMatrix& J) {
    // Entry (i, k) of J lies at i * Cols() + k, where a column-major matrix of Cols() rows keeps
    // (k, i): with 2 columns, J(5, 1) is float 11 either way. Nothing is copied, so J must outlive
    // the view.
    return {J.data(), J.Cols(), J.Rows()};
}

}  // namespace

int CRomJacobian::Cols() const { return std::get<DenseMatrix>(variant).Cols(); }

void CRomJacobian::Apply(const InView& in, const OutView& out) const {
    const DenseMatrix& J = std::get<DenseMatrix>(variant);
    OutView y = out;
    y = J * in;
}

void CRomJacobian::ApplyTranspose(const InView& in, const OutView& out) const {
    const DenseMatrix& J = std::get<DenseMatrix>(variant);
    OutView y = out;
    y = Transposed(J) * in;
}

void CRomJacobian::Conjugate(const BlockSparseMatrixView<const float, 3>& H, const HessianView& out) {
    std::visit(OverloadVisitor{[&](const DenseMatrix& J) {
                   const bool sizes = H.Rows() == J.Rows() && H.Cols() == J.Rows() && out.Rows() == J.Cols() &&
                                      out.Cols() == J.Cols();
                   TAVIK_CHECK(H.Rows() == J.Rows() && H.Cols() == J.Rows(), "Inconsistent sizes.");
                   TAVIK_CHECK(out.Rows() == J.Cols() && out.Cols() == J.Cols(), "Inconsistent sizes.");
                   // Returns before scratch or out is touched, even where a failed check lets
                   // execution go on.
                   if (!sizes) return;
                   scratch.Resize(3 * H.BlockRows(), J.Cols());
                   // H J over parallel block rows, then J^T (H J) with the long inner size split
                   if (H.BlockRows() > 0) H.Apply(J, scratch);
                   else scratch.Fill(0.0f);
                   HessianView C = out;
                   ParallelMatMatAlongK<false>(Transposed(J), scratch, C);
               }},
               variant);
}

namespace jacobian {

void InitializeOnce(entt::basic_registry<entt::entity>& registry) {
    ecs::RegisterComponent<CIntermediateRomJacobian>(registry);
    ecs::RegisterComponent<CRomJacobian>(registry);
    ecs::RegisterComponent<CRomJacobianTypes>(registry);
}

}  // namespace jacobian

}  // namespace tavik::rom
