#pragma once
// Calls an application gets wrong, made through the public headers as it would make them: each is
// refused through the call's Error (or, where the call has none, one warning) with a message that
// names what is wrong, nothing is made or changed, and the scene steps on. Each table of such calls
// runs through `ExpectEachRefused`.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/context.h>
#include <tavik/error.h>
#include <tavik/log_channel.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

// What an application's log callback received, by channel, through the public log hook.
class AppLog {
public:
    AppLog();
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;
    std::vector<std::string> Texts(LogChannel channel) const;

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<LogChannel, std::string>> _lines;
};

// A context with one scene and a 0.2 m box falling in it, as an application sets them up.
struct World {
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static RigidActorParams BoxParams(Context& context, float side, Error& error);

    Context* context;
    Scene* scene;
    Actor* box = nullptr;
};

// One misuse: `run` does it with the Error it hands the call; the call must refuse it with
// `error` (in its Error) or `warning` (one warning line), each a piece of the message.
struct Misuse {
    const char* name;
    std::function<void(World&, Error&)> run;
    const char* error = nullptr;
    const char* warning = nullptr;
    const char* logged = nullptr;  // a piece of the one Error line, when one is due
};

bool Contains(const char* text, const char* piece);

// Runs each misuse in a fresh World: the refusal as the entry asks, no actor or shape made or lost,
// and the box falling on through one more step.
void ExpectEachRefused(const std::vector<Misuse>& misuses);

}  // namespace tavik::test
