// Running a piece of a test in a child process and getting back the text it
// reports: for work that may allocate without bound, that needs limits of its
// own, or that may block for ever.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace fixtures {

// What work returns, run in a child process ("exception: <what>" when it
// throws). With patienceSeconds > 0, "still waiting after N s" when it has not
// come back by then: the child and everything it started are then killed, so
// that a call that blocks for ever fails the test instead of hanging it.
inline std::string reportFromChild(const std::function<std::string()>& work, int patienceSeconds = 0)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::setpgid(0, 0);  // its own group: what it starts is killed with it
        ::close(pipeEnds[0]);
        std::string report;
        try {
            report = work();
        } catch (const std::exception& error) {
            report = std::string("exception: ") + error.what();
        }
        (void)!::write(pipeEnds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::setpgid(child, child);
    ::close(pipeEnds[1]);
    int status = 0;
    if (patienceSeconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-child, SIGKILL);
                ::waitpid(child, &status, 0);
                ::close(pipeEnds[0]);
                return "still waiting after " + std::to_string(patienceSeconds) + " s";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    ::close(pipeEnds[0]);
    if (patienceSeconds <= 0) ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child died with status " + std::to_string(status);
    return report;
}

}  // namespace fixtures
