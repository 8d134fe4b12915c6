#pragma once
// The row macros of the instance lists dense_product_along_m_*.inc (their layouts are in
// dense_product_instance_lists.h), which each instance file expands into explicit instances.
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>
#include <tavik_core/linear_algebra/matrix_evaluate.h>

#define TAVIK_ALONG_M(...) TAVIK_ALONG_M_INSTANCE(, __VA_ARGS__)
#define TAVIK_ROW_BLOCK(...) TAVIK_ROW_BLOCK_INSTANCE(, __VA_ARGS__)
