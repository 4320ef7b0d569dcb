#include "media/savefile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Links the kernel would follow before giving up with ELOOP.
constexpr int MAX_LINK_HOPS = 40;
// A temporary file not written for this long whose lock nobody holds belongs to a dead run.
constexpr time_t STALE_SECONDS = 60;
constexpr int TEMP_UNIQUE = 6; // the XXXXXX that mkstemp fills
constexpr size_t MAX_PARTS = 16;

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

// The length of the folder part of a path, its final slash included (0: the current folder).
size_t FolderLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? size_t(slash - path) + 1 : 0;
}

// The start of the temporary names of one file: ".kivo-" and a hash of the file's own name
// (FNV-1a), so that the names stay short for any target and tell whose they are.
std::string TempPrefix(const char* fileName) {
    uint32_t h = 2166136261u;
    for (const char* p = fileName; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, ".kivo-%08x-", h);
    return prefix;
}

bool IsTempName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* unique = name + prefix.size();
    if (std::strlen(unique) != TEMP_UNIQUE) return false;
    for (const char* p = unique; *p; p++)
        if (!(*p >= '0' && *p <= '9') && !(*p >= 'A' && *p <= 'Z') && !(*p >= 'a' && *p <= 'z'))
            return false;
    return true;
}

// Writes all parts from the descriptor's offset on, in as few calls as the kernel allows.
bool WriteParts(int fd, std::initializer_list<std::span<const uint8_t>> parts) {
    iovec iov[MAX_PARTS];
    int count = 0;
    for (std::span<const uint8_t> part : parts)
        if (!part.empty()) iov[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
    for (int first = 0; first < count;) {
        const ssize_t w = writev(fd, iov + first, count - first);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // A short write (a signal, a file-size limit reached): go on from where it stopped.
        for (size_t left = size_t(w); left > 0;) {
            const size_t step = left < iov[first].iov_len ? left : iov[first].iov_len;
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + step;
            iov[first].iov_len -= step;
            left -= step;
            if (iov[first].iov_len == 0) first++;
        }
    }
    return true;
}

// The rewrite of an existing file in place: one write, cut to the new length, synced.
bool RewriteInPlace(const char* target, std::initializer_list<std::span<const uint8_t>> parts,
                    off_t total) {
    const int fd = open(target, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = WriteParts(fd, parts) && ftruncate(fd, total) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// Makes a rename in the folder last through a power loss (best effort: some file systems take
// no sync of a folder).
void SyncFolder(const char* path) {
    const size_t len = FolderLength(path);
    const std::string folder = len ? std::string(path, len) : std::string(".");
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

int CreateTemporaryFor(const char* target, std::string& name) {
    const size_t folder = FolderLength(target);
    name = std::string(target, folder) + TempPrefix(target + folder) + "XXXXXX";
    if (name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Held until the file is renamed or removed: a running save is never taken for debris.
    flock(fd, LOCK_EX | LOCK_NB);
    // mkstemp creates the file private; give it what an ordinary new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

bool ReplaceFile(const char* target, std::initializer_list<std::span<const uint8_t>> parts) {
    if (!target || parts.size() > MAX_PARTS) return false;
    IgnoreFileSizeSignal();
    char real[PATH_MAX];
    if (!FollowLinks(target, real)) return false;
    struct stat st;
    const bool exists = stat(real, &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return false;
        // Even where this user could replace it (root, or the folder's owner), a file without
        // write permission is one the user wants left alone.
        if ((st.st_mode & 0222) == 0 || access(real, W_OK) != 0) return false;
    }
    off_t total = 0;
    for (std::span<const uint8_t> part : parts) total += off_t(part.size());

    std::string name;
    const int fd = CreateTemporaryFor(real, name);
    if (fd < 0) {
        // A folder that takes no new files still lets the existing file be rewritten. Any other
        // failure (a full disk above all) would make that rewrite destroy the old content, so
        // it stops here.
        if (!exists || (errno != EACCES && errno != EPERM && errno != ENAMETOOLONG)) return false;
        return RewriteInPlace(real, parts, total);
    }
    if (exists) {
        // Best effort: only root may give a file away.
        [[maybe_unused]] const int given = fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    }
    bool ok = WriteParts(fd, parts) && fsync(fd) == 0;
    bool inPlace = false;
    if (ok && rename(name.c_str(), real) != 0) {
        ok = false;
        // A folder with the sticky bit lets only a file's owner replace it, but another user's
        // file that this user may write can still be rewritten; the complete temporary copy
        // showed that the disk has room for it.
        inPlace = exists && (errno == EPERM || errno == EACCES);
    } else if (ok) {
        SyncFolder(real);
    }
    if (!ok) unlink(name.c_str());
    ok = close(fd) == 0 && ok;
    if (inPlace) return RewriteInPlace(real, parts, total);
    return ok;
}

void RemoveStaleTemporaries(const char* target) {
    char real[PATH_MAX];
    if (!target || !FollowLinks(target, real)) return;
    const size_t len = FolderLength(real);
    const std::string prefix = TempPrefix(real + len);
    DIR* dir = opendir(len ? std::string(real, len).c_str() : ".");
    if (!dir) return;
    const int dirFd = dirfd(dir);
    const time_t now = std::time(nullptr);
    while (const dirent* e = readdir(dir)) {
        if (!IsTempName(e->d_name, prefix)) continue;
        const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // A save in progress holds the lock; the age also covers the moment between a save's
        // creating its file and taking the lock.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime >= STALE_SECONDS && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, e->d_name, 0);
        close(fd);
    }
    closedir(dir);
}
