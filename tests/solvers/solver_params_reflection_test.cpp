/*
 * Pins the reflected form of the solver settings: enum item names and numbers, record fields with
 * their types and order, default values, and the JSON and byte forms. The tests take a TypeInfo
 * from TyplexTypeTraits, or a record, and compare what reflection reports or writes with literals
 * spelled out here. Reads go through helpers that return the log text and, for records, the issue
 * count, so the wording of messages is fixed as well. No test leaves state for another, so they
 * can run in any order. A new enum item, field or default usually has to be entered in several of
 * these literals, the long JSON string among them.
 */
#include <tavik_core/solvers/solver_params_reflection.h>

#include "support/record_checks.h"

#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/primitive_type_info.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace solver_params_reflection_test {

using test::ExpectRoundTripsEqual;
using test::kReportBoth;
using test::kReportMissing;
using test::kReportUnknown;
using test::ReadJsonPrinted;
using test::ToJson;
using Typlex::DeserializeFlags;

// One row of the expected enum table: the reflected info under test beside names and numbers typed
// by hand, so the two sides come from separate sources.
struct EnumCase {
    // Borrowed from the type traits; nothing here deletes it.
    const Typlex::TypeInfo* info;
    const char* fullName;
    const char* shortName;
    // Kept in the order reflection lists the items, because the test compares them index by index.
    std::vector<std::pair<const char*, int32_t>> items;
};

// The numbers are literals rather than casts from the enumerators, so renumbering an enum fails
// the test even though everything still compiles. Putting a new item before "Auto", for example,
// would move it from 13 to 14 and break its row. The same name may carry different numbers in
// different rows: "LU" is 6 as a solver and 5 as a preconditioner.
std::vector<EnumCase> SolverEnums() {
    return {
        {TyplexTypeTraits<LinearSolverType>::GetTypeInfo(), "tavik::LinearSolverType", "LinearSolverType",
         {{"CG", 0}, {"GMRES", 1}, {"CudaCG", 2}, {"CudaGMRES", 3}, {"AugmentedCG", 4}, {"LDLT", 5}, {"LU", 6},
          {"AsyncCG", 7}, {"ParallelCG", 8}, {"MINRES", 9}, {"ExperimentalCudaSparseCholesky", 10},
          {"ExperimentalCudaSparseLDLT", 11}, {"ExperimentalCudaSparseLU", 12}, {"Auto", 13}}},
        {TyplexTypeTraits<PreconditionerType>::GetTypeInfo(), "tavik::PreconditionerType", "PreconditionerType",
         {{"None", 0}, {"Jacobi", 1}, {"BlockJacobi", 2}, {"SSOR", 3}, {"BlockSSOR", 4}, {"LU", 5}, {"AMG", 6},
          {"SymInverse", 7}, {"LDLT", 8}, {"ILU0", 9}, {"IC0", 10}, {"PerActor", 11}, {"ColoredSSOR", 12}}},
        {TyplexTypeTraits<LinearSolverConvergenceNorm>::GetTypeInfo(), "tavik::LinearSolverConvergenceNorm",
         "LinearSolverConvergenceNorm",
         {{"ResidualL2", 0}, {"PreconditionedResidualL2", 1}, {"ResidualPreconditionerInduced", 2}}},
        {TyplexTypeTraits<LinearToleranceStrategy>::GetTypeInfo(), "tavik::LinearToleranceStrategy",
         "LinearToleranceStrategy",
         {{"Constant", 0}, {"EisenstatWalker1", 1}, {"EisenstatWalker2", 2}, {"EisenstatWalker3", 3}}},
        {TyplexTypeTraits<NonLinearSolverType>::GetTypeInfo(), "tavik::NonLinearSolverType", "NonLinearSolverType",
         {{"Newton", 0}, {"BFGS", 1}, {"SR1", 2}}},
        {TyplexTypeTraits<NonLinearSolverConvergenceMode>::GetTypeInfo(), "tavik::NonLinearSolverConvergenceMode",
         "NonLinearSolverConvergenceMode", {{"Global", 0}, {"PerActorWeighted", 1}}},
        {TyplexTypeTraits<PsdProjectionMode>::GetTypeInfo(), "tavik::PsdProjectionMode", "PsdProjectionMode",
         {{"Never", 0}, {"Always", 1}, {"IfFailRetry", 2}, {"IfFailAlways", 3}}},
        {TyplexTypeTraits<LineSearchType>::GetTypeInfo(), "tavik::LineSearchType", "LineSearchType",
         {{"None", 0}, {"Simple", 1}, {"Armijo", 2}, {"WolfeWeak", 3}, {"WolfeStrong", 4}, {"ResidualNorm", 5},
          {"ArmijoOrResidualNorm", 6}}},
        {TyplexTypeTraits<VerbosityLevel>::GetTypeInfo(), "tavik::VerbosityLevel", "VerbosityLevel",
         {{"Silent", 0}, {"Error", 1}, {"Warning", 2}, {"Verbose", 3}}},
        {TyplexTypeTraits<IntegrationMethod>::GetTypeInfo(), "tavik::IntegrationMethod", "IntegrationMethod",
         {{"BackwardEuler", 0}, {"BDF2", 1}, {"BDF3", 2}, {"DIRK22", 3}, {"DIRK23", 4}, {"DIRK33", 5},
          {"SymplecticDIRK12", 6}, {"SymplecticDIRK22", 7}}},
        {TyplexTypeTraits<CoulombFrictionModel>::GetTypeInfo(), "tavik::CoulombFrictionModel", "CoulombFrictionModel",
         {{"C1Regularized", 0}, {"CinfRegularized", 1}}},
    };
}

