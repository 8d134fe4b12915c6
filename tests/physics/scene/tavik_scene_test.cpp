/*
 * Exercises one scene through its public calls and checks the outcome both through its getters and
 * in the entity registry behind them. The tests cover the defaults, actor counting, solver
 * settings, gravity, contact switches and step callbacks. Refused input is observed through an
 * Error argument, a captured log line or a captured assert report, and the refusal tests mostly
 * also check that the stored state is unchanged. Captures are set up before the calls they watch.
 * Many tests build on state left by their own earlier calls, so the order of statements inside a
 * test matters.
 */
#include <world/tavik_common_components.h>
#include <contact/tavik_contact_filter.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_scene_components.h>

#include <tavik/debug_draw.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>

#include <tavik_core/integration/integration_bundle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace tavik_scene_test {

// Gives the tests direct registry access and hand-built actor handles, so contact switches can be
// tested on bare entities without creating real actors.
class SceneTest : public test::SceneFixture {
protected:

    // The cast is unchecked and holds only while the fixture's context really is a ContextImpl. It
    // is needed to construct a SceneImpl directly with a chosen id.
    ContextImpl& ContextImplRef() { return *static_cast<ContextImpl*>(context); }
    entt::registry& Registry() { return scene->GetRegistry(); }
    // A handle of this scene for an entity made directly in its registry.
    ActorHandle NewActorHandle() { return HandleOf(Registry().create()); }
    // Puts the scene handle in the upper 32 bits and the whole entity value, version bits
    // included, in the lower 32. Scene 1 with entity 1 gives 0x100000001. Because the version is
    // part of it, a recycled entity index yields a different handle.
    ActorHandle HandleOf(entt::entity e) const {
        return ActorHandle{{(scene->GetHandle().value << 32) | entt::to_integral(e)}};
    }
};

// A scene stepped on another thread takes its debug draw along: that thread may switch and collect
// it, which the creating thread now may not (a warning, and nothing collected).
TEST_F(SceneTest, TheSteppingThreadOwnsTheDebugDraw) {
    // The capture has to exist before the thread starts, or a warning raised over there would go
    // unnoticed by the emptiness check below.
    test::LogCapture log;
    std::thread([&] {
        // Stepping comes first because it is the step that passes the debug draw to this thread.
        // The draw calls below would otherwise come from a thread that does not own it.
        scene->Step(0.01);
        DebugDraw& draw = *scene->GetDebugDraw();
        draw.SetEnabled(true);
        draw.SetSystemEnabled(draw.FindSystem("Actor Root Transform"), true);
        (void)draw.Collect();
    }).join();
    // Checked before IsEnabled is called, since that call adds a warning of its own from this
    // thread. The join above guarantees that the other thread has finished.
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
    // The draw was switched on by the stepping thread, so false here is the answer to an ignored
    // call and not the real state.
    EXPECT_FALSE(scene->GetDebugDraw()->IsEnabled());
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"DebugDraw::IsEnabled called on another thread than its scene's (the one that "
                                       "last stepped the scene, or created it before its first step). The call is "
                                       "ignored.\n"});
}

TEST_F(SceneTest, ANewSceneHasTheDefaults) {
    EXPECT_EQ(scene->GetGravity(), (NdArray<float, 3>{0, -9.8f, 0}));
    // The last time step reads 0.01 although no step has run, while the total time is still zero.
    EXPECT_EQ(scene->GetLastTimeStep(), 0.01);
    EXPECT_EQ(scene->GetTotalSimulationTime(), 0.0);
    EXPECT_EQ(scene->GetSolverParams(), SolverParams{});
    EXPECT_EQ(scene->GetNumActors(), 0);
    EXPECT_EQ(scene->GetDebugStats(), 0.0f);
    const SolverStats solver = scene->GetSolverStats();
    EXPECT_EQ(solver.maxNewtonIterations, 0);
    EXPECT_EQ(solver.residualNorm, 0.0);
    EXPECT_EQ(solver.maxLineSearchIterations, 0);
    EXPECT_EQ(solver.convergenceStatus, ConvergenceStatus::None);
    const PerformanceStats performance = scene->GetPerformanceStats();
    EXPECT_EQ(performance.stepSeconds, 0.0);
    EXPECT_EQ(performance.simulationSeconds, 0.0);
    EXPECT_EQ(performance.preStepCallbackSeconds, 0.0);
    EXPECT_EQ(performance.postStepSeconds, 0.0);
    EXPECT_EQ(performance.recordingSeconds, 0.0);
}

