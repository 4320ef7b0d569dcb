/*
 * Opens a file first and checks its type on the descriptor, which the gzip opener then wraps; the
 * write loop takes an open descriptor.
 */
#include "media/regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const char* name, int flags) {
    if (!name || !*name) {
        errno = ENOENT;
        return -1;
    }
    const int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Asking the descriptor, not the name, tests the very file that was opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    // Regular files never block; the flag goes so that nothing later takes the descriptor for
    // one that may.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

gzFile GzOpenRegular(const char* name) {
    const int fd = OpenRegularFile(name, O_RDONLY);
    if (fd < 0) return nullptr;
    gzFile f = gzdopen(fd, "rb");
    // Once gzdopen succeeds, gzclose also closes fd; after a failure it must be closed here.
    if (!f) close(fd);
    return f;
}

bool IsPresentButNotRegular(const char* name) {
    struct stat st;
    return name && stat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

bool WriteAll(int fd, const uint8_t* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying without progress could loop
        // forever.
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}
