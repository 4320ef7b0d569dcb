#include "media/savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links the kernel would follow before giving up with ELOOP.
constexpr int MAX_LINK_HOPS = 40;

// The file that `name` finally names, following symbolic links (also one that points at a file
// not yet created). False for a loop or a name too long.
bool FollowLinks(const char* name, char* out) {
    const size_t len = std::strlen(name);
    if (len == 0 || len >= PATH_MAX) return false;
    std::memcpy(out, name, len + 1);
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        struct stat st;
        if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = readlink(out, link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = '\0';
        // A relative link is relative to the folder that holds it.
        const char* slash = std::strrchr(out, '/');
        const size_t keep = link[0] == '/' || !slash ? 0 : size_t(slash - out) + 1;
        if (keep + size_t(n) >= PATH_MAX) return false;
        std::memmove(out + keep, link, size_t(n) + 1);
    }
    return false;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

int BeginSave(SaveFile& save, const char* target) {
    save.Fd = -1;
    save.InPlace = false;
    save.Temp[0] = '\0';
    if (!target || !FollowLinks(target, save.Target)) return -1;
    struct stat st;
    const bool exists = stat(save.Target, &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return -1;
        // Even where this user could replace it (root, or the folder's owner), a file without
        // write permission is one the user wants left alone.
        if ((st.st_mode & 0222) == 0 || access(save.Target, W_OK) != 0) return -1;
    }
    const int len = std::snprintf(save.Temp, sizeof save.Temp, "%s.XXXXXX", save.Target);
    int fd = -1;
    if (len >= 0 && size_t(len) < sizeof save.Temp)
        fd = mkstemp(save.Temp);
    else
        errno = ENAMETOOLONG;
    if (fd >= 0) {
        if (exists) {
            // Best effort: only root may give a file away.
            [[maybe_unused]] const int given = fchown(fd, st.st_uid, st.st_gid);
            fchmod(fd, st.st_mode & 07777);
        } else {
            // mkstemp creates the file private; give it what an ordinary new file would get.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        save.Fd = fd;
        return fd;
    }
    save.Temp[0] = '\0';
    // A folder that takes no new files (or a name with no room for the temporary suffix) still
    // lets the existing file be rewritten. Any other failure (a full disk above all) would make
    // that rewrite destroy the old content, so it stops here.
    if (!exists || (errno != EACCES && errno != EPERM && errno != ENAMETOOLONG)) return -1;
    fd = open(save.Target, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    save.InPlace = true;
    save.Fd = fd;
    return fd;
}

bool EndSave(SaveFile& save, bool ok) {
    if (save.Fd < 0) return false;
    if (ok) {
        // In place, an old file longer than the new content keeps no stale tail.
        const off_t end = lseek(save.Fd, 0, SEEK_CUR);
        ok = end >= 0 && ftruncate(save.Fd, end) == 0 && fsync(save.Fd) == 0;
    }
    ok = close(save.Fd) == 0 && ok;
    save.Fd = -1;
    if (save.InPlace) return ok;
    if (ok && std::rename(save.Temp, save.Target) == 0) return true;
    unlink(save.Temp);
    return false;
}

bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts) {
    SaveFile save;
    const int fd = BeginSave(save, target);
    if (fd < 0) return false;
    bool ok = true;
    for (std::span<const uint8_t> part : parts) ok = ok && WriteAll(fd, part.data(), part.size());
    return EndSave(save, ok);
}