TEST_F(SceneTest, TheActorCountFollowsTaggedEntitiesByEveryPath) {
    test::AssertCapture capture;
    entt::registry& registry = Registry();
    // A second scene shows that the count belongs to one scene: tagging three entities here must
    // leave the other at 0.
    Scene* other = context->CreateScene("other");
    const entt::entity a = registry.create();
    const entt::entity b = registry.create();
    const entt::entity c = registry.create();
    registry.create();  // an entity without the tag is no actor
    for (entt::entity e : {a, b, c}) registry.emplace<TagCountedActor>(e);
    EXPECT_EQ(scene->GetNumActors(), 3);
    EXPECT_EQ(other->GetNumActors(), 0);

    // Destroying an entity also removes its tag, which takes the count from 3 to 2.
    registry.destroy(a);
    EXPECT_EQ(scene->GetNumActors(), 2);
    // Here only the tag goes and the entity stays alive, and the count must still drop, from 2 to
    // 1.
    registry.remove<TagCountedActor>(b);
    EXPECT_EQ(scene->GetNumActors(), 1);
    // a creation that fails after tagging removes its entity again: no net change
    const entt::entity failed = registry.create();
    registry.emplace<TagCountedActor>(failed);
    registry.destroy(failed);
    EXPECT_EQ(scene->GetNumActors(), 1);

    // a scene that ends with actors uncounts them without a failed check
    context->DestroyScene(scene);
    // The fixture's pointer dangles once its scene is destroyed, so it is replaced at once. The
    // registry reference taken above belongs to the old scene and must not be used from here on.
    // Entity c was still tagged when that scene ended.
    scene = static_cast<SceneImpl*>(context->CreateScene("scene"));
    EXPECT_EQ(scene->GetNumActors(), 0);
    EXPECT_TRUE(capture.Reports().empty());
}

TEST_F(SceneTest, TheRegistryContextHoldsTheSceneRecords) {
    // A const view, so the lookups below can only read the records and cannot alter what they
    // check.
    const entt::context& ctx = std::as_const(Registry()).ctx();
    const CSceneTime* time = ctx.find<CSceneTime>();
    // An assertion that ends the test, because the pointer is dereferenced on the next line.
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->_deltaSeconds, 0.01);
    EXPECT_EQ(time->_deltaSecondsPrev, 0.0);
    // The total starts one step below zero: -0.01 plus the initial delta of 0.01 gives 0, the
    // total that a new scene reports.
    EXPECT_EQ(time->_totalSeconds, -0.01);
    ASSERT_NE(ctx.find<CSceneStepCounter>(), nullptr);
    EXPECT_EQ(ctx.find<CSceneStepCounter>()->value, 0u);
    ASSERT_NE(ctx.find<CSceneHandle>(), nullptr);
    EXPECT_EQ(ctx.find<CSceneHandle>()->handle, scene->GetHandle());
    ASSERT_NE(ctx.find<CSimulationParams>(), nullptr);
    ASSERT_NE(ctx.find<CContactFilterTable>(), nullptr);
}

TEST_F(SceneTest, EntityZeroIsReservedForTheSceneLife) {
    // The entity exists as soon as the scene does, which is what keeps the value zero from being
    // given to an actor.
    EXPECT_TRUE(Registry().valid(entt::entity{0}));
    const entt::entity first = Registry().create();
    // to_entity strips the version bits, so only the index is compared. Index 0 is taken, so the
    // first free one is 1.
    EXPECT_EQ(entt::to_entity(first), 1u);
}

TEST_F(SceneTest, DestroyingEntityZeroEarlyIsAFailedCheck) {
    test::AssertCapture capture;
    // Allowed only while the registry itself is being torn down. At any other time it must raise
    // exactly one report.
    Registry().destroy(entt::entity{0});
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].expression, "isShuttingDown");
    EXPECT_EQ(reports[0].message,
              "It is illegal to destroy the entity with identifier zero until the whole registry is destroyed. This "
              "ensures that the value zero cannot be used for actors.");
}

// A default record with one change.
SolverParams With(const std::function<void(SolverParams&)>& change) {
    SolverParams params;
    // The rest of the record keeps its defaults, so when a setting is refused the cause can only
    // lie in what the change touched.
    change(params);
    return params;
}

// Casts without a range check, so numbers such as -1 or 3 reach the scene as they are and its own
// range checks have to catch them.
template <typename Enum>
Enum Raw(int32_t value) {
    return static_cast<Enum>(value);
}

