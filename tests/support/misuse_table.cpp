/*
 * Runs each misuse against its own context, scene and falling box, then checks what the call
 * reported, what it left behind and whether the scene still steps. Log lines come in through the
 * callback and are kept with their channel under a mutex. Expected messages are matched as
 * substrings, and a null expectation demands that nothing of that kind was reported.
 */
#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tavik::test {

AppLog::AppLog() {
    SetLogCallback([this](LogChannel channel, const char* text, const char*, int) {
        std::lock_guard lock(_mutex);
        _lines.emplace_back(channel, text);
    });
}

AppLog::~AppLog() { SetLogCallback(nullptr); }

std::vector<std::string> AppLog::Texts(LogChannel channel) const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> texts;
    for (const auto& [c, text] : _lines)
        if (c == channel) texts.push_back(text);
    return texts;
}

// The scene is made from the context, which works because context is declared before scene and so
// is initialized first.
World::World() : context(CreateContext(0)), scene(context->CreateScene("app")) {
    Error error;
    box = scene->CreateRigidActor(BoxParams(*context, 0.2f, error), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

World::~World() { DestroyContext(context); }

RigidActorParams World::BoxParams(Context& context, float side, Error& error) {
    RigidActorParams params;
    params.shape = CubeMesh(context, side, error);
    return params;
}

bool Contains(const char* text, const char* piece) { return text != nullptr && std::strstr(text, piece) != nullptr; }

void ExpectEachRefused(const std::vector<Misuse>& misuses) {
    for (const Misuse& misuse : misuses) {
        SCOPED_TRACE(misuse.name);
        World world;
        // Counted after the World is built, so the box and its shape belong to the baseline.
        const int32_t actors = world.scene->GetNumActors();
        const int shapes = world.context->GetNumShapes();
        Error error;
        {
            // Installed after the World and removed at the end of this block, so lines logged
            // during setup or the later step are not judged.
            AppLog log;
            misuse.run(world, error);
            if (misuse.error != nullptr) {
                EXPECT_FALSE(error.IsOK());
                EXPECT_TRUE(Contains(error.message, misuse.error)) << (error.message ? error.message : "(none)");
            } else {
                EXPECT_TRUE(error.IsOK()) << error.message;
            }
            const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
            if (misuse.warning != nullptr) {
                // The fatal check guards the index below; on failure it leaves the function, and
                // the remaining misuses do not run.
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_TRUE(Contains(warnings[0].c_str(), misuse.warning)) << warnings[0];
            } else {
                EXPECT_TRUE(warnings.empty()) << warnings[0];
            }
            const std::vector<std::string> errors = log.Texts(LogChannel::Error);
            if (misuse.logged != nullptr) {
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_TRUE(Contains(errors[0].c_str(), misuse.logged)) << errors[0];
            } else {
                EXPECT_TRUE(errors.empty()) << errors[0];
            }
        }
        // nothing made, nothing lost, and the box falls on
        EXPECT_EQ(world.scene->GetNumActors(), actors);
        EXPECT_EQ(world.context->GetNumShapes(), shapes);
        const float y = world.box->GetRootTransform().translation[1];
        const double t = world.scene->GetTotalSimulationTime();
        world.scene->Step(0.01);
        EXPECT_DOUBLE_EQ(world.scene->GetTotalSimulationTime(), t + 0.01);
        EXPECT_LT(world.box->GetRootTransform().translation[1], y);
    }
}

}  // namespace tavik::test
