// Runs a check in a child process that may start no thread, as under a low limit on threads or address
// space. Not for the ThreadSanitizer build, which must not fork a threaded process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

namespace velisto::test {

// The child's exit status: what check returned (0 when every expectation held), 90-92 when the child could
// not be made threadless, 93 when check threw, -1 when it ended by a signal (an abort, say).
inline int RunWithoutThreads(const std::function<int()>& check)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -2;
    if (child == 0) {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(90);
        // Root is not held by the limit: the child becomes a user that is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(91);
        try {
            std::thread([] {}).join();
            _exit(92);
        } catch (const std::system_error&) {}
        // Nothing may leave the child: an exception would run the rest of the test program in it.
        try {
            _exit(check());
        } catch (...) {
            _exit(93);
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velisto::test