TEST(SolverEnumReflection, NamesItemsAndValuesFollowTheTables) {
    for (const EnumCase& c : SolverEnums()) {
        SCOPED_TRACE(c.fullName);
        // Must come before the cast below, which is valid only for an enum info. As a fatal check
        // it leaves the whole test, so the enums after a failing one are not visited.
        ASSERT_EQ(c.info->coreType, Typlex::CT_enum);
        const auto& info = static_cast<const Typlex::EnumTypeInfo&>(*c.info);
        EXPECT_STREQ(info.nameWithNamespace, c.fullName);
        EXPECT_STREQ(info.name, c.shortName);
        // The id is tied to the name with its namespace, so renaming an enum or moving it to
        // another namespace changes its id too.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(c.fullName));
        EXPECT_EQ(info.innerType, Typlex::GetPrimitiveInfo(Typlex::CT_int32));
        // ReadItem and the New check below treat an enum as a plain int32_t, which holds only
        // while the storage is four bytes of that type.
        EXPECT_EQ(info.sizeInBytes, 4u);
        EXPECT_TRUE(info.attributes.empty());
        // Fatal because the loop below indexes the reflected items with the size of the expected
        // list; a shorter reflected list would be read past its end.
        ASSERT_EQ(info.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_STREQ(info.items[i].name, c.items[i].first);
            // Reflection keeps item values as uint64_t, so the signed expectation is widened
            // through int64_t first. A negative item would be sign-extended, -1 becoming 2^64 - 1;
            // the items in the table start at 0 and keep their value.
            EXPECT_EQ(info.items[i].value, uint64_t(int64_t(c.items[i].second)));
            // no earlier names: every item is read by its own name only
            EXPECT_TRUE(info.items[i].attributes.empty()) << c.items[i].first;
        }
        // A new enum object holds 0, which is the first item of each table row (CG, None, Newton
        // and so on). This is the default of the bare type and can differ from the default of a
        // record field: LinearSolverParams starts with Auto, which is 13.
        int32_t* made = static_cast<int32_t*>(info.New());
        EXPECT_EQ(*made, 0);
        // The object came from the info's New, so it goes back through the same info's Delete
        // instead of a plain delete.
        info.Delete(made);
    }
}