TEST_F(SceneTest, EachInvalidSettingIsRefusedWithItsMessage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Pairs a record that must be refused with the exact text expected in the error.
    struct Case {
        SolverParams params;
        const char* message;
    };
    // The numeric rows probe the edges of each rule. An absolute tolerance of -1e-30f shows that
    // even a tiny negative value is refused. NaN needs its own row because every ordered
    // comparison with it is false, so a plain test for "less than zero" would let it through.
    // Infinity passes such a test as well and must fail the finite check.
    const Case cases[] = {
        {With([](SolverParams& p) { p.nonLinearSolver.solverType = Raw<NonLinearSolverType>(3); }),
         "Invalid non-linear solver type (NonLinearSolverParams::solverType)."},
        {With([](SolverParams& p) { p.nonLinearSolver.solverType = Raw<NonLinearSolverType>(-1); }),
         "Invalid non-linear solver type (NonLinearSolverParams::solverType)."},
        {With([](SolverParams& p) { p.nonLinearSolver.psdProjMode = Raw<PsdProjectionMode>(4); }),
         "Invalid PSD projection mode (NonLinearSolverParams::psdProjMode)."},
        {With([](SolverParams& p) { p.nonLinearSolver.lineSearchType = Raw<LineSearchType>(7); }),
         "Invalid line search type (NonLinearSolverParams::lineSearchType)."},
        {With([](SolverParams& p) { p.nonLinearSolver.linearToleranceStrategy = Raw<LinearToleranceStrategy>(4); }),
         "Invalid strategy for adaptive linear solver tolerance (NonLinearSolverParams::linearToleranceStrategy)."},
        {With([](SolverParams& p) {
             p.nonLinearSolver.convergenceMode = Raw<NonLinearSolverConvergenceMode>(2);
         }),
         "Invalid non-linear solver convergence mode (NonLinearSolverParams::convergenceMode)."},
        {With([](SolverParams& p) { p.linearSolver.solverType = Raw<LinearSolverType>(14); }),
         "Invalid linear solver type (LinearSolverParams::solverType)."},
        {With([](SolverParams& p) { p.linearSolver.preconditionerType = Raw<PreconditionerType>(13); }),
         "Invalid preconditioner type (LinearSolverParams::preconditionerType)."},
        {With([](SolverParams& p) { p.linearSolver.normType = Raw<LinearSolverConvergenceNorm>(3); }),
         "Invalid linear solver norm type (LinearSolverParams::normType)."},
        {With([](SolverParams& p) { p.integrationMethod = Raw<IntegrationMethod>(8); }),
         "Invalid time integration method."},
        {With([](SolverParams& p) { p.linearSolver.maxIter = -2; }),
         "Maximum number of linear solver iterations (LinearSolverParams::maxIter) must not be negative."},
        {With([&](SolverParams& p) { p.linearSolver.absTol = -1e-30f; }),
         "Linear solver absolute tolerance (LinearSolverParams::absTol) must be non-negative and finite."},
        {With([&](SolverParams& p) { p.linearSolver.absTol = nan; }),
         "Linear solver absolute tolerance (LinearSolverParams::absTol) must be non-negative and finite."},
        {With([&](SolverParams& p) { p.linearSolver.relTol = inf; }),
         "Linear solver relative tolerance (LinearSolverParams::relTol) must be non-negative and finite."},
        {With([](SolverParams& p) { p.nonLinearSolver.maxIter = 0; }),
         "At least 1 non-linear solver iteration (NonLinearSolverParams::maxIter) is required."},
        {With([&](SolverParams& p) { p.nonLinearSolver.absTol = -inf; }),
         "Non-linear solver absolute tolerance (NonLinearSolverParams::absTol) must be non-negative and finite."},
        {With([&](SolverParams& p) { p.nonLinearSolver.relTol = nan; }),
         "Non-linear solver relative tolerance (NonLinearSolverParams::relTol) must be non-negative and finite."},
        {With([](SolverParams& p) { p.nonLinearSolver.lineSearchMaxIter = 0; }),
         "At least 1 line search iteration (NonLinearSolverParams::lineSearchMaxIter) is required. To run without "
         "line search, use 'LineSearchType::None'."},
        {With([](SolverParams& p) {
             // The message refuses the two flags as a combination, which is why this row sets
             // both.
             p.experimentalEval.implicitNormalForceForDissipation = true;
             p.experimentalEval.explicitNormals = true;
         }),
         "implicitNormalForceForDissipation = true with explicitNormals = true is not supported."},
    };
    // Differs from the default, so a refusal that reset the settings would be noticed just like
    // one that stored the bad values.
    const SolverParams stored = With([](SolverParams& p) { p.nonLinearSolver.maxIter = 9; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Error setup;
        // Stored again before each case, so a case that wrongly changed the settings cannot affect
        // the next one.
        scene->SetSolverParams(stored, setup);
        ASSERT_TRUE(setup.IsOK());
        // Each case needs a fresh Error, since one that is already set makes the call do nothing
        // and keeps its old message.
        Error error;
        scene->SetSolverParams(c.params, error);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetSolverParams(), stored);  // nothing stored
    }
}

TEST_F(SceneTest, EveryGpuSolverIsRefusedWhateverThePreconditioner) {
    const LinearSolverType gpu[] = {LinearSolverType::CudaCG, LinearSolverType::CudaGMRES,
                                    LinearSolverType::ExperimentalCudaSparseCholesky,
                                    LinearSolverType::ExperimentalCudaSparseLDLT,
                                    LinearSolverType::ExperimentalCudaSparseLU};
    for (LinearSolverType type : gpu) {
        // Five solvers with thirteen preconditioner values each make 65 combinations, and all must
        // give the same message. The preconditioner must therefore not lead to a different error
        // first. The expected text is that of a build without CUDA.
        for (int preconditioner = 0; preconditioner <= 12; ++preconditioner) {
            SolverParams params;
            params.linearSolver.solverType = type;
            params.linearSolver.preconditionerType = static_cast<PreconditionerType>(preconditioner);
            Error error;
            scene->SetSolverParams(params, error);
            EXPECT_STREQ(error.message,
                         "CUDA solvers require building with CUDA. To build with CUDA, include the CUDA dependencies "
                         "in your build setup and define TAVIK_USE_CUDA=1");
        }
    }
    EXPECT_EQ(scene->GetSolverParams(), SolverParams{});
}

