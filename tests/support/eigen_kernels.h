/*
 * Keeps one list of template instantiations and expands it in two ways. Here each entry becomes an
 * `extern template` declaration, so a unit including this header refers to the kernel instead of
 * generating it; eigen_kernels.cpp expands the same list into the definitions, and test binaries
 * must link that object. Sharing the list keeps a declaration from lacking its definition. Entries
 * spell out Eigen's internal template arguments, including the AVX packet types Packet4d and
 * Packet8f, so they depend on the Eigen version and the target's instruction set. A kernel used
 * with arguments not listed is simply compiled in the unit as usual.
 */
#pragma once
// Eigen's dynamic-size product kernels, and the factorizations behind the references' inverses,
// LU and Cholesky solves, that most test units would each compile again: declared here as explicit
// instantiations, defined once in eigen_kernels.cpp. Only what Eigen defines out of line is listed
// (an inline function would be compiled anyway).
#include <Eigen/Dense>

#include <ostream>

// each entry is one kernel; `instantiate` receives its declaration
#define TAVIK_TEST_EIGEN_KERNELS(instantiate)                                                                     \
    instantiate(void Eigen::internal::gebp_kernel<double, double, long,                                          \
                                                  Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>, 12, 4, \
                                                  false, false>::                                                 \
                operator()(const Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>&, const double*,        \
                           const double*, long, long, long, double, long, long, long, long))                     \
    instantiate(void Eigen::internal::gebp_kernel<float, float, long,                                            \
                                                  Eigen::internal::blas_data_mapper<float, long, 0, 0, 1>, 24, 4,  \
                                                  false, false>::                                                 \
                operator()(const Eigen::internal::blas_data_mapper<float, long, 0, 0, 1>&, const float*,          \
                           const float*, long, long, long, float, long, long, long, long))                       \
    instantiate(void Eigen::internal::gemm_pack_lhs<double, long, Eigen::internal::const_blas_data_mapper<double, long, 0>, \
                                                    12, 4, Eigen::internal::Packet4d, 0, false, false>::          \
                operator()(double*, const Eigen::internal::const_blas_data_mapper<double, long, 0>&, long, long,  \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_lhs<double, long, Eigen::internal::const_blas_data_mapper<double, long, 1>, \
                                                    12, 4, Eigen::internal::Packet4d, 1, false, false>::          \
                operator()(double*, const Eigen::internal::const_blas_data_mapper<double, long, 1>&, long, long,  \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_lhs<double, long, Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>, \
                                                    12, 4, Eigen::internal::Packet4d, 0, false, true>::           \
                operator()(double*, const Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>&, long, long,  \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_lhs<float, long, Eigen::internal::const_blas_data_mapper<float, long, 0>,   \
                                                    24, 8, Eigen::internal::Packet8f, 0, false, false>::          \
                operator()(float*, const Eigen::internal::const_blas_data_mapper<float, long, 0>&, long, long,    \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_lhs<float, long, Eigen::internal::const_blas_data_mapper<float, long, 1>,   \
                                                    24, 8, Eigen::internal::Packet8f, 1, false, false>::          \
                operator()(float*, const Eigen::internal::const_blas_data_mapper<float, long, 1>&, long, long,    \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_rhs<double, long, Eigen::internal::const_blas_data_mapper<double, long, 0>, \
                                                    4, 0, false, false>::                                         \
                operator()(double*, const Eigen::internal::const_blas_data_mapper<double, long, 0>&, long, long,  \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_rhs<double, long, Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>, \
                                                    4, 0, false, true>::                                          \
                operator()(double*, const Eigen::internal::blas_data_mapper<double, long, 0, 0, 1>&, long, long,  \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::gemm_pack_rhs<float, long, Eigen::internal::const_blas_data_mapper<float, long, 0>,   \
                                                    4, 0, false, false>::                                         \
                operator()(float*, const Eigen::internal::const_blas_data_mapper<float, long, 0>&, long, long,    \
                           long, long))                                                                           \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, double, Eigen::internal::const_blas_data_mapper<double, long, 0>, 0, false, double,         \
                Eigen::internal::const_blas_data_mapper<double, long, 1>, false, 0>::                             \
                run(long, long, const Eigen::internal::const_blas_data_mapper<double, long, 0>&,                  \
                    const Eigen::internal::const_blas_data_mapper<double, long, 1>&, double*, long, double))      \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, double, Eigen::internal::const_blas_data_mapper<double, long, 0>, 0, false, double,         \
                Eigen::internal::const_blas_data_mapper<double, long, 0>, false, 0>::                             \
                run(long, long, const Eigen::internal::const_blas_data_mapper<double, long, 0>&,                  \
                    const Eigen::internal::const_blas_data_mapper<double, long, 0>&, double*, long, double))      \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, double, Eigen::internal::const_blas_data_mapper<double, long, 1>, 1, false, double,         \
                Eigen::internal::const_blas_data_mapper<double, long, 0>, false, 0>::                             \
                run(long, long, const Eigen::internal::const_blas_data_mapper<double, long, 1>&,                  \
                    const Eigen::internal::const_blas_data_mapper<double, long, 0>&, double*, long, double))      \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, double, Eigen::internal::const_blas_data_mapper<double, long, 1>, 1, false, double,         \
                Eigen::internal::const_blas_data_mapper<double, long, 1>, false, 1>::                             \
                run(long, long, const Eigen::internal::const_blas_data_mapper<double, long, 1>&,                  \
                    const Eigen::internal::const_blas_data_mapper<double, long, 1>&, double*, long, double))      \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, float, Eigen::internal::const_blas_data_mapper<float, long, 0>, 0, false, float,            \
                Eigen::internal::const_blas_data_mapper<float, long, 1>, false, 0>::                              \
                run(long, long, const Eigen::internal::const_blas_data_mapper<float, long, 0>&,                   \
                    const Eigen::internal::const_blas_data_mapper<float, long, 1>&, float*, long, float))         \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, float, Eigen::internal::const_blas_data_mapper<float, long, 1>, 1, false, float,            \
                Eigen::internal::const_blas_data_mapper<float, long, 0>, false, 0>::                              \
                run(long, long, const Eigen::internal::const_blas_data_mapper<float, long, 1>&,                   \
                    const Eigen::internal::const_blas_data_mapper<float, long, 0>&, float*, long, float))         \
    instantiate(void Eigen::internal::triangular_solve_matrix<double, long, 1, 5, false, 0, 0, 1>::run(           \
                long, long, const double*, long, double*, long, long,                                             \
                Eigen::internal::level3_blocking<double, double>&))                                               \
    instantiate(void Eigen::internal::triangular_solve_matrix<double, long, 1, 2, false, 0, 0, 1>::run(           \
                long, long, const double*, long, double*, long, long,                                             \
                Eigen::internal::level3_blocking<double, double>&))                                               \
    instantiate(void Eigen::internal::triangular_solve_matrix<double, long, 2, 2, false, 1, 0, 1>::run(           \
                long, long, const double*, long, double*, long, long,                                             \
                Eigen::internal::level3_blocking<double, double>&))                                               \
    TAVIK_TEST_EIGEN_GEMM(instantiate, 0, 0)                                                                      \
    TAVIK_TEST_EIGEN_GEMM(instantiate, 1, 0)                                                                      \
    TAVIK_TEST_EIGEN_GEMM(instantiate, 0, 1)                                                                      \
    TAVIK_TEST_EIGEN_TRMM(instantiate, double, 1, 0)                                                              \
    TAVIK_TEST_EIGEN_TRMM(instantiate, double, 2, 1)                                                              \
    TAVIK_TEST_EIGEN_TRMM(instantiate, double, 5, 0)                                                              \
    TAVIK_TEST_EIGEN_TRMM(instantiate, double, 6, 1)                                                              \
    TAVIK_TEST_EIGEN_TRMM(instantiate, float, 1, 0)                                                               \
    TAVIK_TEST_EIGEN_TRMM(instantiate, float, 2, 1)                                                               \
    TAVIK_TEST_EIGEN_TRMM(instantiate, float, 5, 0)                                                               \
    TAVIK_TEST_EIGEN_TRMM(instantiate, float, 6, 1)                                                               \
    instantiate(void Eigen::internal::evaluateProductBlockingSizesHeuristic<double, double, 1, long>(long&, long&, \
                                                                                                  long&, long))   \
    instantiate(void Eigen::internal::evaluateProductBlockingSizesHeuristic<double, double, 4, long>(long&, long&, \
                                                                                                  long&, long))   \
    instantiate(void Eigen::internal::evaluateProductBlockingSizesHeuristic<float, float, 1, long>(long&, long&,   \
                                                                                                long&, long))     \
    instantiate(void Eigen::internal::selfadjoint_matrix_vector_product<double, long, 0, 1, false, false, 0>::run( \
                long, const double*, long, const double*, double*, double))                                       \
    instantiate(void Eigen::internal::triangular_matrix_vector_product<long, 6, double, false, double, false, 1, 0>:: \
                run(long, long, const double*, long, const double*, long, double*, long, const double&))          \
    instantiate(void Eigen::internal::general_matrix_vector_product<                                             \
                long, float, Eigen::internal::const_blas_data_mapper<float, long, 1>, 1, false, float,            \
                Eigen::internal::const_blas_data_mapper<float, long, 1>, false, 1>::                              \
                run(long, long, const Eigen::internal::const_blas_data_mapper<float, long, 1>&,                   \
                    const Eigen::internal::const_blas_data_mapper<float, long, 1>&, float*, long, float))         \
    instantiate(std::ostream& Eigen::internal::print_matrix<Eigen::Matrix3d>(std::ostream&, const Eigen::Matrix3d&, \
                                                                              const Eigen::IOFormat&))             \
    instantiate(std::ostream& Eigen::internal::print_matrix<Eigen::RowVector3d>(std::ostream&,                     \
                                                                                 const Eigen::RowVector3d&,        \
                                                                                 const Eigen::IOFormat&))          \
    instantiate(std::ostream& Eigen::internal::print_matrix<Eigen::MatrixXd>(std::ostream&, const Eigen::MatrixXd&, \
                                                                              const Eigen::IOFormat&))             \
    instantiate(std::ostream& Eigen::internal::print_matrix<Eigen::MatrixXf>(std::ostream&, const Eigen::MatrixXf&, \
                                                                              const Eigen::IOFormat&))             \
    instantiate(void Eigen::PartialPivLU<Eigen::MatrixXd>::compute())                                             \
    instantiate(void Eigen::HouseholderQR<Eigen::MatrixXd>::computeInPlace())                                     \
    instantiate(Eigen::LLT<Eigen::MatrixXd, Eigen::Lower>& Eigen::LLT<Eigen::MatrixXd, Eigen::Lower>::compute<Eigen::MatrixXd>( \
                const Eigen::EigenBase<Eigen::MatrixXd>&))

// the dense double products of a column-major result, by the storage orders of the two factors
#define TAVIK_TEST_EIGEN_GEMM(instantiate, LhsOrder, RhsOrder)                                                    \
    instantiate(void Eigen::internal::general_matrix_matrix_product<long, double, LhsOrder, false, double, RhsOrder, \
                                                                    false, 0, 1>::                                \
                run(long, long, long, const double*, long, const double*, long, double*, long, long, double,      \
                    Eigen::internal::level3_blocking<double, double>&, Eigen::internal::GemmParallelInfo<long>*))
// the triangular products of the factorizations' solves, by mode and storage order of the factor
#define TAVIK_TEST_EIGEN_TRMM(instantiate, Scalar, Mode, LhsOrder)                                                \
    instantiate(void Eigen::internal::product_triangular_matrix_matrix<Scalar, long, Mode, true, LhsOrder, false, 0, \
                                                                       false, 0, 1, 0>::                          \
                run(long, long, long, const Scalar*, long, const Scalar*, long, Scalar*, long, long, const Scalar&, \
                    Eigen::internal::level3_blocking<Scalar, Scalar>&))

// g++ drops the alignment of the packet types named as template arguments, as inside Eigen
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define TAVIK_TEST_EIGEN_EXTERN(...) extern template __VA_ARGS__;
// Each entry turns into `extern template void ...;`. The receiving macro is variadic because the
// commas between template arguments are not inside parentheses, so the preprocessor splits an
// entry into several arguments and __VA_ARGS__ joins them again. The GEMM and TRMM helpers may be
// defined after the list that uses them, since macros are expanded only here; GEMM(instantiate, 0,
// 1), for example, declares the product of a column-major left factor and a row-major right one.
// The list and its helpers stay defined afterwards because eigen_kernels.cpp expands them again,
// and a definition may follow the extern declaration in the same unit.
TAVIK_TEST_EIGEN_KERNELS(TAVIK_TEST_EIGEN_EXTERN)
#pragma GCC diagnostic pop
#undef TAVIK_TEST_EIGEN_EXTERN
