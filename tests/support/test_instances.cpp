// The one copy of the instances test_instances.h declares.
#include "support/test_instances.h"

#define TAVIK_TEST_INSTANCE_DEFINE(...) template __VA_ARGS__;
TAVIK_TEST_INSTANCES(TAVIK_TEST_INSTANCE_DEFINE)
#undef TAVIK_TEST_INSTANCE_DEFINE