// the counts kept beside the enums, which validation and the method tables are sized by
TEST(SolverEnumReflection, CountsBesideTheEnumsNumberTheirItems) {
    // Each row sets the reflected item list against the constant kept by hand, so adding an
    // enumerator without raising its constant fails here. LinearSolverType, for instance, runs
    // from CG = 0 to Auto = 13, so its constant has to be 14.
    const struct {
        const Typlex::TypeInfo* info;
        int count;
    } cases[] = {
        {TyplexTypeTraits<LinearSolverType>::GetTypeInfo(), kLinearSolverTypeCount},
        {TyplexTypeTraits<PreconditionerType>::GetTypeInfo(), kPreconditionerTypeCount},
        {TyplexTypeTraits<LinearSolverConvergenceNorm>::GetTypeInfo(), kLinearSolverConvergenceNormCount},
        {TyplexTypeTraits<LinearToleranceStrategy>::GetTypeInfo(), kLinearToleranceStrategyCount},
        {TyplexTypeTraits<NonLinearSolverType>::GetTypeInfo(), kNonLinearSolverTypeCount},
        {TyplexTypeTraits<NonLinearSolverConvergenceMode>::GetTypeInfo(), kNonLinearSolverConvergenceModeCount},
        {TyplexTypeTraits<PsdProjectionMode>::GetTypeInfo(), kPsdProjectionModeCount},
        {TyplexTypeTraits<LineSearchType>::GetTypeInfo(), kLineSearchTypeCount},
        {TyplexTypeTraits<IntegrationMethod>::GetTypeInfo(), kIntegrationMethodCount},
    };
    for (const auto& c : cases) {
        // The core type is not checked again before this cast; the table test above checks it for
        // these same enums.
        const auto& info = static_cast<const Typlex::EnumTypeInfo&>(*c.info);
        SCOPED_TRACE(info.name);
        // Stops before the loop when the sizes differ, since the loop runs up to the constant and
        // would otherwise index beyond the reflected items.
        ASSERT_EQ(info.items.size(), size_t(c.count));
        // items 0 to count - 1 without gaps, so that a value is valid exactly when below the count
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(info.items[size_t(i)].value, uint64_t(i));
    }
}

// reads the JSON string `name` into an enum of `info` that holds `start`; returns the value
int32_t ReadItem(const Typlex::EnumTypeInfo& info, const std::string& name, int32_t start, std::string& printed) {
    // Working on the raw int32_t lets one function serve every enum without a template. The value
    // stays at `start` when the name is not found, so a caller should pick a start that differs
    // from the number it expects.
    int32_t value = start;
    int issues = 0;
    // The quotes are added without any escaping, so `name` must not contain a quote or a
    // backslash. The load runs inside the capture, which sets `value` and yields the log text in
    // one go.
    printed = tavik::test::CaptureLog(
        [&] { Typlex::detail::LoadFromJsonString(&value, info, "\"" + name + "\"", kReportBoth, issues); });
    return value;
}

// Uses names that several enums share under different numbers, so a lookup in the wrong list gives
// a wrong value instead of passing by luck: "LDLT" must give 5 for the solver and 8 for the
// preconditioner. The lower-case rows show that letter case is ignored when a name is read.
TEST(SolverEnumReflection, EachEnumResolvesNamesInItsOwnItemList) {
    const auto& solver = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<LinearSolverType>::GetTypeInfo());
    const auto& precond = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<PreconditionerType>::GetTypeInfo());
    const auto& search = static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<LineSearchType>::GetTypeInfo());
    const struct {
        const Typlex::EnumTypeInfo* info;
        const char* name;
        int32_t value;
    } cases[] = {
        {&solver, "LU", 6},   {&precond, "LU", 5},   {&solver, "LDLT", 5}, {&precond, "LDLT", 8},
        {&precond, "None", 0}, {&search, "None", 0}, {&solver, "ldlt", 5}, {&precond, "ldlt", 8},
    };
    for (const auto& c : cases) {
        std::string printed;
        // The start value 3 is not the expected result of any row, so a read that changed nothing
        // cannot pass.
        EXPECT_EQ(ReadItem(*c.info, c.name, 3, printed), c.value) << c.info->name << " " << c.name;
        EXPECT_EQ(printed, "");
    }

    std::string printed;
    // "AMG" is item 6 of PreconditionerType but no item of LineSearchType. Getting 3 back shows
    // that the other enum's list was not consulted and that the value held before the read
    // survived.
    EXPECT_EQ(ReadItem(search, "AMG", 3, printed), 3);
    // The "default" in this message is the value the target already held, here 3, and not item 0.
    EXPECT_EQ(printed, "[Typlex] Enum value 'AMG' not found, using default\n");
}

