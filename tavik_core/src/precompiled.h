#pragma once
// Headers that most units of the core parse: compiled once per build tree. g++ spends half of an
// unoptimized unit parsing them.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <tavik_core/geometry/vec3.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/declare.h>
