#include <scene/tavik_async_scene.h>

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <step/tavik_step_size.h>
#include <tavik/actor.h>
#include <tavik_core/fiber/thread.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/log_once.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace tavik {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// the truncation of 1e9 s, saturated: a bound of 1e300 s means "never" rather than overflow
int64_t SecondsToNs(double seconds) {
    constexpr double kMaxNs = 9.2e18;
    const double ns = 1e9 * seconds;
    if (!(ns > 0)) return 0;
    return ns >= kMaxNs ? static_cast<int64_t>(kMaxNs) : static_cast<int64_t>(ns);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

}  // namespace

AsyncSceneImpl::AsyncSceneImpl(ContextImpl* context, std::string_view name, bool paused)
    : _context(context), _name(name), _paused(paused) {
    TAVIK_ASSERT(context != nullptr);
    StartSimLoopTask();
}

AsyncSceneImpl::~AsyncSceneImpl() {
    // without its scene (the context made none) the loop ends at once
    if (_scene.load() == nullptr) {
        _loopFinished.Wait();
        return;
    }
    StopSimLoopTask();
    TAVIK_ASSERT(_scene.load() == nullptr,
                 "The Scene should have been destroyed on the simulation thread prior to exit");
}

void AsyncSceneImpl::StartSimLoopTask() {
    TAVIK_ASSERT(!TaskScheduler::IsCurrentThreadAWorker(),
                 "AsyncScene must not be created from a Tavik worker thread. We should have caught this earlier.");
    TaskScheduler& scheduler = _context->GetTaskScheduler();
    TAVIK_ASSERT(scheduler.GetNumOtherThreads() > 0,
                 "AsyncScene requires at least one worker thread. We should have caught this earlier.");
    _loopFinished.Add(1);
    TaskSemaphore started(1);
    // the loop may run for the whole life of the context: it takes a worker that nothing else
    // waits on, and keeps it, so no other task's fiber is ever held up beneath it
    scheduler.AddTaskOwningWorker([this, started, finished = _loopFinished] {
        TAVIK_ASSERT(TaskScheduler::IsCurrentThreadAWorker(),
                     "AsyncScene simulation task must run on a Tavik worker thread.");
        _scene = static_cast<SceneImpl*>(_context->CreateScene(_name));
        if (_scene.load() == nullptr) {
            started.Done(1);
            finished.Done(1);
            return;
        }
        {
            std::lock_guard lock(_threadMutex);
            _simThread = std::this_thread::get_id();
        }
        started.Done(1);
        try {
            SimulationLoop();
        } catch (...) {
            TaskScheduler::ReportTaskException();
        }
        {
            std::lock_guard lock(_threadMutex);
            _simThread = std::thread::id();
        }
        // out of the ownership test first, or the context would refuse to destroy it
        _context->DestroyScene(_scene.exchange(nullptr));
        finished.Done(1);
    });
    started.Wait();
}

void AsyncSceneImpl::StopSimLoopTask() {
    {
        std::lock_guard lock(_stateMutex);
        _wakeRequested = true;
        _stopRequested = true;
    }
    _wakeCondition.notify_one();
    _loopFinished.Wait();
}

void AsyncSceneImpl::SimulationLoop() {
    fiber::Thread::setName("Tavik AsyncScene");
    _lastStepStartNs = NowNs();
    // an elapsed-time step is never shorter than the least size Scene::Step takes
    _wakeUpNs = SaturatingAdd(_lastStepStartNs, SecondsToNs(kMinTimeStepSeconds));
    for (;;) {
        Turn turn = TakeTurn();
        RunTurn(turn);
        if (turn.stop) return;
    }
}

AsyncSceneImpl::Turn AsyncSceneImpl::TakeTurn() {
    fiber::Lock lock(_stateMutex);
    if (!_wakeRequested && NowNs() < _wakeUpNs) {
        const auto wakeUp = fiber::Clock::time_point(
            std::chrono::duration_cast<fiber::Clock::duration>(std::chrono::nanoseconds(_wakeUpNs)));
        _wakeCondition.wait_until(lock, wakeUp, [this] { return _wakeRequested || NowNs() >= _wakeUpNs; });
    }
    const bool paused = _paused;
    Turn turn;
    turn.pauseAfterStep = _pauseAfterStep;
    turn.stop = _stopRequested;
    const bool pausedThisTurn = paused && !turn.pauseAfterStep;
    const int64_t now = NowNs();
    if (turn.stop || pausedThisTurn)
        turn.step = false;
    else if (_stepRequested && turn.pauseAfterStep)
        turn.step = true;
    else if (paused)
        turn.step = false;
    else
        turn.step = now >= _wakeUpNs;

    if (turn.step) {
        // asked outside the lock, so that the function may call back into this object
        if (_params.stepFunction)
            turn.stepFunction = _params.stepFunction;
        else
            turn.seconds = FallbackStepSeconds(turn.pauseAfterStep);
    } else if (pausedThisTurn) {
        _wakeUpNs = SaturatingAdd(now, SecondsToNs(_params.maxDynamicTimeStepSeconds));
    }
    _pausedThisTurn = pausedThisTurn;
    turn.commands = std::move(_commands);
    _commands.clear();
    _wakeRequested = false;
    _stopRequested = false;
    _stepRequested = false;
    _pauseAfterStep = false;
    return turn;
}

