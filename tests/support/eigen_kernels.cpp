// The one copy of the kernels eigen_kernels.h declares.
#include "support/eigen_kernels.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define TAVIK_TEST_EIGEN_DEFINE(...) template __VA_ARGS__;
TAVIK_TEST_EIGEN_KERNELS(TAVIK_TEST_EIGEN_DEFINE)
#pragma GCC diagnostic pop
#undef TAVIK_TEST_EIGEN_DEFINE