// A value without an item is written as its number, which no reader takes back: the byte reader
// refuses it as well.
TEST(SolverEnumReflection, ValuesWithoutAnItemAreWrittenAsNumbersAndRefused) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<LinearSolverType>::GetTypeInfo();
    // Takes any int32_t as if it were the enum, which is how a number without an enumerator
    // reaches the writer.
    auto write = [&](int32_t value) { return Typlex::detail::SaveToJsonString(&value, info, false); };
    // 13 is the last item and is written as a quoted name; 14, one past it, comes out as a bare
    // number.
    EXPECT_EQ(write(13), "\"Auto\"");
    EXPECT_EQ(write(14), "14");

    LinearSolverType back = LinearSolverType::CG;
    const test::ReadResult read = ReadJsonPrinted(back, "14", kReportBoth);
    // The refusal counts as one issue, and the text names the enum both as the type being read and
    // as the item list searched.
    EXPECT_EQ(read.issues, 1);
    EXPECT_EQ(read.printed, "[Typlex] Failure while deserializing type 'tavik::LinearSolverType': Number 14 names no "
                            "item of tavik::LinearSolverType\n");
    // A refused read leaves the target as it was, so 14 never ends up in the enum.
    EXPECT_EQ(back, LinearSolverType::CG);
}

// The field lists follow declaration order, which differs from the JSON text further down, where
// keys are sorted by name. Reordering members therefore breaks this test while the JSON stays the
// same.
TEST(SolverParamsReflection, RecordsDeclareTheirFieldsInOrder) {
    using test::ExpectStructInfo;
    // ExpectStructInfo returns the struct's info, so the copy flag can be checked in the same
    // expression. SolverParams holds the other records by value, so it can be copied as raw memory
    // only while each of them can; the byte size check at the end of the round-trip test builds on
    // this.
    EXPECT_TRUE(ExpectStructInfo<SolverParams>("tavik::SolverParams",
                                               {{"nonLinearSolver", "tavik::NonLinearSolverParams"},
                                                {"linearSolver", "tavik::LinearSolverParams"},
                                                {"integrationMethod", "tavik::IntegrationMethod"},
                                                {"experimentalEval", "tavik::ExperimentalEvalParams"}})
                    .isMemCopySafe);
    // maxElapsedTimeSeconds is the only double in these records; the other real-valued fields are
    // floats. The round-trip test uses a value that would show a narrowing.
    EXPECT_TRUE(ExpectStructInfo<NonLinearSolverParams>(
                    "tavik::NonLinearSolverParams",
                    {{"solverType", "tavik::NonLinearSolverType"},
                     {"dResidualAssemblyPeriod", "int32"},
                     {"maxIter", "int32"},
                     {"maxElapsedTimeSeconds", "double"},
                     {"convergenceMode", "tavik::NonLinearSolverConvergenceMode"},
                     {"absTol", "float"},
                     {"relTol", "float"},
                     {"relStepTol", "float"},
                     {"stopIfNoImprovement", "bool"},
                     {"psdProjMode", "tavik::PsdProjectionMode"},
                     {"gradientDescentFallback", "bool"},
                     {"explosionControl", "bool"},
                     {"absDivTol", "float"},
                     {"relDivTol", "float"},
                     {"lineSearchMaxIter", "int32"},
                     {"lineSearchAlpha", "float"},
                     {"lineSearchWolfe1", "float"},
                     {"lineSearchWolfe2", "float"},
                     {"lineSearchMaxRelIncrease", "float"},
                     {"lineSearchType", "tavik::LineSearchType"},
                     {"linearToleranceStrategy", "tavik::LinearToleranceStrategy"},
                     {"verbosity", "tavik::VerbosityLevel"}})
                    .isMemCopySafe);
    // solverType and several other names also occur in NonLinearSolverParams, but solverType has a
    // different enum there, so the type column is what tells the two apart.
    EXPECT_TRUE(ExpectStructInfo<LinearSolverParams>("tavik::LinearSolverParams",
                                                     {{"solverType", "tavik::LinearSolverType"},
                                                      {"preconditionerType", "tavik::PreconditionerType"},
                                                      {"normType", "tavik::LinearSolverConvergenceNorm"},
                                                      {"absTol", "float"},
                                                      {"relTol", "float"},
                                                      {"relDivTol", "float"},
                                                      {"maxIter", "int32"},
                                                      {"restartSize", "int32"},
                                                      {"abortIfNotSpd", "bool"},
                                                      {"verbosity", "tavik::VerbosityLevel"}})
                    .isMemCopySafe);
    // fittedSaturationHessian is a record nested one level deeper, so it appears as a single field
    // of its own type and its flags are checked separately below.
    EXPECT_TRUE(ExpectStructInfo<ExperimentalEvalParams>("tavik::ExperimentalEvalParams",
                                                         {{"explicitNormals", "bool"},
                                                          {"fadeFriction", "bool"},
                                                          {"implicitNormalForceForDissipation", "bool"},
                                                          {"fittedSaturationHessian", "tavik::SaturationHessianParams"},
                                                          {"frictionModel", "tavik::CoulombFrictionModel"},
                                                          {"consistencyResNorm", "bool"},
                                                          {"consistencyResNormStep", "float"}})
                    .isMemCopySafe);
    EXPECT_TRUE(ExpectStructInfo<SaturationHessianParams>(
                    "tavik::SaturationHessianParams",
                    {{"contactFriction", "bool"}, {"jointFriction", "bool"}, {"constraintSaturation", "bool"}})
                    .isMemCopySafe);
}

