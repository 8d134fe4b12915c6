#pragma once
// A scene that steps continuously on a worker thread of its own. No other thread touches the
// scene (its calls refuse other threads while it steps, see Scene): the application hands it work
// as commands, which the simulation thread runs between steps. Asynchronous scenes are made and
// destroyed by their context. What would wait for the simulation thread is refused on it, in a
// command or a step callback: Context::DestroyAsyncScene of this scene and DestroyContext with a
// warning (nothing is destroyed), WaitForQueuedCommands returns at once.
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/handle.h>
#include <tavik/query.h>
#include <tavik/scene.h>

#include <functional>
#include <string_view>

namespace tavik {

class Actor;
class Context;

// How an asynchronous scene sizes its steps.
struct AsyncStepParams {
    // every step is fixedTimeStepSeconds long, taken one after another without waiting
    bool useFixedTimeStep = false;
    // s, 0 or within kMinTimeStepSeconds..kMaxTimeStepSeconds (scene.h); also the size of the
    // step RequestStepThenPause asks for
    double fixedTimeStepSeconds = 0.01;
    // s, elapsed-time mode: the least wall-clock time between the starts of two steps (never less
    // than kMinTimeStepSeconds)
    double minDynamicTimeStepSeconds = 0.001;
    // s, elapsed-time mode: the largest step (and never more than kMaxTimeStepSeconds), 0 or less
    // (steps of 0) or at least kMinTimeStepSeconds; also how often a paused scene wakes
    double maxDynamicTimeStepSeconds = 0.01;
    // when set, asked for the size of every step on the simulation thread; a negative or NaN
    // answer falls back to the fixed or elapsed-time rule for that step, and another answer that
    // Scene::Step refuses takes no step (Step logs why, once for a run of such answers)
    std::function<double()> stepFunction;
};

class AsyncScene {
public:
    // The owning context.
    virtual Context* GetContext() = 0;
    // Runs `command` with the scene on the simulation thread at the start of a coming turn, after
    // every command queued before it. Any thread may call; an empty function is ignored.
    virtual void QueueCommand(std::function<void(Scene*)> command) = 0;
    // Queues a command that calls `function` with the actor of `handle`; a handle of 0 or an
    // empty function queues nothing, a handle without an actor then logs a warning.
    virtual void QueueActorCommand(ActorHandle handle, std::function<void(Actor*)> function) = 0;
    // Returns once every command queued before the call has run. On the simulation thread it
    // returns at once (logging an error the first time in the process).
    virtual void WaitForQueuedCommands() = 0;
    // The scene's step callbacks, registered and cancelled at once from any thread; they run on
    // the simulation thread inside each step.
    virtual CallbackHandle RegisterPreStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                                   int priority) = 0;
    virtual CallbackHandle RegisterPostStepCallback(std::string_view name,
                                                    std::function<void(StepInfo const&)> function, int priority) = 0;
    virtual void CancelCallback(CallbackHandle handle) = 0;
    // Draws a query handle of `type` at once and queues the query's registration on the actor of
    // `handle`; a refused registration is logged as a warning. 0, with nothing queued, for a handle
    // of 0.
    virtual QueryHandle RegisterActorQuery(ActorHandle handle, QueryType type, bool computeImmediately) = 0;
    // Queues the cancelling of `queryHandle` on the actor of `handle`.
    virtual void CancelActorQuery(ActorHandle handle, QueryHandle queryHandle) = 0;
    // A copy of the step settings.
    virtual AsyncStepParams GetAsyncStepParams() const = 0;
    // Stores the settings with the maximum raised to 0 and the minimum clamped into [0, maximum];
    // non-finite bounds, a fixed step that is not finite and non-negative, a fixed step outside the
    // range of Scene::Step or a positive maximum below it are an error, after which (as after an
    // error set before) nothing changes.
    virtual void SetAsyncStepParams(AsyncStepParams const& params, Error& error) = 0;
    // Stops (true) or resumes stepping; queued commands still run while paused.
    virtual void Pause(bool pause) = 0;
    // Whether stepping is paused; on the simulation thread, as decided for the current turn.
    virtual bool IsPaused() const = 0;
    // The next turn takes one step, paused or not, and the scene is paused after it.
    virtual void RequestStepThenPause() = 0;

protected:
    virtual ~AsyncScene() = default;
};

}  // namespace tavik