TEST_F(SceneTest, OnlyTheFirstOfSeveralErrorsIsReported) {
    // Four errors at once, set in a different order from the one in which they are checked. Range
    // checks come before value checks, and among the range checks the line search type comes
    // before the norm type.
    SolverParams params;
    params.nonLinearSolver.maxIter = 0;      // value check
    params.linearSolver.normType = Raw<LinearSolverConvergenceNorm>(9);  // range check, earlier
    params.linearSolver.absTol = -1;         // value check
    params.nonLinearSolver.lineSearchType = Raw<LineSearchType>(-3);     // range check, first
    Error error;
    scene->SetSolverParams(params, error);
    EXPECT_STREQ(error.message, "Invalid line search type (NonLinearSolverParams::lineSearchType).");

    // With only value errors left, the linear iteration limit is reported, although it is assigned
    // between the two non-linear fields. The order of the checks decides, not the order of
    // assignment.
    SolverParams values;
    values.nonLinearSolver.relTol = -1;
    values.linearSolver.maxIter = -5;
    values.nonLinearSolver.maxIter = 0;
    Error valueError;
    scene->SetSolverParams(values, valueError);
    EXPECT_STREQ(valueError.message,
                 "Maximum number of linear solver iterations (LinearSolverParams::maxIter) must not be negative.");
    EXPECT_EQ(scene->GetSolverParams(), SolverParams{});
}

