#pragma once
// Headers that most test files parse: compiled once per build tree and shared by every test binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "support/eigen_kernels.h"
#include "support/test_instances.h"

#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/task_scheduler.h>
#include <typlex/json.h>
#include <typlex/struct_type_info.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>
