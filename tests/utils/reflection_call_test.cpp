/*
 * Runs callables through CallReflection and checks how exceptions thrown inside them end up in an
 * Error. A table of failing calls expects a false return with the message, file and line filled
 * in, and SaveSolverParamsJson shows the pattern built on that return value. The last test covers
 * a successful save and an Error that already holds a failure, which keeps the callable from
 * running.
 */
#include <gtest/gtest.h>
#include <tavik/solver_params.h>
#include <tavik_core/utils/reflection_call.h>
#include <typlex/json.h>
#include <typlex/type_info.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik {
namespace reflection_call_test {

// An interface-style call: the JSON text of `params` goes to `out` only when the whole write
// succeeds.
void SaveSolverParamsJson(const SolverParams& params, std::string& out, Error& error) {
    std::string text;
    if (CallReflection([&] { text = Typlex::detail::SaveToJsonString(&params, *SolverParams::GetTypeInfo(), false); },
                       error))
        out = std::move(text);
}

// Only the end of the path is compared, because the directories before the file name depend on how
// the build names its sources. A null `text` gives false, since building a string_view from null
// is undefined.
bool EndsWith(const char* text, std::string_view suffix) {
    return text != nullptr && std::string_view(text).ends_with(suffix);
}

TEST(ReflectionCall, ExceptionsOfTheReflectionLibraryEndAsTheFirstErrorAndNothingIsCommitted) {
    SolverParams nanTolerance;
    nanTolerance.linearSolver.absTol = std::nanf("");
    // (an infinity is written as "inf", so the pretty writer is given a NaN too)
    SolverParams nanRelTolerance;
    nanRelTolerance.nonLinearSolver.relTol = std::nanf("");
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        // the JSON writer beneath the type infos refuses non-finite numbers
        {"nan field", [&] { Typlex::detail::SaveToJsonString(&nanTolerance, *SolverParams::GetTypeInfo(), false); },
         "json: !finite"},
        {"nan field, pretty",
         [&] { Typlex::detail::SaveToJsonString(&nanRelTolerance, *SolverParams::GetTypeInfo(), true); },
         "json: !finite"},
        // the reflection library's own refusal
        {"unsupported operation", [&] { SolverParams::GetTypeInfo()->ToUInt64(&nanTolerance); },
         "TypeInfo::ToUInt64 not supported for this type"},
        {"unknown exception type", [] { throw 7; },
         "An exception of unknown type was thrown while reading or writing a record."},
    };
    for (const auto& c : cases) {
        Error error;
        // Starts as the opposite of the expected result, so the check below passes only if
        // CallReflection really returned false.
        bool answer = true;
        EXPECT_NO_THROW(answer = CallReflection(c.call, error)) << c.name;
        EXPECT_FALSE(answer) << c.name;
        ASSERT_FALSE(error.IsOK()) << c.name;
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_TRUE(EndsWith(error.file, "reflection_call_test.cpp")) << c.name << ": " << error.file;
        EXPECT_GT(error.line, 0) << c.name;
    }

    // The text put here beforehand shows that a failed save neither clears nor overwrites the
    // output.
    std::string out = "kept";
    Error error;
    EXPECT_NO_THROW(SaveSolverParamsJson(nanTolerance, out, error));
    EXPECT_STREQ(error.message, "json: !finite");
    EXPECT_EQ(out, "kept");
}

TEST(ReflectionCall, SuccessCommitsAndAnEarlierErrorRunsNothing) {
    std::string out;
    Error error;
    SaveSolverParamsJson(SolverParams(), out, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(out.front(), '{');

    Error earlier;
    earlier.SetFirstError("earlier", "a.cpp", 1);
    bool ran = false;
    EXPECT_FALSE(CallReflection([&] { ran = true; }, earlier));
    EXPECT_FALSE(ran);
    // This callable would throw, yet the message, file and line set earlier must all survive: the
    // first error wins.
    EXPECT_FALSE(CallReflection([] { throw std::runtime_error("later"); }, earlier));
    EXPECT_STREQ(earlier.message, "earlier");
    EXPECT_STREQ(earlier.file, "a.cpp");
    EXPECT_EQ(earlier.line, 1);
}

}  // namespace reflection_call_test
}  // namespace tavik
