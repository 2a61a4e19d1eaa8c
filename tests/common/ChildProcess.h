// Runs a test scenario in a forked child, for state that exists once per
// process (the chosen log file, the class registry, the driver object).
#pragma once

#include <functional>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

struct ChildResult
{
    int status;         // the child's exit code, or 128 + the signal that ended it
    std::string output; // what the child wrote to its standard error
};

// `body` returns an empty text on success, else what went wrong.
inline ChildResult runInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid < 0)
        return {-1, "fork failed"};
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        std::string failure = body();
        if (!failure.empty()) {
            ssize_t written = write(STDERR_FILENO, failure.data(), failure.size());
            (void)written;
        }
        _exit(failure.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output};
}

} // namespace TestSupport