TEST_F(SceneTest, BorderlineSettingsAreAccepted) {
    // Each record sits just on the accepted side of a rule. A linear maxIter of -1 passes where -2
    // is refused, -0.0f compares equal to zero and so is not negative, and the smallest denormal
    // is still a valid positive tolerance.
    const SolverParams cases[] = {
        With([](SolverParams& p) { p.linearSolver.maxIter = -1; }),
        With([](SolverParams& p) { p.linearSolver.absTol = -0.0f; }),
        With([](SolverParams& p) { p.nonLinearSolver.relTol = std::numeric_limits<float>::denorm_min(); }),
        With([](SolverParams& p) {
            // Zero line search iterations are refused with the default search type but accepted
            // here, because no search is going to run.
            p.nonLinearSolver.lineSearchType = LineSearchType::None;
            p.nonLinearSolver.lineSearchMaxIter = 0;
        }),
        With([](SolverParams& p) {
            // the other fields at the ends of their ranges
            p.nonLinearSolver.maxElapsedTimeSeconds = -0.0;
            p.nonLinearSolver.absDivTol = std::numeric_limits<float>::denorm_min();
            p.linearSolver.restartSize = 1;
        }),
        With([](SolverParams& p) {
            p.integrationMethod = IntegrationMethod::SymplecticDIRK22;
            p.linearSolver.solverType = LinearSolverType::Auto;
            p.linearSolver.preconditionerType = PreconditionerType::ColoredSSOR;
        }),
    };
    for (const SolverParams& params : cases) {
        Error error;
        // No reset is needed between cases, since an accepted call replaces the whole record.
        scene->SetSolverParams(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(scene->GetSolverParams(), params);
    }
}

TEST_F(SceneTest, AnErrorSetBeforehandStoresNothing) {
    Error error;
    // Stands for a failure in an earlier call. Callers can pass one Error through several calls,
    // and the first failure is the one that remains.
    error.SetFirstError("earlier", "here", 1);
    // The setting is valid in itself, so the error already present is the only reason for storing
    // nothing.
    scene->SetSolverParams(With([](SolverParams& p) { p.nonLinearSolver.maxIter = 12; }), error);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_EQ(scene->GetSolverParams(), SolverParams{});
}

TEST_F(SceneTest, SetGravityInvalidatesEveryActorsConvergenceWeights) {
    entt::registry& registry = Registry();
    const entt::entity a = registry.create();
    const entt::entity b = registry.create();
    const entt::entity plain = registry.create();
    // Marked valid by hand, so a later false can only come from SetGravity.
    registry.emplace<CActorConvergenceWeights>(a).isValid = true;
    registry.emplace<CActorConvergenceWeights>(b).isValid = true;
    scene->SetGravity(scene->GetGravity());  // the same vector still invalidates
    EXPECT_FALSE(registry.get<CActorConvergenceWeights>(a).isValid);
    EXPECT_FALSE(registry.get<CActorConvergenceWeights>(b).isValid);
    // Invalidating must touch existing weights only and must not add the component to entities
    // that lack it.
    EXPECT_FALSE(registry.all_of<CActorConvergenceWeights>(plain));

    scene->SetGravity({1, 2, 3});
    EXPECT_EQ(scene->GetGravity(), (NdArray<float, 3>{1, 2, 3}));
}

TEST_F(SceneTest, LayerContactIsDirected) {
    EXPECT_EQ(scene->GetNumContactLayers(), 0);
    // Contact is enabled unless switched off, and that includes layer names the scene has not met
    // before.
    EXPECT_TRUE(scene->IsLayerContactEnabled("x", "y"));
    Error error;
    scene->EnableLayerContactAsymmetric("a", "b", false, error);
    ASSERT_TRUE(error.IsOK());
    // Naming a layer in a switch registers it, so one call adds both "a" and "b". They get the ids
    // 1 and 2 in argument order, as checked below.
    EXPECT_EQ(scene->GetNumContactLayers(), 2);
    const CContactFilterTable& table = *Registry().ctx().find<CContactFilterTable>();
    EXPECT_EQ(GetContactLayerId(table, "a"), ContactLayerId{1});
    EXPECT_EQ(GetContactLayerId(table, "b"), ContactLayerId{2});
    // Only the ordered pair (a, b) was disabled. The reverse pair and each layer with itself are
    // separate entries and stay enabled.
    EXPECT_FALSE(scene->IsLayerContactEnabled("a", "b"));
    EXPECT_TRUE(scene->IsLayerContactEnabled("b", "a"));
    EXPECT_TRUE(scene->IsLayerContactEnabled("a", "a"));

    EXPECT_TRUE(scene->IsLayerContactEnabled("never", "a"));
    EXPECT_EQ(scene->GetNumContactLayers(), 2);  // a query adds no layer

    std::vector<std::string> names;
    // The name arrives as a view, so it is copied into a string that is sure to outlive the
    // callback.
    scene->EnumerateContactLayerNames([&](std::string_view name) { names.emplace_back(name); });
    // Sorted so that the test does not depend on the order of enumeration.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SceneTest, SymmetricThenAsymmetricReenable) {
    Error error;
    // Disables both (a, b) and (b, a), which gives the next switch something to undo in one
    // direction only.
    scene->EnableLayerContactSymmetric("a", "b", false, error);
    EXPECT_FALSE(scene->IsLayerContactEnabled("a", "b"));
    EXPECT_FALSE(scene->IsLayerContactEnabled("b", "a"));
    // Must lift the ban on (b, a) alone. If it lifted both, the first check below would fail.
    scene->EnableLayerContactAsymmetric("b", "a", true, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_FALSE(scene->IsLayerContactEnabled("a", "b"));
    EXPECT_TRUE(scene->IsLayerContactEnabled("b", "a"));
}

TEST_F(SceneTest, EmptyLayerNamesAreRefusedAndAddNothing) {
    using Op = void (SceneImpl::*)(std::string_view, std::string_view, bool, Error&);
    // Member pointers run the same refusals through both switches, with the empty name once on
    // each side: four refused calls in all.
    for (Op op : {static_cast<Op>(&SceneImpl::EnableLayerContactAsymmetric),
                  static_cast<Op>(&SceneImpl::EnableLayerContactSymmetric)}) {
        for (auto [a, b] : {std::pair{"", "b"}, std::pair{"a", ""}}) {
            Error error;
            (scene->*op)(a, b, false, error);
            EXPECT_STREQ(error.message, "Layer names cannot be empty");
        }
        Error preset;
        // The names used here are valid, so this shows that an earlier error alone also keeps the
        // layers from being registered.
        preset.SetFirstError("earlier", "here", 1);
        (scene->*op)("a", "b", false, preset);
        EXPECT_STREQ(preset.message, "earlier");
    }
    // Still zero although each refused call also had one usable name, so both names must be
    // checked before either is added.
    EXPECT_EQ(scene->GetNumContactLayers(), 0);
}

TEST_F(SceneTest, ActorPairSwitchesNeedNoActorObject) {
    const ActorHandle x = NewActorHandle();
    const ActorHandle y = NewActorHandle();
    // Refers to the live record in the registry context, so the sizes read later reflect each
    // switch made in between.
    const CContactFilterTable& table = *Registry().ctx().find<CContactFilterTable>();
    Error error;
    scene->EnableActorContactAsymmetric(x, y, false, IncludeNestedActors::No, error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_FALSE(scene->IsActorContactEnabled(x, y, error));
    EXPECT_TRUE(scene->IsActorContactEnabled(y, x, error));

    // Both directions of (x, x) are the same ordered pair, so the symmetric switch adds one entry
    // and not two. With (x, y) from before that makes 2.
    scene->EnableActorContactSymmetric(x, x, false, IncludeNestedActors::Yes, error);
    EXPECT_EQ(table.disabledEntityPairs.size(), 2u);  // (x, y) and (x, x) once
    EXPECT_FALSE(scene->IsActorContactEnabled(x, x, error));

    // Enabling removes (x, y) and leaves (x, x), so the count falls from 2 to 1. The pair (y, x)
    // was not disabled, and enabling it anyway is no error.
    scene->EnableActorContactSymmetric(x, y, true, IncludeNestedActors::No, error);
    EXPECT_TRUE(scene->IsActorContactEnabled(x, y, error));
    EXPECT_EQ(table.disabledEntityPairs.size(), 1u);
    EXPECT_TRUE(error.IsOK());
}

// a symmetric switch covers both ordered pairs, whichever order its arguments come in; an
// implementation that dropped one direction fails one of the rows
TEST_F(SceneTest, SymmetricSwitchesCoverBothDirections) {
    const ActorHandle x = NewActorHandle();
    const ActorHandle y = NewActorHandle();
    const ActorHandle z = NewActorHandle();
    // Uses its own Error for each query, so a failure in one cannot carry over into the next.
    const auto actorEnabled = [&](ActorHandle p, ActorHandle q) {
        Error error;
        const bool enabled = scene->IsActorContactEnabled(p, q, error);
        EXPECT_TRUE(error.IsOK());
        return enabled;
    };
    const auto switchActors = [&](ActorHandle p, ActorHandle q, bool enable) {
        Error error;
        scene->EnableActorContactSymmetric(p, q, enable, IncludeNestedActors::No, error);
        EXPECT_TRUE(error.IsOK());
    };
    // One switch and the state expected after it.
    struct Step {
        bool disableXY;  // else enable
        bool swapped;    // the call names (y, x)
        bool xy, yx;     // expected afterwards
    };
    // The rows run in sequence, each starting from the state the last one left. Together they undo
    // a disable with the arguments in the same order (rows 1 and 2) and in the opposite order
    // (rows 3 and 4, then 5 and 6). The last row enables, so nothing may be left disabled at the
    // end.
    const Step steps[] = {
        {true, false, false, false}, {false, false, true, true}, {true, true, false, false},
        {false, false, true, true},  {true, false, false, false}, {false, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.disableXY ? "disable" : "enable")
                                        << (step.swapped ? " (y, x)" : " (x, y)"));
        switchActors(step.swapped ? y : x, step.swapped ? x : y, !step.disableXY);
        EXPECT_EQ(actorEnabled(x, y), step.xy);
        EXPECT_EQ(actorEnabled(y, x), step.yx);
        // pairs the switch does not name stay enabled
        for (auto [p, q] : {std::pair{x, z}, std::pair{z, x}, std::pair{y, z}, std::pair{z, y}, std::pair{x, x}})
            EXPECT_TRUE(actorEnabled(p, q));

        // The layer switches go through the same sequence as the actor switches, with the names
        // swapped in the same rows, so the same expectations apply.
        Error error;
        const char* a = step.swapped ? "b" : "a";
        const char* b = step.swapped ? "a" : "b";
        scene->EnableLayerContactSymmetric(a, b, !step.disableXY, error);
        EXPECT_TRUE(error.IsOK());
        EXPECT_EQ(scene->IsLayerContactEnabled("a", "b"), step.xy);
        EXPECT_EQ(scene->IsLayerContactEnabled("b", "a"), step.yx);
        EXPECT_TRUE(scene->IsLayerContactEnabled("a", "a"));
        EXPECT_TRUE(scene->IsLayerContactEnabled("b", "b"));
    }
    // Enabling has to erase the entries. Storing an "enabled" entry instead would leave these
    // tables non-empty.
    EXPECT_TRUE(Registry().ctx().find<CContactFilterTable>()->disabledEntityPairs.empty());
    EXPECT_TRUE(Registry().ctx().find<CContactFilterTable>()->disabledLayerPairs.empty());
}

TEST_F(SceneTest, InvalidActorSwitchesChangeNothing) {
    Scene* other = context->CreateScene("other");
    const ActorHandle x = NewActorHandle();
    // Carries entity value 1, which x also has as the first entity created in its scene. Only the
    // scene bits tell the two handles apart.
    const ActorHandle foreign{{(other->GetHandle().value << 32) | 1}};
    const ActorHandle destroyed = NewActorHandle();
    // The low 32 bits of the handle are the entity value with its version, which is what the
    // registry needs to find it.
    Registry().destroy(static_cast<entt::entity>(destroyed.value & 0xFFFFFFFF));
    const ActorHandle reused = NewActorHandle();  // same index, next version
    // Makes sure the index really was recycled, comparing only the low 20 bits that hold it. The
    // old handle must then be refused for its version, even though its index is alive again.
    ASSERT_EQ(reused.value & 0xFFFFF, destroyed.value & 0xFFFFF);
    const CContactFilterTable& table = *Registry().ctx().find<CContactFilterTable>();

    struct Case {
        ActorHandle a, b;
        IncludeNestedActors include;
        const char* message;
    };
    // The last row uses two valid handles, so only the enum value 2 can be the cause of its
    // refusal.
    const Case cases[] = {
        {x, foreign, IncludeNestedActors::No, "Invalid ActorHandle."},
        {foreign, x, IncludeNestedActors::No, "Invalid ActorHandle."},
        {x, ActorHandle{}, IncludeNestedActors::No, "Invalid ActorHandle."},
        {destroyed, x, IncludeNestedActors::No, "Invalid ActorHandle."},
        {x, reused, static_cast<IncludeNestedActors>(2), "Invalid IncludeNestedActors."},
    };
    // Both kinds of switch must refuse each row, and the table must stay empty, so not even one
    // direction may be stored before the checks are done.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Error asymmetric;
        scene->EnableActorContactAsymmetric(c.a, c.b, false, c.include, asymmetric);
        EXPECT_STREQ(asymmetric.message, c.message);
        Error symmetric;
        scene->EnableActorContactSymmetric(c.a, c.b, false, c.include, symmetric);
        EXPECT_STREQ(symmetric.message, c.message);
        EXPECT_TRUE(table.disabledEntityPairs.empty());
    }
    Error query;
    // An invalid query also returns false, so callers must look at the error before reading the
    // result as "contact disabled".
    EXPECT_FALSE(scene->IsActorContactEnabled(x, foreign, query));
    EXPECT_STREQ(query.message, "Invalid ActorHandle.");
}

TEST_F(SceneTest, CallbacksRunInPriorityOrderEveryStep) {
    std::vector<int> calls;
    // Registered out of order on purpose. The lowest number runs first, which gives -1, 3, 5.
    for (int priority : {5, -1, 3})
        scene->RegisterPreStepCallback("p", [&calls, priority](const StepInfo&) { calls.push_back(priority); },
                                       priority);
    scene->Step(0.01);
    // A step of length zero still runs the callbacks, so the sequence appears a second time.
    scene->Step(0);
    EXPECT_EQ(calls, (std::vector<int>{-1, 3, 5, -1, 3, 5}));
}

TEST_F(SceneTest, CallbackHandlesEncodeSceneKindAndCounter) {
    // The scene handle fills the upper 32 bits, bit 31 gives the kind (0 for pre-step, 1 for
    // post-step) and the low 31 bits hold a counter starting at 1. Both kinds share that counter,
    // so the three registrations here get 1, 2 and 3.
    const uint64_t sceneBits = scene->GetHandle().value << 32;
    const CallbackHandle pre = scene->RegisterPreStepCallback("a", [](const StepInfo&) {}, 0);
    const CallbackHandle post = scene->RegisterPostStepCallback("b", [](const StepInfo&) {}, 0);
    const CallbackHandle pre2 = scene->RegisterPreStepCallback("c", [](const StepInfo&) {}, 0);
    EXPECT_EQ(pre.value, sceneBits | 1);
    EXPECT_EQ(post.value, sceneBits | (uint64_t{1} << 31) | 2);
    EXPECT_EQ(pre2.value, sceneBits | 3);
    EXPECT_EQ(SceneImpl::GetCallbackType(pre), SceneImpl::CallbackType::PreStep);
    EXPECT_EQ(SceneImpl::GetCallbackType(post), SceneImpl::CallbackType::PostStep);
    EXPECT_TRUE(scene->IsMyCallbackHandle(pre));
    EXPECT_TRUE(scene->IsMyCallbackHandle(post));
}

TEST_F(SceneTest, AnEmptyCallbackIsRefusedWithAWarning) {
    test::LogCapture log;
    const CallbackHandle pre = scene->RegisterPreStepCallback("empty", nullptr, 0);
    const CallbackHandle post = scene->RegisterPostStepCallback("void", {}, 0);
    // Zero cannot be mistaken for a real handle, because the counter in real handles starts at 1.
    EXPECT_EQ(pre.value, 0u);
    EXPECT_EQ(post.value, 0u);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              (std::vector<std::string>{"Ignoring attempt to register an empty step callback (\"empty\").\n",
                                        "Ignoring attempt to register an empty step callback (\"void\").\n"}));
    scene->Step(0.01);  // nothing stored that could throw
    const CallbackHandle next = scene->RegisterPreStepCallback("real", [](const StepInfo&) {}, 0);
    // The counter is still at its first value, so the two refused registrations used up no
    // numbers.
    EXPECT_EQ(next.value & 0xFFFFFFFF, 1u);
}

