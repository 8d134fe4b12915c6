/*
 * Sets a name on a short-lived thread, reads it back there through pthread and compares it after
 * the join, so the test thread keeps its own name.
 */
#include <tavik_core/fiber/thread.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace tavik::fiber {
namespace thread_test {

std::string NameOfThisThread() {
    // 64 bytes are more than the 15 characters kept, so this buffer cuts nothing itself.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

TEST(ThreadTest, SetNameFormatsAndKeepsFifteenCharacters) {
    struct Case {
        int index;
        const char* expected;
    };
    // "Tavik Worker %d" is what the task scheduler names its workers
    const Case cases[] = {{7, "Tavik Worker 7"}, {42, "Tavik Worker 42"}, {123, "Tavik Worker 12"}};
    for (const Case& c : cases) {
        std::string name;
        std::thread([&] {
            Thread::setName("Tavik Worker %d", c.index);
            name = NameOfThisThread();
        }).join();
        EXPECT_EQ(name, c.expected) << c.index;
    }
}

TEST(ThreadTest, SetNameNamesOnlyTheCallingThread) {
    const std::string before = NameOfThisThread();
    std::thread([] { Thread::setName("%s", "other"); }).join();
    EXPECT_EQ(NameOfThisThread(), before);
}

}  // namespace thread_test
}  // namespace tavik::fiber
