#include <tavik_core/linear_algebra/krylov/start_rendezvous.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace tavik::krylov {
namespace start_rendezvous_test {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Runs the check on `running` threads (worker 0 first among equals) and returns their answers.
std::vector<int> RunCheck(const StartRendezvous& check, Clock::time_point deadline, int running) {
    std::vector<int> answers(static_cast<size_t>(running), -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < running; ++w)
        threads.emplace_back([&, w] { answers[size_t(w)] = check(deadline, running, w == 0) ? 1 : 0; });
    for (std::thread& t : threads) t.join();
    return answers;
}

TEST(StartDeadline, FiftyMicrosecondsPlusFivePerPlannedWorker) {
    const Clock::time_point now = Clock::now();
    const struct {
        int planned;
        int64_t ns;
    } cases[] = {{2, 60000}, {4, 70000}, {8, 90000}, {16, 130000}};
    for (const auto& c : cases) EXPECT_EQ((StartDeadline(now, c.planned) - now).count(), c.ns) << c.planned;
}

TEST(StartRendezvous, GroupThatCameTogetherStartsShrunkOrWhole) {
    // planned, placed: worker 0 arrives and confirms for the slots never placed
    const struct {
        int planned;
        int running;
    } cases[] = {{4, 4}, {4, 3}, {2, 1}, {8, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planned << " planned, " << c.running << " running");
        const StartRendezvous check(c.planned);
        // a deadline far away: only the arrivals decide
        for (const int answer : RunCheck(check, Clock::now() + 60s, c.running)) EXPECT_EQ(answer, 1);
        EXPECT_TRUE(check.arrivals.IsDone());
        EXPECT_TRUE(check.confirmations.IsDone());
    }
}

TEST(StartRendezvous, TaskLatePastTheDeadlineMakesEveryWorkerWithdraw) {
    for (const int planned : {2, 3, 8}) {
        SCOPED_TRACE(planned);
        const StartRendezvous check(planned);
        const Clock::time_point deadline = StartDeadline(Clock::now(), planned);
        // all but the last start in time and give up once the deadline passed
        std::vector<int> answers(static_cast<size_t>(planned), -1);
        std::vector<std::thread> onTime;
        for (int w = 0; w + 1 < planned; ++w)
            onTime.emplace_back([&, w] { answers[size_t(w)] = check(deadline, planned, w == 0) ? 1 : 0; });
        for (std::thread& t : onTime) t.join();
        // the late task starts only after the others have withdrawn
        answers.back() = check(deadline, planned, planned == 1) ? 1 : 0;
        for (const int answer : answers) EXPECT_EQ(answer, 0);
        EXPECT_FALSE(check.arrivals.IsDone());
        EXPECT_FALSE(check.confirmations.IsDone());
    }
}

TEST(StartRendezvous, ArrivalsAroundTheDeadlineGiveOneAnswerToAll) {
    // deadlines at the edge of the arrivals: some trials start, some abandon, none mixes
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> delayUs(0, 120);
    for (int trial = 0; trial < 200; ++trial) {
        const int planned = 2 + trial % 4;
        const StartRendezvous check(planned);
        const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(delayUs(rng));
        std::vector<int> delays;
        for (int w = 0; w < planned; ++w) delays.push_back(delayUs(rng));
        std::vector<int> answers(static_cast<size_t>(planned), -1);
        std::vector<std::thread> threads;
        for (int w = 0; w < planned; ++w) {
            threads.emplace_back([&, w] {
                std::this_thread::sleep_for(std::chrono::microseconds(delays[size_t(w)]));
                answers[size_t(w)] = check(deadline, planned, w == 0) ? 1 : 0;
            });
        }
        for (std::thread& t : threads) t.join();
        for (const int answer : answers) EXPECT_EQ(answer, answers[0]) << "trial " << trial;
        EXPECT_EQ(check.arrivals.IsDone(), answers[0] == 1);
    }
}

}  // namespace start_rendezvous_test
}  // namespace tavik::krylov