// These checks compare exactly, without a tolerance, so changing a default in the records means
// changing it here and in the default JSON string.
TEST(SolverParamsReflection, DefaultsMatchTheDocumentedValues) {
    const SolverParams p;
    const NonLinearSolverParams& n = p.nonLinearSolver;
    EXPECT_EQ(n.solverType, NonLinearSolverType::Newton);
    EXPECT_EQ(n.dResidualAssemblyPeriod, 1);
    EXPECT_EQ(n.maxIter, 4);
    EXPECT_EQ(n.maxElapsedTimeSeconds, 0.0);
    EXPECT_EQ(n.convergenceMode, NonLinearSolverConvergenceMode::PerActorWeighted);
    // The f suffix matters in an exact comparison: 0.001f widens to 0.0010000000474974513, which
    // is not equal to the double 0.001.
    EXPECT_EQ(n.absTol, 0.001f);
    EXPECT_EQ(n.relTol, 0.000001f);
    // ten times the float epsilon 2^-23, exact in single precision
    EXPECT_EQ(n.relStepTol, 1.1920928955078125e-6f);
    EXPECT_FALSE(n.stopIfNoImprovement);
    EXPECT_EQ(n.psdProjMode, PsdProjectionMode::Always);
    EXPECT_FALSE(n.gradientDescentFallback);
    EXPECT_TRUE(n.explosionControl);
    EXPECT_EQ(n.absDivTol, 1e9f);
    EXPECT_EQ(n.relDivTol, 1e4f);
    EXPECT_EQ(n.lineSearchMaxIter, 4);
    EXPECT_EQ(n.lineSearchAlpha, 0.5f);
    EXPECT_EQ(n.lineSearchWolfe1, 0.0001f);
    EXPECT_EQ(n.lineSearchWolfe2, 0.9f);
    EXPECT_EQ(n.lineSearchMaxRelIncrease, 0.0f);
    EXPECT_EQ(n.lineSearchType, LineSearchType::ResidualNorm);
    EXPECT_EQ(n.linearToleranceStrategy, LinearToleranceStrategy::EisenstatWalker2);
    EXPECT_EQ(n.verbosity, VerbosityLevel::Warning);

    const LinearSolverParams& l = p.linearSolver;
    // Auto is item 13 and PerActor, on the next line, is item 11, so a zero-filled record is not a
    // default record. Creation through reflection has to apply the member defaults, which the
    // checks at the end of this test cover.
    EXPECT_EQ(l.solverType, LinearSolverType::Auto);
    EXPECT_EQ(l.preconditionerType, PreconditionerType::PerActor);
    EXPECT_EQ(l.normType, LinearSolverConvergenceNorm::PreconditionedResidualL2);
    EXPECT_EQ(l.absTol, 1e-9f);
    EXPECT_EQ(l.relTol, 1e-5f);
    EXPECT_EQ(l.relDivTol, 1e10f);
    EXPECT_EQ(l.maxIter, -1);
    EXPECT_EQ(l.restartSize, 1000);
    EXPECT_FALSE(l.abortIfNotSpd);
    EXPECT_EQ(l.verbosity, VerbosityLevel::Warning);

    EXPECT_EQ(p.integrationMethod, IntegrationMethod::BackwardEuler);

    const ExperimentalEvalParams& e = p.experimentalEval;
    EXPECT_FALSE(e.explicitNormals);
    EXPECT_TRUE(e.fadeFriction);
    EXPECT_FALSE(e.implicitNormalForceForDissipation);
    EXPECT_TRUE(e.fittedSaturationHessian.contactFriction);
    EXPECT_FALSE(e.fittedSaturationHessian.jointFriction);
    EXPECT_TRUE(e.fittedSaturationHessian.constraintSaturation);
    EXPECT_EQ(e.frictionModel, CoulombFrictionModel::C1Regularized);
    EXPECT_FALSE(e.consistencyResNorm);
    EXPECT_EQ(e.consistencyResNormStep, 0.0001f);

    // Each record type has its own New, so the nested ones are checked on their own and not only
    // as parts of SolverParams.
    test::ExpectNewIsDefault<SolverParams>();
    test::ExpectNewIsDefault<NonLinearSolverParams>();
    test::ExpectNewIsDefault<LinearSolverParams>();
    test::ExpectNewIsDefault<ExperimentalEvalParams>();
    test::ExpectNewIsDefault<SaturationHessianParams>();
}

