#pragma once
// The asynchronous scene: a scene created, stepped and destroyed by one long-lived task that owns
// a worker thread of the context's scheduler, fed with commands by the other threads.
#include <tavik/async_scene.h>
#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/task_semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavik {

class ContextImpl;
class SceneImpl;

class AsyncSceneImpl final : public AsyncScene, NoCopy {
public:
    using Command = std::function<void(Scene*)>;

    // Starts the simulation task and returns once it has created the scene. The caller (the
    // context) has checked that it is no worker and that another worker thread exists.
    AsyncSceneImpl(ContextImpl* context, std::string_view name, bool paused);
    // Stops the simulation task, which destroys the scene; unrun commands are dropped.
    ~AsyncSceneImpl() override;

    Context* GetContext() override;
    void QueueCommand(Command command) override;
    void QueueActorCommand(ActorHandle handle, std::function<void(Actor*)> function) override;
    void WaitForQueuedCommands() override;
    CallbackHandle RegisterPreStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                           int priority) override;
    CallbackHandle RegisterPostStepCallback(std::string_view name, std::function<void(StepInfo const&)> function,
                                            int priority) override;
    void CancelCallback(CallbackHandle handle) override;
    QueryHandle RegisterActorQuery(ActorHandle handle, QueryType type, bool computeImmediately) override;
    void CancelActorQuery(ActorHandle handle, QueryHandle queryHandle) override;
    AsyncStepParams GetAsyncStepParams() const override;
    void SetAsyncStepParams(AsyncStepParams const& params, Error& error) override;
    void Pause(bool pause) override;
    bool IsPaused() const override;
    void RequestStepThenPause() override;

    // The name given at creation, also the scene's.
    const char* GetName() const { return _name.c_str(); }
    // Whether the calling thread runs the simulation task.
    bool IsSimThread() const;
    // The scene while the task runs, else null; any thread may ask (the context's ownership test).
    SceneImpl* GetSceneImplUnsafe() const { return _scene.load(); }

private:
    // What one turn of the loop decided under the state lock.
    struct Turn {
        bool step = false;
        double seconds = 0;
        bool pauseAfterStep = false;
        bool stop = false;
        std::function<double()> stepFunction;  // to ask, outside the lock, for a stepping turn
        std::vector<Command> commands;
    };

    void StartSimLoopTask();
    void StopSimLoopTask();
    void SimulationLoop();
    // Sleeps until woken or the wake-up time, then takes the turn's decision and its commands.
    Turn TakeTurn();
    // The size of a stepping turn by the fixed or the elapsed-time rule; needs the state lock.
    double FallbackStepSeconds(bool pauseAfterStep);
    // Runs the turn's commands in order, then steps.
    void RunTurn(Turn& turn);

    ContextImpl* const _context;
    const std::string _name;
    std::atomic<SceneImpl*> _scene{nullptr};
    bool _pausedThisTurn = false;  // simulation thread only
    // the step function's last answer was one Step refuses: its next refused ones log nothing
    bool _stepAnswerRefused = false;  // simulation thread only

    mutable std::mutex _threadMutex;
    std::thread::id _simThread;

    mutable std::mutex _stateMutex;  // guards everything down to _paused; never held while commands run
    TaskSemaphore _loopFinished{0};
    fiber::ConditionVariable _wakeCondition;
    std::vector<Command> _commands;
    AsyncStepParams _params;
    bool _wakeRequested = false;
    bool _stopRequested = false;
    bool _stepRequested = false;
    bool _pauseAfterStep = false;
    bool _paused;
    int64_t _lastStepStartNs = 0;  // simulation thread only, from here
    int64_t _wakeUpNs = 0;

    std::mutex _waitMutex;
    fiber::ConditionVariable _commandsRunCondition;
};

}  // namespace tavik
