// Child processes of the tests: waiting for one to end, with a time limit.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Waits up to `seconds` for the child `pid` to end and returns its wait status; a child that
// has not ended by then is killed, and the result is -1.
inline int WaitOrKill(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// The start of a command that runs a program on a virtual X display with the given server
// options: the display number is searched from one of this process's own, so that two builds'
// tests starting side by side do not both take the first free one.
inline std::string VirtualDisplayRun(const std::string& serverOptions) {
    return "xvfb-run -a -n " + std::to_string(100 + getpid() % 800) + " -s '" + serverOptions +
           "' ";
}