// Keys come out sorted by name at every level, and enum values as item names. Renumbering an item
// would leave this text alone, while renaming a default item or adding a field changes it.
TEST(SolverParamsReflection, DefaultJsonNamesEveryItemAndWritesFloatsWidened) {
    // Floats are widened to double and written with up to 17 significant digits, so 0.9f reads
    // 0.89999997615814209. Whole values get no fraction or exponent: 1e10f is exact as a float and
    // appears as 10000000000.
    EXPECT_EQ(ToJson(SolverParams()),
              "{\"experimentalEval\":{\"consistencyResNorm\":false,\"consistencyResNormStep\":9.9999997473787516e-05,"
              "\"explicitNormals\":false,\"fadeFriction\":true,\"fittedSaturationHessian\":{\"constraintSaturation\":"
              "true,\"contactFriction\":true,\"jointFriction\":false},\"frictionModel\":\"C1Regularized\","
              "\"implicitNormalForceForDissipation\":false},\"integrationMethod\":\"BackwardEuler\",\"linearSolver\":{"
              "\"abortIfNotSpd\":false,\"absTol\":9.9999997171806854e-10,\"maxIter\":-1,\"normType\":"
              "\"PreconditionedResidualL2\",\"preconditionerType\":\"PerActor\",\"relDivTol\":10000000000,\"relTol\":"
              "9.9999997473787516e-06,\"restartSize\":1000,\"solverType\":\"Auto\",\"verbosity\":\"Warning\"},"
              "\"nonLinearSolver\":{\"absDivTol\":1000000000,\"absTol\":0.0010000000474974513,\"convergenceMode\":"
              "\"PerActorWeighted\",\"dResidualAssemblyPeriod\":1,\"explosionControl\":true,\"gradientDescentFallback\":"
              "false,\"lineSearchAlpha\":0.5,\"lineSearchMaxIter\":4,\"lineSearchMaxRelIncrease\":0,\"lineSearchType\":"
              "\"ResidualNorm\",\"lineSearchWolfe1\":9.9999997473787516e-05,\"lineSearchWolfe2\":0.89999997615814209,"
              "\"linearToleranceStrategy\":\"EisenstatWalker2\",\"maxElapsedTimeSeconds\":0,\"maxIter\":4,"
              "\"psdProjMode\":\"Always\",\"relDivTol\":10000,\"relStepTol\":1.1920928955078125e-06,\"relTol\":"
              "9.9999999747524271e-07,\"solverType\":\"Newton\",\"stopIfNoImprovement\":false,\"verbosity\":"
              "\"Warning\"}}");
}