TEST_F(SceneTest, ASelfCancellingCallbackRunsOnce) {
    int calls = 0;
    // Declared ahead and captured by reference, because the handle exists only once the
    // registration has returned. The callback first runs in Step, and by then it is set.
    CallbackHandle self;
    self = scene->RegisterPostStepCallback(
        "once",
        [&](const StepInfo& info) {
            ++calls;
            // Cancels the callback while it is still running, so the scene must cope with its
            // callbacks changing in the middle of a step.
            info.scene->CancelCallback(self);
        },
        0);
    scene->Step(0.01);
    scene->Step(0.01);
    EXPECT_EQ(calls, 1);
}

TEST_F(SceneTest, ACallbackAddedDuringAStepRunsFromTheNextStep) {
    std::vector<std::string> calls;
    bool added = false;
    scene->RegisterPreStepCallback(
        "adder",
        [&](const StepInfo& info) {
            calls.push_back("adder");
            // The adder runs in each step but must register the late callback only once.
            if (added) return;
            added = true;
            // Priority -100 places it ahead of the adder, yet it must wait for the next step. The
            // first step records "adder" and the second "late", "adder", which makes three entries
            // in all.
            info.scene->RegisterPreStepCallback("late", [&](const StepInfo&) { calls.push_back("late"); }, -100);
        },
        0);
    scene->Step(0.01);
    EXPECT_EQ(calls, std::vector<std::string>{"adder"});
    scene->Step(0.01);
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "late", "adder"}));
}

