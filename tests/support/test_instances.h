/*
 * Expands one list of template instances into explicit instantiation declarations, so that a unit
 * using them refers to a shared definition instead of generating its own. TAVIK_TEST_INSTANCES
 * calls whatever macro it is given for each entry, and hands the same macro on to
 * TAVIK_TEST_COMPARISONS and TAVIK_TEST_PRINTS, which build entries from types. The list is
 * expanded here with an `extern template` macro and in test_instances.cpp with a `template` macro,
 * so an added entry is declared and defined together. That unit must define
 * TAVIK_TEST_INSTANCES_DEFINED_HERE before its first include of this header. A program whose units
 * include the header has to link test_instances.cpp.
 */
#pragma once
// Instances of library, standard and GoogleTest templates that most test units would each compile
// again (the same arrays, vectors, comparisons and printers): declared here as explicit
// instantiations, defined once in test_instances.cpp with the tests' own flags, so the copy every
// test links carries the same sanitizer checks.
#include <gtest/gtest.h>

#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik_core/ecs/entity.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// each entry is one instance; `instantiate` receives its declaration. A standard template is
// instantiated here only over a type of ours, the one case the standard allows.
#define TAVIK_TEST_INSTANCES(instantiate)                                                                         \
    instantiate(class tavik::DynamicArray<int>)                                                                   \
    instantiate(class tavik::DynamicArray<float>)                                                                 \
    instantiate(class tavik::DynamicArray<tavik::NdArray<float, 3>>)                                              \
    instantiate(class tavik::DynamicArray<tavik::entt::entity>)                                                   \
    instantiate(void tavik::DynamicArray<int>::emplace_back<int>(int&&))                                          \
    instantiate(void tavik::DynamicArray<int>::emplace_back<int&>(int&))                                          \
    instantiate(void tavik::DynamicArray<int>::emplace_back<const int&>(const int&))                              \
    instantiate(void tavik::DynamicArray<float>::emplace_back<float>(float&&))                                    \
    instantiate(void tavik::DynamicArray<float>::emplace_back<float&>(float&))                                    \
    instantiate(void tavik::DynamicArray<float>::emplace_back<const float&>(const float&))                        \
    instantiate(class std::vector<tavik::NdArray<float, 3>>)                                                      \
    instantiate(class std::vector<tavik::NdArray<int, 3>>)                                                        \
    instantiate(class std::vector<tavik::NdArray<int, 4>>)                                                        \
    instantiate(class std::vector<tavik::entt::entity>)                                                           \
    instantiate(struct testing::internal::SuiteApiResolver<testing::Test>)                                        \
    instantiate(testing::AssertionResult testing::internal::CmpHelperFloatingPointEQ<float>(const char*,           \
                                                                                           const char*, float, float)) \
    instantiate(testing::AssertionResult testing::internal::CmpHelperFloatingPointEQ<double>(                     \
        const char*, const char*, double, double))                                                                \
    TAVIK_TEST_COMPARISONS(instantiate, int, int)                                                                 \
    TAVIK_TEST_COMPARISONS(instantiate, unsigned, unsigned)                                                       \
    TAVIK_TEST_COMPARISONS(instantiate, size_t, size_t)                                                           \
    TAVIK_TEST_COMPARISONS(instantiate, size_t, unsigned)                                                         \
    TAVIK_TEST_COMPARISONS(instantiate, size_t, int)                                                              \
    TAVIK_TEST_COMPARISONS(instantiate, float, float)                                                             \
    TAVIK_TEST_COMPARISONS(instantiate, double, double)                                                           \
    TAVIK_TEST_PRINTS(instantiate, int)                                                                           \
    TAVIK_TEST_PRINTS(instantiate, unsigned)                                                                      \
    TAVIK_TEST_PRINTS(instantiate, size_t)                                                                        \
    TAVIK_TEST_PRINTS(instantiate, float)                                                                         \
    TAVIK_TEST_PRINTS(instantiate, double)                                                                        \
    TAVIK_TEST_PRINTS(instantiate, bool)                                                                          \
    TAVIK_TEST_PRINTS(instantiate, std::nullptr_t)                                                                \
    TAVIK_TEST_PRINTS(instantiate, const char*)                                                                   \
    TAVIK_TEST_PRINTS(instantiate, std::string)                                                                   \
    TAVIK_TEST_PRINTS(instantiate, std::vector<int>)                                                              \
    TAVIK_TEST_PRINTS(instantiate, std::vector<float>)                                                            \
    TAVIK_TEST_PRINTS(instantiate, std::vector<std::string>)                                                      \
    instantiate(void testing::internal::ContainerPrinter::PrintValue<std::vector<int>, void>(const std::vector<int>&, \
                                                                                              std::ostream*))     \
    instantiate(void testing::internal::ContainerPrinter::PrintValue<std::vector<float>, void>(                   \
        const std::vector<float>&, std::ostream*))                                                                \
    instantiate(void testing::internal::ContainerPrinter::PrintValue<std::vector<std::string>, void>(             \
        const std::vector<std::string>&, std::ostream*))

// the failure messages of EXPECT_EQ/NE/LT/LE/GT/GE between an A and a B
#define TAVIK_TEST_COMPARISONS(instantiate, A, B)                                                                 \
    instantiate(testing::AssertionResult testing::internal::CmpHelperEQFailure<A, B>(const char*, const char*,     \
                                                                                     const A&, const B&))         \
    instantiate(testing::AssertionResult testing::internal::CmpHelperOpFailure<A, B>(                             \
        const char*, const char*, const A&, const B&, const char*))
// The const follows T because substitution is textual: for `const char*` the parameter becomes
// `const char* const&`, while `const T&` would paste into `const const char*&`, a different type.
// For int the entry reads `std::string testing::PrintToString<int>(int const&)`. This macro may
// stand below the list that uses it, since names in a macro body are looked up when the list is
// expanded, but it must be defined before that expansion. T is a single macro argument, so it
// cannot contain a comma outside parentheses: `std::vector<int>` works, `std::map<int, int>` would
// split in two.
#define TAVIK_TEST_PRINTS(instantiate, T) instantiate(std::string testing::PrintToString<T>(T const&))

// declared everywhere but in test_instances.cpp: g++ does not emit an instance that its unit used
// while the instance was still declared extern
#ifndef TAVIK_TEST_INSTANCES_DEFINED_HERE
#define TAVIK_TEST_INSTANCE_EXTERN(...) extern template __VA_ARGS__;
// The macro is passed by name alone and stays unexpanded until the list writes `instantiate(...)`.
// It is variadic because commas inside angle brackets still separate macro arguments: an entry
// with `tavik::NdArray<float, 3>` arrives in two pieces, which __VA_ARGS__ joins again. It also
// supplies the semicolon, so the entries carry none. Each entry must name a distinct instance,
// since a repeated one would be defined twice in test_instances.cpp; `unsigned` and `size_t` can
// both be listed where they are different types, as on 64-bit targets.
TAVIK_TEST_INSTANCES(TAVIK_TEST_INSTANCE_EXTERN)
#undef TAVIK_TEST_INSTANCE_EXTERN
#endif