TEST(SolverParamsReflection, EveryRecordRoundTripsThroughJsonAndBytes) {
    // Two of the three flags are flipped from their defaults; constraintSaturation stays true.
    // This record is also placed inside `eval` below, so it is tested alone and nested.
    SaturationHessianParams saturation;
    saturation.jointFriction = true;
    saturation.contactFriction = false;

    ExperimentalEvalParams eval;
    eval.explicitNormals = true;
    eval.fadeFriction = false;
    eval.implicitNormalForceForDissipation = true;
    eval.fittedSaturationHessian = saturation;
    eval.frictionModel = CoulombFrictionModel::CinfRegularized;
    eval.consistencyResNorm = true;
    eval.consistencyResNormStep = 0.25f;

    // Every field of this record is given a value other than its default, so one that is skipped
    // in writing or reading comes back as the default and the comparison fails.
    LinearSolverParams linear;
    linear.solverType = LinearSolverType::MINRES;
    linear.preconditionerType = PreconditionerType::ColoredSSOR;
    linear.normType = LinearSolverConvergenceNorm::ResidualPreconditionerInduced;
    // 3e-7 has no exact float form. It still survives the JSON text because 17 significant digits
    // are enough to restore the widened double, and with it the float.
    linear.absTol = 3e-7f;
    linear.relTol = 0.125f;
    linear.relDivTol = 5e3f;
    linear.maxIter = 77;
    linear.restartSize = 30;
    linear.abortIfNotSpd = true;
    linear.verbosity = VerbosityLevel::Verbose;

    // As with `linear`, no field keeps its default. Several enums take their last item, such as
    // SR1 and IfFailAlways, so a reader whose range ends one item early would fail here.
    NonLinearSolverParams nonLinear;
    nonLinear.solverType = NonLinearSolverType::SR1;
    nonLinear.dResidualAssemblyPeriod = 3;
    nonLinear.maxIter = 12;
    nonLinear.maxElapsedTimeSeconds = 0.1;  // not a float: the double keeps every digit
    nonLinear.convergenceMode = NonLinearSolverConvergenceMode::Global;
    nonLinear.absTol = 1.5e-4f;
    nonLinear.relTol = 2e-3f;
    nonLinear.relStepTol = 1e-8f;
    nonLinear.stopIfNoImprovement = true;
    nonLinear.psdProjMode = PsdProjectionMode::IfFailAlways;
    nonLinear.gradientDescentFallback = true;
    nonLinear.explosionControl = false;
    nonLinear.absDivTol = 7e7f;
    nonLinear.relDivTol = 123.5f;
    nonLinear.lineSearchMaxIter = 9;
    nonLinear.lineSearchAlpha = 0.3f;
    nonLinear.lineSearchWolfe1 = 1e-3f;
    nonLinear.lineSearchWolfe2 = 0.7f;
    nonLinear.lineSearchMaxRelIncrease = -0.5f;
    nonLinear.lineSearchType = LineSearchType::ArmijoOrResidualNorm;
    nonLinear.linearToleranceStrategy = LinearToleranceStrategy::EisenstatWalker3;
    nonLinear.verbosity = VerbosityLevel::Silent;

    // Aggregate initialisation goes by position, so this list must follow the member order:
    // nonlinear settings, linear settings, integration method, evaluation settings.
    SolverParams all{nonLinear, linear, IntegrationMethod::SymplecticDIRK22, eval};

    ExpectRoundTripsEqual(saturation);
    ExpectRoundTripsEqual(eval);
    ExpectRoundTripsEqual(linear);
    ExpectRoundTripsEqual(nonLinear);
    ExpectRoundTripsEqual(all);
    // The empty braces give the nested records their defaults, leaving the integration method as
    // the only field that differs from a default SolverParams.
    ExpectRoundTripsEqual(SolverParams{{}, {}, IntegrationMethod::DIRK33, {}});
    ExpectRoundTripsEqual(std::optional<SolverParams>(all));
    // An engaged optional holding only default values must come back engaged; it is not the same
    // as an empty one.
    ExpectRoundTripsEqual(std::optional<SolverParams>(SolverParams()));

    // memcpy-safe: one raw block of the record's size
    EXPECT_EQ(test::ToBytes(all).size(), sizeof(SolverParams));
}

TEST(SolverParamsReflection, OptionalSettingsEngageWithDefaultsAndEmptyFromNull) {
    const Typlex::TypeInfo* info = TyplexTypeTraits<std::optional<SolverParams>>::GetTypeInfo();
    EXPECT_EQ(info->coreType, Typlex::CT_optional);
    EXPECT_STREQ(info->nameWithNamespace, "std::optional<tavik::SolverParams>");
    // The id of the optional comes from its composed name, so it changes when the name of the
    // contained record does.
    EXPECT_EQ(info->typeId, Typlex::ComputeTypeId("std::optional<tavik::SolverParams>"));

    // New gives an empty optional, not one that holds a default record.
    auto* made = static_cast<std::optional<SolverParams>*>(info->New());
    EXPECT_FALSE(made->has_value());
    info->Delete(made);

    std::optional<SolverParams> settings;
    // Reading an object into an empty optional first engages it with a default record and then
    // applies the keys present. Only unknown keys are reported here; asking for absent ones too
    // would add messages for the three records the text leaves out.
    test::ReadResult read = ReadJsonPrinted(settings, R"({"integrationMethod":"BDF2"})", kReportUnknown);
    EXPECT_EQ(read.issues, 0);
    EXPECT_EQ(read.printed, "");
    // Fatal because the comparison below dereferences the optional.
    ASSERT_TRUE(settings.has_value());
    SolverParams expected;
    expected.integrationMethod = IntegrationMethod::BDF2;
    // Compares the whole record, so a field that did not start from its default is noticed as well
    // as a wrong integration method.
    EXPECT_TRUE(*settings == expected);

    // The optional still holds the BDF2 settings at this point, so null has to clear it and not
    // merely leave it alone. Null is a full value for an optional: it raises no issue even with
    // both reports on.
    read = ReadJsonPrinted(settings, "null", kReportBoth);
    EXPECT_EQ(read.issues, 0);
    EXPECT_FALSE(settings.has_value());
    EXPECT_EQ(ToJson(settings), "null");
}

