// Runs a piece of a test as an ordinary user. Permission checks do not apply to root, who may
// write into any folder and over any file; a test of what an ordinary user meets must drop that
// power. The piece runs in a forked child so that the test process keeps its own identity.
#pragma once

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A check inside the child: reports the failed condition and ends the piece with failure.
#define USER_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

enum class UserRun { PASSED, FAILED, NO_USER };

// Runs `body` (returning 0 when every check held) in a child process that, when the test runs as
// root, has become the user "nobody" and owns `folder`. NO_USER when root cannot become one.
template <class F> UserRun RunAsOrdinaryUser(const std::string& folder, F body) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("nobody");
        if (!pw || pw->pw_uid == 0) return UserRun::NO_USER;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        if (chown(folder.c_str(), uid, gid) != 0) return UserRun::NO_USER;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return UserRun::NO_USER;
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(77);
        const int failed = body();
        std::fflush(nullptr);
        _exit(failed ? 1 : 0); // no destructors of the parent's objects in the child
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return UserRun::FAILED;
    if (WEXITSTATUS(status) == 77) return UserRun::NO_USER;
    return WEXITSTATUS(status) == 0 ? UserRun::PASSED : UserRun::FAILED;
}

// In a GoogleTest body: runs the piece, skipping the test with a message when no ordinary user
// is available.
#define EXPECT_AS_ORDINARY_USER(folder, body)                                                      \
    do {                                                                                           \
        const UserRun run_ = RunAsOrdinaryUser(folder, body);                                      \
        if (run_ == UserRun::NO_USER)                                                              \
            GTEST_SKIP() << "running as root without a user \"nobody\" to become";                 \
        EXPECT_EQ(run_, UserRun::PASSED);                                                          \
    } while (0)
