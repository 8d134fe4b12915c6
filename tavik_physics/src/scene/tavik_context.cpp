#include <scene/tavik_context.h>

#include <actor/tavik_articulated_ik.h>
#include <actor/tavik_articulated_newton_euler.h>
#include <scene/tavik_async_scene.h>
#include <scene/tavik_debug_server.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <cstdio>

namespace tavik {

namespace {

constexpr const char* kMissingVectorInstructions =
    "Tavik requires a processor with AVX2 and FMA support; this processor lacks them. No context was created.\n";

Context* CreateAndInitializeContext(int numWorkerThreads) {
    auto* context = new ContextImpl();
    if (numWorkerThreads >= 0) context->SetNumWorkerThreads(numWorkerThreads);
    context->Initialize();
    return context;
}

}  // namespace

// The two entry points below are compiled for the baseline instruction set: they must run, and
// refuse, on a processor that the rest of the library would crash on.
namespace detail {

__attribute__((target("arch=x86-64"))) Context* CreateContextIfSupported(int numWorkerThreads, bool hasAvx2AndFma) {
    if (!hasAvx2AndFma) {
        std::fputs(kMissingVectorInstructions, stderr);
        return nullptr;
    }
    return CreateAndInitializeContext(numWorkerThreads);
}

}  // namespace detail

__attribute__((target("arch=x86-64"))) Context* CreateContext(int numWorkerThreads) {
    __builtin_cpu_init();
    const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return detail::CreateContextIfSupported(numWorkerThreads, supported);
}

void DestroyContext(Context* context) {
    if (context == nullptr) return;
    auto* impl = CheckedCast<ContextImpl*>(context);
    if (impl == nullptr || impl->RefusesToDestroyContext()) return;
    impl->PreShutDown();
    impl->ShutDown();
    delete impl;
}

ContextImpl::ContextImpl()
    : _numWorkerThreads(DefaultNumWorkerThreads(TaskScheduler::GetNumSupportedPhysicalProcessors(),
                                                TaskScheduler::GetNumSupportedLogicalProcessors())),
      _weakRefToThis(std::make_shared<WeakRef>()) {
    _weakRefToThis->context = this;
}

ContextImpl::~ContextImpl() { scene_ids::ForgetContext(_number); }

int ContextImpl::DefaultNumWorkerThreads(int numPhysicalProcessors, int numLogicalProcessors) {
    const int count = numPhysicalProcessors < 4 ? 1 : numPhysicalProcessors - 2;
    return std::max(0, std::min(count, numLogicalProcessors - 1));
}

void ContextImpl::SetNumWorkerThreads(int numWorkerThreads) {
    std::lock_guard lock(_mutex);
    if (_scheduler) {
        TAVIK_LOG(LogChannel::Warning,
                  "tavik::Context::SetNumWorkerThreads can only be called before tavik::Context::Initialize.");
        return;
    }
    _numWorkerThreads = std::min(std::max(numWorkerThreads, 0), TaskScheduler::GetNumSupportedLogicalProcessors());
}

void ContextImpl::Initialize() {
    std::lock_guard lock(_mutex);
    _initialized = true;
    _scheduler = std::make_unique<TaskScheduler>(_numWorkerThreads);
    _debugServer = dbg::CreateDebugServer(this);
}

void ContextImpl::PreShutDown() {
    // first: the client and the network threads go before anything they could reach
    if (dbg::DebugServerInternal* server = GetDebugServerInternal()) server->Stop();
    TAVIK_ASSERT(_weakRefToThis != nullptr);
    if (_weakRefToThis) {
        // from here on a dropped shape handle leaves the shape table alone
        std::lock_guard weakLock(_weakRefToThis->mutex);
        _weakRefToThis->context = nullptr;
    }
    // asynchronous scenes first, outside the lock: their tasks destroy their scenes through
    // DestroyScene, which needs the lock and the scene list
    std::vector<std::unique_ptr<AsyncSceneImpl>> asyncScenes;
    {
        std::lock_guard lock(_mutex);
        if (_preShutDownDone) return;
        asyncScenes = std::move(_asyncScenes);
        _asyncScenes.clear();
    }
    for (auto& asyncScene : asyncScenes) asyncScene.reset();
    // then the inverse-kinematics solvers, each destroying the scene it took over
    std::vector<std::unique_ptr<IKSolverImpl>> solvers;
    {
        std::lock_guard lock(_mutex);
        if (_preShutDownDone) return;
        solvers = std::move(_ikSolvers);
        _ikSolvers.clear();
    }
    for (auto& solver : solvers) solver.reset();
    // then the Newton-Euler terms, each destroying its private scene through DestroyScene
    std::vector<std::unique_ptr<NewtonEulerTermsImpl>> terms;
    {
        std::lock_guard lock(_mutex);
        if (_preShutDownDone) return;
        terms = std::move(_newtonEulerTerms);
        _newtonEulerTerms.clear();
    }
    for (auto& object : terms) object.reset();
    std::vector<std::unique_ptr<SceneImpl>> scenes;
    std::unordered_map<uint64_t, std::shared_ptr<const Shape>> shapes;
    std::unordered_map<std::string, std::shared_ptr<FileCacheEntry>> fileCache;
    std::unique_ptr<dbg::DebugServerInternal> debugServer;
    {
        std::lock_guard lock(_mutex);
        if (_preShutDownDone) return;
        _preShutDownDone = true;
        debugServer = std::move(_debugServer);
        scenes = std::move(_scenes);
        _scenes.clear();
        shapes = std::move(_shapes);
        _shapes.clear();
        fileCache = std::move(_fileCache);
        _fileCache.clear();
    }
    // Destroyed outside the lock, in creation order: a scene may hold shape handles (in callbacks
    // or components), whose release takes the weak-reference mutex, which never nests inside the
    // context lock. The stopped debug server goes first: it keeps pointers to the scenes.
    debugServer.reset();
    for (auto& scene : scenes) scene.reset();
    shapes.clear();
    fileCache.clear();
}

void ContextImpl::ShutDown() {
    PreShutDown();
    {
        std::lock_guard lock(_mutex);
        if (_shutDownDone) return;
        _shutDownDone = true;
    }
    std::unique_ptr<TaskScheduler> scheduler;
    {
        std::lock_guard lock(_mutex);
        scheduler = std::move(_scheduler);
    }
    scheduler.reset();
    // waits out any call that is still inside the context lock
    std::lock_guard lock(_mutex);
}

void ContextImpl::BindThisThread() { _scheduler->BindThisThread(); }

void ContextImpl::UnbindThisThread() { _scheduler->UnbindThisThread(); }

void ContextImpl::SetIsSingleThreaded(bool singleThreaded) { _scheduler->SetGlobalSingleThreadedMode(singleThreaded); }

bool ContextImpl::IsSingleThreaded() const { return _scheduler->GetNumThreads() == 0; }

int ContextImpl::GetNumThreads() const { return _scheduler->GetNumThreads(); }

Scene* ContextImpl::CreateScene(std::string_view name) {
    const uint64_t id = scene_ids::Issue(_number);
    if (id == 0) {
        TAVIK_LOG(LogChannel::Warning,
                  "Cannot create scene \"%.*s\": all %llu scene ids of this process are spent (each names one scene "
                  "for the process's life). No scene was created.",
                  static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(scene_ids::kMaxSceneId));
        return nullptr;
    }
    auto scene = std::make_unique<SceneImpl>(this, name, id);
    SceneImpl* created = scene.get();
    std::lock_guard lock(_mutex);
    _scenes.push_back(std::move(scene));
    if (_debugServer) _debugServer->AddScene(created);
    return created;
}

SceneImpl* ContextImpl::CreatePrivateScene(std::string_view name, Error& error) {
    if (!error.IsOK()) return nullptr;
    const uint64_t id = scene_ids::IssuePrivate();
    if (id == 0) {
        error.SetFirstError(Format("Cannot create the private scene \"%.*s\": all %llu ids of the library's private "
                                   "scenes are held by live copies (NewtonEulerTerms).",
                                   static_cast<int>(name.size()), name.data(),
                                   static_cast<unsigned long long>(scene_ids::kNumPrivateSceneIds)),
                            __FILE__, __LINE__);
        return nullptr;
    }
    // kept from the debug server: a viewer's message naming an ended copy would reach the next one
    auto scene = std::make_unique<SceneImpl>(this, name, id);
    SceneImpl* created = scene.get();
    std::lock_guard lock(_mutex);
    _scenes.push_back(std::move(scene));
    return created;
}

void ContextImpl::DestroyScene(Scene* scene) {
    std::unique_ptr<SceneImpl> taken;
    {
        std::lock_guard lock(_mutex);
        auto it = std::find_if(_scenes.begin(), _scenes.end(),
                               [scene](const std::unique_ptr<SceneImpl>& s) { return s.get() == scene; });
        if (it == _scenes.end()) return;
        if (std::any_of(_asyncScenes.begin(), _asyncScenes.end(), [scene](const std::unique_ptr<AsyncSceneImpl>& a) {
                return a->GetSceneImplUnsafe() == scene;
            })) {
            TAVIK_LOG(LogChannel::Warning,
                      "Cannot destroy scene directly because it is owned by an AsyncScene. Call DestroyAsyncScene "
                      "instead.");
            return;
        }
        // the solver would go on using it; it is destroyed with the solver
        if (std::any_of(_ikSolvers.begin(), _ikSolvers.end(),
                        [scene](const std::unique_ptr<IKSolverImpl>& s) { return s->GetScene() == scene; })) {
            TAVIK_LOG(LogChannel::Warning,
                      "Cannot destroy scene directly because it is owned by an IKSolver. Call DestroyIKSolver "
                      "instead.");
            return;
        }
        // a call of the scene is under way, below the caller or on another thread: the scene must
        // outlive it; else it is taken for good, and no call enters it any more
        if (RefusesToDestroy(**it, "Cannot destroy scene")) return;
    }
    // the reads under way end first, outside the lock (which a read may take)
    auto* found = static_cast<SceneImpl*>(scene);
    if (!AwaitsReads(*found, "Cannot destroy scene")) return;
    {
        std::lock_guard lock(_mutex);
        auto it = std::find_if(_scenes.begin(), _scenes.end(),
                               [scene](const std::unique_ptr<SceneImpl>& s) { return s.get() == scene; });
        taken = std::move(*it);
        _scenes.erase(it);
        if (_debugServer && !scene_ids::IsPrivate(taken->GetHandle().value)) _debugServer->RemoveScene(taken.get());
    }
    taken.reset();
}

std::string ContextImpl::DestroyRefusal(const SceneImpl& scene, SceneGate::Holder holder, const char* refusal) {
    switch (holder) {
        case SceneGate::Holder::None:
            return {};
        case SceneGate::Holder::ThisThread:
            if (scene.IsStepping())
                return Format("%s \"%s\" while it steps (from one of its step callbacks). Destroy it after Step returns.",
                              refusal, scene.GetName());
            return Format("%s \"%s\" from inside one of its own calls (a function it calls back). Destroy it after "
                          "that call returns.",
                          refusal, scene.GetName());
        case SceneGate::Holder::OtherThreadStepping:
            return Format("%s \"%s\" while it steps on another thread. Destroy it after that thread's Step returns.",
                          refusal, scene.GetName());
        case SceneGate::Holder::OtherThread:
            return Format("%s \"%s\" while another thread is inside a call of it. Destroy it after that call "
                          "returns.",
                          refusal, scene.GetName());
    }
    return {};
}

bool ContextImpl::RefusesToDestroy(const SceneImpl& scene, const char* refusal) {
    const std::string text = DestroyRefusal(scene, scene.GetGate().TakeForTeardown(), refusal);
    if (text.empty()) return false;
    TAVIK_LOG(LogChannel::Warning, "%s", text.c_str());
    return true;
}

bool ContextImpl::AwaitsReads(const SceneImpl& scene, const char* refusal) {
    if (scene.GetGate().AwaitReads()) return true;
    scene.GetGate().GiveBack();
    TAVIK_LOG(LogChannel::Warning, "%s",
              DestroyRefusal(scene, SceneGate::Holder::OtherThread, refusal).c_str());
    return false;
}

bool ContextImpl::RefusesToDestroyContext() const {
    // the teardown waits for the worker threads, and for the asynchronous scenes' loops: one of
    // them would wait for itself
    if (TaskScheduler::IsCurrentThreadAWorker()) {
        TAVIK_LOG(LogChannel::Warning,
                  "Cannot destroy the context from a Tavik worker thread (an AsyncScene's command or step "
                  "callback, or a task). Destroy it from an application thread.");
        return true;
    }
    // every scene is taken for good, through the teardown, or none
    constexpr const char* refusal = "Cannot destroy the context with its scene";
    std::vector<const SceneImpl*> taken;
    const auto giveBack = [&taken] {
        for (const SceneImpl* scene : taken) scene->GetGate().GiveBack();
    };
    {
        std::lock_guard lock(_mutex);
        for (const auto& scene : _scenes) {
            // an asynchronous scene's own loop steps it; the teardown stops that loop first
            if (std::any_of(_asyncScenes.begin(), _asyncScenes.end(),
                            [&scene](const auto& a) { return a->GetSceneImplUnsafe() == scene.get(); }))
                continue;
            if (RefusesToDestroy(*scene, refusal)) {
                giveBack();
                return true;
            }
            taken.push_back(scene.get());
        }
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        if (taken[i]->GetGate().AwaitReads()) continue;
        giveBack();
        TAVIK_LOG(LogChannel::Warning, "%s", DestroyRefusal(*taken[i], SceneGate::Holder::OtherThread, refusal).c_str());
        return true;
    }
    return false;
}

SceneImpl* ContextImpl::FindScene(SceneHandle handle) const {
    // a private scene's id names another scene once it ended
    if (handle.value == 0 || scene_ids::IsPrivate(handle.value)) return nullptr;
    std::lock_guard lock(_mutex);
    for (const auto& scene : _scenes) {
        if (scene->GetHandle() == handle) return scene.get();
    }
    return nullptr;
}

Scene* ContextImpl::GetScene(SceneHandle handle) { return FindScene(handle); }

const Scene* ContextImpl::GetScene(SceneHandle handle) const { return FindScene(handle); }

bool ContextImpl::IsValidScene(const Scene* scene) const {
    if (scene == nullptr) return false;
    std::lock_guard lock(_mutex);
    return std::any_of(_scenes.begin(), _scenes.end(),
                       [scene](const std::unique_ptr<SceneImpl>& s) { return s.get() == scene; });
}

AsyncScene* ContextImpl::CreateAsyncScene(std::string_view name, Error& error) {
    return CreateAsyncSceneImpl(name, false, error);
}

AsyncScene* ContextImpl::CreateAsyncScenePaused(std::string_view name, Error& error) {
    return CreateAsyncSceneImpl(name, true, error);
}

AsyncSceneImpl* ContextImpl::CreateAsyncSceneImpl(std::string_view name, bool paused, Error& error) {
    // a worker would wait for a loop that may need its own thread to start
    if (TaskScheduler::IsCurrentThreadAWorker())
        error.SetFirstError(
            "AsyncScene cannot be created from a Tavik worker thread. Create the AsyncScene from an application or "
            "control thread instead.",
            __FILE__, __LINE__);
    if (_scheduler->GetNumOtherThreads() == 0)
        error.SetFirstError(
            "AsyncScene creation requires at least one Tavik worker thread and single-threaded mode disabled. Create "
            "the Context with at least one worker thread and ensure single-threaded mode is disabled before calling "
            "CreateAsyncScene or CreateAsyncScenePaused.",
            __FILE__, __LINE__);
    if (!error.IsOK()) return nullptr;
    // constructed outside the lock: it waits for its task, which creates the scene under it
    auto asyncScene = std::make_unique<AsyncSceneImpl>(this, name, paused);
    if (asyncScene->GetSceneImplUnsafe() == nullptr) {
        error.SetFirstError(Format("AsyncScene \"%.*s\" was not created: the context made no scene for it (all scene "
                                   "ids of this process are spent).",
                                   static_cast<int>(name.size()), name.data()),
                            __FILE__, __LINE__);
        return nullptr;
    }
    AsyncSceneImpl* created = asyncScene.get();
    std::lock_guard lock(_mutex);
    _asyncScenes.push_back(std::move(asyncScene));
    return created;
}

void ContextImpl::DestroyAsyncScene(AsyncScene* asyncScene) {
    std::unique_ptr<AsyncSceneImpl> taken;
    {
        std::lock_guard lock(_mutex);
        auto it = std::find_if(_asyncScenes.begin(), _asyncScenes.end(), [asyncScene](const auto& a) {
            return a.get() == asyncScene;
        });
        if (it == _asyncScenes.end()) return;
        // its destruction waits for the simulation loop, which would wait for this call
        if ((*it)->IsSimThread()) {
            TAVIK_LOG(LogChannel::Warning,
                      "Cannot destroy the AsyncScene \"%s\" on its own simulation thread (from one of its commands or "
                      "step callbacks). Destroy it from another thread.",
                      (*it)->GetName());
            return;
        }
        taken = std::move(*it);
        _asyncScenes.erase(it);
    }
    // outside the lock: the stopping task destroys its scene through DestroyScene
    taken.reset();
}

bool ContextImpl::IsValidAsyncScene(const AsyncScene* asyncScene) const {
    if (asyncScene == nullptr) return false;
    std::lock_guard lock(_mutex);
    return std::any_of(_asyncScenes.begin(), _asyncScenes.end(),
                       [asyncScene](const std::unique_ptr<AsyncSceneImpl>& a) { return a.get() == asyncScene; });
}

DebugServer* ContextImpl::GetDebugServer() { return GetDebugServerInternal(); }

const DebugServer* ContextImpl::GetDebugServer() const {
    std::lock_guard lock(_mutex);
    return _debugServer.get();
}

dbg::DebugServerInternal* ContextImpl::GetDebugServerInternal() {
    std::lock_guard lock(_mutex);
    return _debugServer.get();
}

bool Context::IsLogChannelEnabled(LogChannel channel) { return tavik::IsLogChannelEnabled(channel); }

void Context::EnableLogChannelInternal(LogChannel channel, bool enable) { EnableLogChannel(channel, enable); }

LogCallback Context::GetLogCallback() { return tavik::GetLogCallback(); }

void Context::SetLogCallbackInternal(LogCallback callback) { SetLogCallback(std::move(callback)); }

AssertionFailureCallback Context::GetAssertionFailureCallback() { return tavik::GetAssertionFailureCallback(); }

void Context::SetAssertionFailureCallbackInternal(AssertionFailureCallback callback) {
    SetAssertionFailureCallback(std::move(callback));
}

NewtonEulerTermsImpl* ContextImpl::CreateNewtonEulerTerms(Actor* actor, Error& error) {
    if (!error.IsOK()) return nullptr;
    if (actor != nullptr && actor->GetContext() != this) {
        error.SetFirstError("Actor does not belong to this context.", __FILE__, __LINE__);
        return nullptr;
    }
    // built outside the lock: the copy creates its private scene through CreatePrivateScene
    auto terms = std::make_unique<NewtonEulerTermsImpl>(actor, error);
    if (!error.IsOK()) return nullptr;
    std::lock_guard lock(_mutex);
    _newtonEulerTerms.push_back(std::move(terms));
    return _newtonEulerTerms.back().get();
}

void ContextImpl::DestroyNewtonEulerTerms(const experimental::NewtonEulerTerms* terms) {
    std::unique_ptr<NewtonEulerTermsImpl> taken;
    {
        std::lock_guard lock(_mutex);
        auto it = std::find_if(_newtonEulerTerms.begin(), _newtonEulerTerms.end(), [terms](const auto& t) {
            return static_cast<const experimental::NewtonEulerTerms*>(t.get()) == terms;
        });
        if (it == _newtonEulerTerms.end()) return;
        taken = std::move(*it);
        _newtonEulerTerms.erase(it);
    }
    taken.reset();
}

bool ContextImpl::IsValidNewtonEulerTerms(const experimental::NewtonEulerTerms* terms) const {
    if (terms == nullptr) return false;
    std::lock_guard lock(_mutex);
    return std::any_of(_newtonEulerTerms.begin(), _newtonEulerTerms.end(), [terms](const auto& t) {
        return static_cast<const experimental::NewtonEulerTerms*>(t.get()) == terms;
    });
}

IKSolverImpl* ContextImpl::CreateIKSolver(Scene* scene, Error& error) {
    if (!error.IsOK()) return nullptr;
    // beside another thread's call of the scene nothing is asked of it: the gate comes first
    const SceneGate::Entry entry =
        IsValidScene(scene) ? EnterScene(scene, "experimental::CreateIKSolver", error) : SceneGate::Unguarded();
    if (!entry) return nullptr;
    if (scene != nullptr) {
        std::lock_guard lock(_mutex);
        if (!IsValidScene(scene)) {
            error.SetFirstError("Scene does not belong to this context.", __FILE__, __LINE__);
            return nullptr;
        }
        // two owners would both destroy the scene
        if (std::any_of(_ikSolvers.begin(), _ikSolvers.end(),
                        [scene](const auto& s) { return s->GetScene() == scene; })) {
            error.SetFirstError("Scene already has an IKSolver", __FILE__, __LINE__);
            return nullptr;
        }
    }
    // built outside the lock; a refused solver has not taken the scene over
    auto solver = std::make_unique<IKSolverImpl>(scene, error);
    if (!error.IsOK()) return nullptr;
    std::lock_guard lock(_mutex);
    _ikSolvers.push_back(std::move(solver));
    return _ikSolvers.back().get();
}

void ContextImpl::DestroyIKSolver(const experimental::IKSolver* solver, Error& error) {
    constexpr const char* refusal = "Cannot destroy the IKSolver of scene";
    const auto find = [this, solver] {
        return std::find_if(_ikSolvers.begin(), _ikSolvers.end(), [solver](const auto& s) {
            return static_cast<const experimental::IKSolver*>(s.get()) == solver;
        });
    };
    const SceneImpl* scene = nullptr;
    {
        std::lock_guard lock(_mutex);
        auto it = find();
        if (it == _ikSolvers.end()) return;
        // its destruction destroys its scene: the scene is taken for good first, as DestroyScene
        // takes it, so that no call enters between the solver's constraints and the scene
        scene = static_cast<const SceneImpl*>((*it)->GetScene());
        if (scene != nullptr) {
            std::string text = DestroyRefusal(*scene, scene->GetGate().TakeForTeardown(), refusal);
            if (!text.empty()) return error.SetFirstError(std::move(text), __FILE__, __LINE__);
        }
    }
    if (scene != nullptr && !scene->GetGate().AwaitReads()) {
        scene->GetGate().GiveBack();
        return error.SetFirstError(DestroyRefusal(*scene, SceneGate::Holder::OtherThread, refusal), __FILE__, __LINE__);
    }
    std::unique_ptr<IKSolverImpl> taken;
    {
        std::lock_guard lock(_mutex);
        auto it = find();
        // only a solver without a scene can have gone meanwhile: any other's is held here
        if (it == _ikSolvers.end()) return;
        taken = std::move(*it);
        _ikSolvers.erase(it);
    }
    // its teardown's calls nest in the hold taken above, and its DestroyScene ends it
    taken.reset();
}

bool ContextImpl::IsValidIKSolver(const experimental::IKSolver* solver) const {
    if (solver == nullptr) return false;
    std::lock_guard lock(_mutex);
    return std::any_of(_ikSolvers.begin(), _ikSolvers.end(), [solver](const auto& s) {
        return static_cast<const experimental::IKSolver*>(s.get()) == solver;
    });
}

}  // namespace tavik
