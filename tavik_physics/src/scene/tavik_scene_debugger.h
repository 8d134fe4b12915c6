#pragma once
// The scene's half of the debugger link: one per scene while a client is connected. It paces the
// scene's steps from inside its step callbacks (pause, single step, real time, fast forward),
// restores the initial state on request and sends snapshots of actors, meshes and debug drawing.
// Everything but queueing and the link detach runs on the thread that steps the scene.
#include <tavik_core/net/debugger_protocol_records.h>
#include <tavik_core/net/socket.h>

#include <functional>
#include <memory>

namespace tavik {

class SceneImpl;

namespace net {
class Message;
class MessageServer;
}  // namespace net

namespace dbg {

class SceneDebugger {
public:
    virtual ~SceneDebugger() = default;

    // Handles the queued requests and sends a due automatic sync; on the scene's thread.
    virtual void Update(SceneImpl* scene) = 0;
    virtual StepMode GetStepMode() const = 0;
    // The clock of every time value, in seconds; empty installs a steady clock counting from now.
    virtual void SetClock(std::function<double()> clock) = 0;
    // Takes a step or sync request for the scene; from any thread, never blocking for long.
    virtual void QueueMessage(std::unique_ptr<net::Message> message) = 0;
    // From the link: sends nothing more, stops pacing the scene and drops the queued requests.
    virtual void DetachLink(SceneImpl* scene) = 0;
    // From the scene, once replaced: cancels the queries the debugger registered.
    virtual void CleanUpDetached(SceneImpl* scene) = 0;
};

// A paused debugger of `scene` for `client` (not 0), sending through `server`.
std::shared_ptr<SceneDebugger> CreateSceneDebugger(net::ClientId client, SceneImpl* scene, net::MessageServer& server);

}  // namespace dbg
}  // namespace tavik