TEST_F(SceneTest, APreStepCallbackCanCancelAPostStepCallbackOfTheSameStep) {
    int postCalls = 0;
    const CallbackHandle post = scene->RegisterPostStepCallback("post", [&](const StepInfo&) { ++postCalls; }, 0);
    // The cancellation must take effect within the same step, so the post-step callbacks to run
    // cannot be settled before the pre-step ones are done.
    scene->RegisterPreStepCallback("canceller", [post](const StepInfo& info) { info.scene->CancelCallback(post); },
                                   0);
    scene->Step(0.01);
    EXPECT_EQ(postCalls, 0);
}

TEST_F(SceneTest, CancellingAHandleOfAnotherSceneIsIgnoredWithAWarning) {
    Scene* other = context->CreateScene("other");
    int calls = 0;
    const CallbackHandle mine = scene->RegisterPreStepCallback("mine", [&](const StepInfo&) { ++calls; }, 0);
    test::LogCapture log;
    // Expected to warn, and to leave the callback in its own scene untouched, as the step below
    // confirms.
    other->CancelCallback(mine);
    // A default handle is ignored quietly, which is why two cancel calls lead to a single warning.
    other->CancelCallback(CallbackHandle{});
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Ignoring attempt to cancel a CallbackHandle from a different scene.\n"});
    scene->Step(0.01);
    EXPECT_EQ(calls, 1);

    // an unknown kind or counter of this scene is ignored silently
    scene->CancelCallback(CallbackHandle{{mine.value ^ (uint64_t{1} << 31)}});
    // The line above flips bit 31 and so asks for a post-step callback with a pre-step number.
    // This one asks for a number not yet given out. Neither may remove the registered callback, so
    // its count goes on to 2.
    scene->CancelCallback(CallbackHandle{{mine.value + 1000}});
    scene->Step(0.01);
    EXPECT_EQ(calls, 2);
    // Counts lines of every channel, so these two cancellations must not have logged anything at
    // all.
    EXPECT_EQ(log.Lines().size(), 1u);
}

