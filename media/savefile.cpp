#include "media/savefile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int OpenTempBeside(const char* target, char* tempName, size_t tempSize) {
    int len = std::snprintf(tempName, tempSize, "%s.XXXXXX", target);
    if (len < 0 || size_t(len) >= tempSize) return -1;
    int fd = mkstemp(tempName);
    if (fd < 0) return -1;
    // mkstemp creates the file private; give it what an ordinary new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool FinishTempFile(const char* tempName, const char* target, bool ok) {
    if (ok && std::rename(tempName, target) == 0) return true;
    unlink(tempName);
    return false;
}

bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts) {
    char temp[4200];
    int fd = OpenTempBeside(target, temp, sizeof temp);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return FinishTempFile(temp, target, false);
    }
    bool ok = true;
    for (std::span<const uint8_t> part : parts)
        ok = ok && std::fwrite(part.data(), 1, part.size(), f) == part.size();
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return FinishTempFile(temp, target, ok);
}
