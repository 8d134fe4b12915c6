#include <tavik_core/fiber/thread.h>

#include <pthread.h>

#include <cstdarg>
#include <cstdio>

namespace tavik::fiber {

void Thread::setName(const char* format, ...) {
    if (!format) return;
    char name[256];
    va_list args;
    va_start(args, format);
    vsnprintf(name, sizeof(name), format, args);
    va_end(args);
    // the system keeps 15 characters and refuses longer names
    name[15] = '\0';
    pthread_setname_np(pthread_self(), name);
}

}  // namespace tavik::fiber