TEST(SolverParamsReflection, MissingAndUnknownFieldsAreReportedAsTheFlagsAsk) {
    // The lines follow declaration order, and integrationMethod is not among them because the text
    // supplies it. A record that is absent as a whole gives one line, not one for each field
    // inside it.
    const std::string missingTop =
        "[Typlex] Missing json field 'nonLinearSolver' in tavik::SolverParams object\n"
        "[Typlex] Missing json field 'linearSolver' in tavik::SolverParams object\n"
        "[Typlex] Missing json field 'experimentalEval' in tavik::SolverParams object\n";
    const std::string unknownTop =
        "[Typlex] JSON data for object [tavik::SolverParams] contains unknown field name [integrationMehtod]. It may "
        "be a typo or it may be a field that was removed from the code. Please correct the JSON file or resave it. "
        "When resaved, any unsupported fields will be lost.\n";
    // The first key is misspelled on purpose and the second is the correct spelling, so the
    // unknown key is reported while the real field still gets its value.
    const char* text = R"({"integrationMehtod":"BDF3","integrationMethod":"DIRK22"})";
    // The two flags act independently: three absent fields, one unknown key, and four issues when
    // both are on. In the combined text the messages about absent fields come before the one about
    // the unknown key.
    const struct {
        DeserializeFlags flags;
        std::string printed;
        int issues;
    } cases[] = {
        {DeserializeFlags::None, "", 0},
        {kReportMissing, missingTop, 3},
        {kReportUnknown, unknownTop, 1},
        {kReportBoth, missingTop + unknownTop, 4},
    };
    for (const auto& c : cases) {
        // A fresh record for each row, so nothing read under one flag setting carries over to the
        // next.
        SolverParams value;
        // 5 differs from the default of -1, so a reader that reset the absent linearSolver record
        // to its defaults would be caught below.
        value.linearSolver.maxIter = 5;
        const test::ReadResult read = ReadJsonPrinted(value, text, c.flags);
        EXPECT_EQ(read.printed, c.printed);
        EXPECT_EQ(read.issues, c.issues);
        // fields absent from the JSON keep their values
        EXPECT_EQ(value.integrationMethod, IntegrationMethod::DIRK22);
        EXPECT_EQ(value.linearSolver.maxIter, 5);
    }

    // nested records report their own keys under their own names
    LinearSolverParams linear;
    // The text names all ten fields of the record, so with both reports on only "tolerance" is
    // left to complain about. It also feeds whole numbers such as 2 to float fields and the
    // lower-case "lu" to an enum.
    const test::ReadResult read =
        ReadJsonPrinted(linear, R"({"abortIfNotSpd":true,"absTol":0.5,"maxIter":3,"normType":"ResidualL2",)"
                         R"("preconditionerType":"None","relDivTol":2,"relTol":0.25,"restartSize":8,)"
                         R"("solverType":"lu","verbosity":"Error","tolerance":1})",
                 kReportBoth);
    // The message carries the name of the record being read, here LinearSolverParams, and not that
    // of SolverParams, which normally contains it.
    EXPECT_EQ(read.printed,
              "[Typlex] JSON data for object [tavik::LinearSolverParams] contains unknown field name [tolerance]. It "
              "may be a typo or it may be a field that was removed from the code. Please correct the JSON file or "
              "resave it. When resaved, any unsupported fields will be lost.\n");
    EXPECT_EQ(read.issues, 1);
    // The unknown key does not abort the read; the known fields are still applied, and "lu"
    // resolves to LU.
    EXPECT_EQ(linear.solverType, LinearSolverType::LU);
    EXPECT_EQ(linear.absTol, 0.5f);
}

}  // namespace solver_params_reflection_test
}  // namespace tavik
