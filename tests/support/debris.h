// What a run killed in the middle of a save leaves behind, made for real: a child process saves
// a file over and over until a kill catches it between creating its temporary file and the
// rename. For the tests of the removal of such leftovers.
#pragma once

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "media/savefile.h"

// The names in a folder, sorted.
inline std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Kills a process that saves `target` (in `folder`) until a kill leaves a file behind; returns
// that file's name, empty when none of the tries did.
inline std::string DebrisOfAKilledSave(const std::string& folder, const std::string& target) {
    static const std::vector<uint8_t> big(4 << 20, 0x5A);
    for (int attempt = 0; attempt < 300; attempt++) {
        const std::vector<std::string> before = NamesIn(folder);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) ReplaceFile(target.c_str(), {std::span<const uint8_t>(big)});
        }
        usleep(useconds_t(1000 + attempt * 379 % 4000));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (const std::string& n : NamesIn(folder))
            if (std::find(before.begin(), before.end(), n) == before.end()) return n;
    }
    return "";
}

// Moves a file's times `seconds` into the past.
inline void Age(const std::string& path, int seconds) {
    const timespec when[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), when, 0);
}