double AsyncSceneImpl::FallbackStepSeconds(bool pauseAfterStep) {
    if (_params.useFixedTimeStep || pauseAfterStep) return _params.fixedTimeStepSeconds;
    const int64_t now = NowNs();
    // a long pause makes no step longer than Scene::Step takes
    const int64_t ns = std::min(now - _lastStepStartNs,
                                SecondsToNs(std::min(_params.maxDynamicTimeStepSeconds, kMaxTimeStepSeconds)));
    // shorter than the least size Scene::Step takes (a step function's refusals in quick turns):
    // this step takes no time, which counts toward the next
    const int64_t leastNs = SecondsToNs(kMinTimeStepSeconds);
    if (ns > 0 && ns < leastNs) return 0;
    _wakeUpNs = SaturatingAdd(now, std::max(SecondsToNs(_params.minDynamicTimeStepSeconds), leastNs));
    _lastStepStartNs = now;
    return static_cast<double>(ns) * 1e-9;
}

void AsyncSceneImpl::RunTurn(Turn& turn) {
    if (turn.step && turn.stepFunction) {
        turn.seconds = turn.stepFunction();
        if (!(turn.seconds >= 0)) {
            std::lock_guard lock(_stateMutex);
            turn.seconds = FallbackStepSeconds(turn.pauseAfterStep);
        }
        // turns follow each other at once: Step would log the same refusal thousands of times a second
        const double s = turn.seconds;
        const bool refused = !step::IsStepSizeTaken(s);
        if (refused && _stepAnswerRefused) turn.step = false;
        _stepAnswerRefused = refused;
    }
    SceneImpl* scene = _scene.load();
    // a throwing command or callback must not end the loop: later commands and their waiters
    // still need it
    const auto guarded = [](auto&& run) {
        try {
            run();
        } catch (...) {
            TaskScheduler::ReportTaskException();
        }
    };
    for (Command& command : turn.commands) guarded([&] { command(scene); });
    turn.commands.clear();
    // a paused scene still answers its debugger's client
    if (turn.step)
        guarded([&] { scene->Step(turn.seconds); });
    else
        guarded([&] { scene->UpdateDebugger(); });
    if (turn.pauseAfterStep) {
        std::lock_guard lock(_stateMutex);
        _paused = true;
    }
}

Context* AsyncSceneImpl::GetContext() { return _context; }

void AsyncSceneImpl::QueueCommand(Command command) {
    // an empty command would fail on the simulation thread; it has nothing to do anyway
    if (!command) return;
    {
        std::lock_guard lock(_stateMutex);
        _commands.push_back(std::move(command));
        _wakeRequested = true;
    }
    _wakeCondition.notify_one();
}

void AsyncSceneImpl::QueueActorCommand(ActorHandle handle, std::function<void(Actor*)> function) {
    if (handle.value == 0 || !function) return;
    QueueCommand([handle, function = std::move(function)](Scene* scene) {
        Actor* actor = scene->GetActor(handle);
        if (actor == nullptr) {
            TAVIK_LOG(LogChannel::Warning, "QueueActorCommand called with invalid ActorHandle (%llu).",
                      static_cast<unsigned long long>(handle.value));
            return;
        }
        function(actor);
    });
}

void AsyncSceneImpl::WaitForQueuedCommands() {
    if (IsSimThread()) {
        LogOnce(LogChannel::Error, [] {
            return std::string(
                "AsyncScene::WaitForQueuedCommands must not be called from the simulation thread (would "
                "self-deadlock). Returning without waiting. Previously queued commands may not have executed yet. "
                "Do not rely on their effects.");
        });
        return;
    }
    // commands run in queue order: once this one ran, so did every one before it
    bool done = false;
    QueueCommand([this, &done](Scene*) {
        std::lock_guard lock(_waitMutex);
        done = true;
        _commandsRunCondition.notify_all();
    });
    fiber::Lock lock(_waitMutex);
    _commandsRunCondition.wait(lock, [&done] { return done; });
}

CallbackHandle AsyncSceneImpl::RegisterPreStepCallback(std::string_view name,
                                                       std::function<void(StepInfo const&)> function, int priority) {
    return _scene.load()->RegisterPreStepCallback(name, std::move(function), priority);
}

CallbackHandle AsyncSceneImpl::RegisterPostStepCallback(std::string_view name,
                                                        std::function<void(StepInfo const&)> function, int priority) {
    return _scene.load()->RegisterPostStepCallback(name, std::move(function), priority);
}