// The handle holds the whole scene id: a scene whose id agrees with this one's in the low 24 bits
// (where the handle kept them before) refuses it and keeps its own callback of the same number.
TEST_F(SceneTest, CancellingChecksTheWholeSceneId) {
    // Constructed directly because the id has to be chosen. Adding 2^24 leaves the low 24 bits the
    // same and changes only the bits above them.
    SceneImpl twin(&ContextImplRef(), "twin", scene->GetHandle().value + (uint64_t{1} << 24));
    int twinCalls = 0;
    twin.RegisterPreStepCallback("twin", [&](const StepInfo&) { ++twinCalls; }, 0);
    // The first registration in each scene, so both callbacks have number 1 and the pre-step kind.
    // The handles differ in the scene bits alone.
    const CallbackHandle mine = scene->RegisterPreStepCallback("mine", [](const StepInfo&) {}, 0);
    EXPECT_FALSE(twin.IsMyCallbackHandle(mine));
    test::LogCapture log;
    twin.CancelCallback(mine);
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
    twin.Step(0.01);
    // Had the cancel call compared too few scene bits, it would have removed the twin's own
    // callback and this count would be 0.
    EXPECT_EQ(twinCalls, 1);
}

TEST_F(SceneTest, CallbackHandlesFromSeveralThreadsAreUnique) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::mutex mutex;
    std::set<uint64_t> handles;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const CallbackHandle handle =
                    (i + t) % 2 == 0 ? scene->RegisterPreStepCallback("t", [](const StepInfo&) {}, i)
                                     : scene->RegisterPostStepCallback("t", [](const StepInfo&) {}, i);
                // The lock protects only the set. Registration stays outside it so that the
                // threads really do compete for numbers.
                std::lock_guard lock(mutex);
                // The mask drops the scene and kind bits. A number given to both a pre-step and a
                // post-step callback would then show up as a duplicate and make the set smaller.
                handles.insert(handle.value & 0x7FFFFFFF);
            }
        });
    }
    // The threads must be finished before the set is read without the lock.
    for (std::thread& thread : threads) thread.join();
    // 8 threads with 200 registrations each give 1600 numbers. A set of 1600 distinct integers
    // whose smallest is 1 and largest 1600 can only be the full run, with no gaps and no repeats.
    EXPECT_EQ(handles.size(), size_t{kThreads * kPerThread});
    EXPECT_EQ(*handles.begin(), 1u);
    EXPECT_EQ(*handles.rbegin(), uint64_t{kThreads * kPerThread});
}

}  // namespace tavik_scene_test
}  // namespace tavik
