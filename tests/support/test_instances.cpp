// The one copy of the instances test_instances.h declares, in a unit of its own without the
// precompiled header (which declares them).
#define TAVIK_TEST_INSTANCES_DEFINED_HERE
#include "support/test_instances.h"

#define TAVIK_TEST_INSTANCE_DEFINE(...) template __VA_ARGS__;
TAVIK_TEST_INSTANCES(TAVIK_TEST_INSTANCE_DEFINE)
#undef TAVIK_TEST_INSTANCE_DEFINE
