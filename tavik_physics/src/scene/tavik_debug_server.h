#pragma once
// The context's debugger link server: it lists the context's scenes, greets a connecting client,
// attaches one scene debugger per scene while the client stays, forwards log lines and hands step
// and sync requests to the scenes' debuggers.
#include <tavik/debug_server.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavik {

class Context;
class Scene;

namespace net {
class MessageServer;
}

namespace dbg {

// The label that discovery reports, from the scenes in the order they were added: the name of the
// newest scene (greatest handle) whose name does not begin with '_', null and empty names reading
// "unnamed", with " (and N others)" when there are more scenes; without such a scene "N scenes"
// ("1 scene" for one).
struct LabelScene {
    const char* name;
    uint64_t handle;
};
std::string MakeDebugServerLabel(const LabelScene* scenes, size_t count);

// What the context and an in-process debugger use besides the public operations. The context
// calls AddScene and RemoveScene with its own lock held: its lock is always taken first.
class DebugServerInternal : public DebugServer {
public:
    // Serves clients of this process: they join GetMessageServer().GetSocket().
    virtual void StartInProc() = 0;
    // A scene of the context, created or about to be destroyed; each scene is added once.
    virtual void AddScene(Scene* scene) = 0;
    virtual void RemoveScene(Scene* scene) = 0;
    virtual net::MessageServer& GetMessageServer() = 0;
};

// A stopped server without scenes; `context` (the library's context, or null) is not kept.
std::unique_ptr<DebugServerInternal> CreateDebugServer(Context* context);

}  // namespace dbg
}  // namespace tavik