void AsyncSceneImpl::CancelCallback(CallbackHandle handle) { _scene.load()->CancelCallback(handle); }

QueryHandle AsyncSceneImpl::RegisterActorQuery(ActorHandle handle, QueryType type, bool computeImmediately) {
    if (handle.value == 0) return 0;
    // drawn on the caller's thread, so the handle is known before the registration runs
    const QueryHandle queryHandle = _scene.load()->NewQueryHandle(type);
    QueueCommand([handle, queryHandle, computeImmediately](Scene* scene) {
        auto* impl = static_cast<SceneImpl*>(scene);
        Error error;
        impl->RegisterActorQuery(impl->GetActor(handle), queryHandle, computeImmediately, error);
        if (error.IsOK() || !IsLogChannelEnabled(LogChannel::Warning)) return;
        const std::string reason = Format("%s(%d): %s", error.file, error.line, error.message);
        TAVIK_LOG(LogChannel::Warning, "RegisterActorQuery failed for QueryType %d. Reason: %s",
                  static_cast<int>(queryHandle >> 32), reason.c_str());
    });
    return queryHandle;
}

void AsyncSceneImpl::CancelActorQuery(ActorHandle handle, QueryHandle queryHandle) {
    QueueActorCommand(handle, [queryHandle](Actor* actor) { actor->CancelQuery(queryHandle); });
}

AsyncStepParams AsyncSceneImpl::GetAsyncStepParams() const {
    std::lock_guard lock(_stateMutex);
    return _params;
}

void AsyncSceneImpl::SetAsyncStepParams(AsyncStepParams const& params, Error& error) {
    if (!std::isfinite(params.minDynamicTimeStepSeconds) || !std::isfinite(params.maxDynamicTimeStepSeconds))
        error.SetFirstError("AsyncStepParams dynamic time-step bounds must be finite.", __FILE__, __LINE__);
    // -0.0 passes: it compares equal to 0
    if (!std::isfinite(params.fixedTimeStepSeconds) || params.fixedTimeStepSeconds < 0)
        error.SetFirstError("AsyncStepParams::fixedTimeStepSeconds must be finite and non-negative.", __FILE__,
                            __LINE__);
    // a fixed size Scene::Step would refuse would leave the scene standing at every turn
    if (step::IsStepSizeOutOfRange(params.fixedTimeStepSeconds))
        error.SetFirstError(Format("AsyncStepParams::fixedTimeStepSeconds (%s s) must be 0 or within %g s to %g s.",
                                   FormatBeside(params.fixedTimeStepSeconds, params.fixedTimeStepSeconds < 1
                                                                                 ? kMinTimeStepSeconds
                                                                                 : kMaxTimeStepSeconds)
                                       .c_str(),
                                   kMinTimeStepSeconds, kMaxTimeStepSeconds),
                            __FILE__, __LINE__);
    // the elapsed-time steps are at most the maximum, and at least the least step Scene::Step takes
    if (params.maxDynamicTimeStepSeconds > 0 && !MeetsLowerBound(params.maxDynamicTimeStepSeconds, kMinTimeStepSeconds))
        error.SetFirstError(Format("AsyncStepParams::maxDynamicTimeStepSeconds (%s s) must be 0 or less, or at least "
                                   "%g s.",
                                   FormatBeside(params.maxDynamicTimeStepSeconds, kMinTimeStepSeconds).c_str(),
                                   kMinTimeStepSeconds),
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    AsyncStepParams stored = params;
    stored.maxDynamicTimeStepSeconds = std::max(stored.maxDynamicTimeStepSeconds, 0.0);
    stored.minDynamicTimeStepSeconds =
        std::clamp(stored.minDynamicTimeStepSeconds, 0.0, stored.maxDynamicTimeStepSeconds);
    {
        std::lock_guard lock(_stateMutex);
        std::swap(_params, stored);
    }
    // the replaced step function is destroyed here, outside the lock
}

void AsyncSceneImpl::Pause(bool pause) {
    {
        std::lock_guard lock(_stateMutex);
        _paused = pause;
    }
    // no wake request: a sleeping loop keeps its schedule
    if (!pause) _wakeCondition.notify_one();
}

bool AsyncSceneImpl::IsPaused() const {
    if (IsSimThread()) return _pausedThisTurn;
    std::lock_guard lock(_stateMutex);
    return _paused;
}

void AsyncSceneImpl::RequestStepThenPause() {
    {
        std::lock_guard lock(_stateMutex);
        _stepRequested = true;
        _pauseAfterStep = true;
        _wakeRequested = true;
    }
    _wakeCondition.notify_one();
}

bool AsyncSceneImpl::IsSimThread() const {
    std::lock_guard lock(_threadMutex);
    return _simThread == std::this_thread::get_id();
}

}  // namespace tavik
