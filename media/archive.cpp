#include "media/archive.h"

#include "media/regularfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool EndsWith(const char* name, const char* ending) {
    const size_t n = std::strlen(name), e = std::strlen(ending);
    return n >= e && strcasecmp(name + n - e, ending) == 0;
}

ArchiveImageKind KindOfEntry(const char* name) {
    if (EndsWith(name, ".rom") || EndsWith(name, ".mx1") || EndsWith(name, ".mx2"))
        return ArchiveImageKind::Rom;
    if (EndsWith(name, ".dsk")) return ArchiveImageKind::Disk;
    if (EndsWith(name, ".cas")) return ArchiveImageKind::Tape;
    return ArchiveImageKind::None;
}

const char* KindName(ArchiveImageKind kind) {
    switch (kind) {
    case ArchiveImageKind::Rom: return "a cartridge image";
    case ArchiveImageKind::Disk: return "a disk image";
    case ArchiveImageKind::Tape: return "a tape image";
    default: return "no image";
    }
}

// An open archive, closed with the object. Only a regular file is opened: a FIFO would block
// the open until a writer came.
struct Archive {
    unzFile zip = nullptr;
    explicit Archive(const char* path) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) zip = unzOpen64(path);
    }
    ~Archive() {
        if (zip) unzClose(zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
};

// Moves to the archive's image and tells its kind, name and size; None with the reason else.
ArchiveImageKind Locate(Archive& a, const char* path, std::string& entry, unz_file_info64& info,
                        std::string& error) {
    if (!a.zip) {
        struct stat st;
        error = stat(path, &st) != 0   ? std::strerror(errno)
                : !S_ISREG(st.st_mode) ? "not a regular file"
                                       : "not a ZIP archive, or a damaged one";
        return ArchiveImageKind::None;
    }
    int at = unzGoToFirstFile(a.zip);
    while (at == UNZ_OK) {
        char name[1024];
        if (unzGetCurrentFileInfo64(a.zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        const ArchiveImageKind kind = KindOfEntry(name);
        if (kind != ArchiveImageKind::None) {
            entry = name;
            return kind;
        }
        at = unzGoToNextFile(a.zip);
    }
    error = at == UNZ_END_OF_LIST_OF_FILE
                ? "holds no cartridge, disk or tape image (.rom, .mx1, .mx2, .dsk, .cas)"
                : "a damaged ZIP archive";
    return ArchiveImageKind::None;
}

// A temporary file for the image, already removed from its folder (it goes with the last
// descriptor): `fd` to write it through, `result` (the same, or one that only reads, taken
// before the name went) for the loader. False when none can be created.
bool TemporaryFile(bool writable, int& fd, int& result) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kivo-image-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    result = writable ? fd : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unlink(path.c_str());
    if (result >= 0) return true;
    close(fd);
    return false;
}

// The entry the archive stands at, copied piece by piece into the file `fd`; false with the
// reason else.
bool CopyEntry(Archive& a, const unz_file_info64& info, int fd, std::string& error) {
    if (info.flag & 1) {
        error = "is encrypted";
        return false;
    }
    if (info.uncompressed_size > ARCHIVE_IMAGE_LIMIT) {
        error = "is too large";
        return false;
    }
    if (unzOpenCurrentFile(a.zip) != UNZ_OK) {
        error = "cannot be read: a damaged archive";
        return false;
    }
    unsigned char piece[16384];
    size_t size = 0;
    bool written = true;
    int got = 0;
    // The size in the directory may lie: the copying itself stops at the limit.
    while (written && size <= ARCHIVE_IMAGE_LIMIT &&
           (got = unzReadCurrentFile(a.zip, piece, sizeof piece)) > 0) {
        written = WriteAll(fd, piece, size_t(got));
        size += size_t(got);
    }
    const int closed = unzCloseCurrentFile(a.zip);
    if (!written) {
        error = "does not fit into the temporary folder";
        return false;
    }
    if (size > ARCHIVE_IMAGE_LIMIT) {
        error = "is too large";
        return false;
    }
    if (got < 0 || closed != UNZ_OK) {
        error = closed == UNZ_CRCERROR ? "is damaged (its checksum does not match)"
                                       : "cannot be read: a damaged archive";
        return false;
    }
    return true;
}

} // namespace

bool IsArchiveName(const char* name) {
    return name && EndsWith(name, ".zip");
}

ArchiveImageKind FindArchiveImage(const char* archive, std::string& error) {
    Archive a(archive);
    std::string entry;
    unz_file_info64 info;
    return Locate(a, archive, entry, info, error);
}

int OpenArchiveImage(const char* archive, ArchiveImageKind kind, bool writable) {
    Archive a(archive);
    std::string entry, error;
    unz_file_info64 info;
    const ArchiveImageKind found = Locate(a, archive, entry, info, error);
    int fd = -1, result = -1;
    if (found == ArchiveImageKind::None) {
        // error says why
    } else if (found != kind) {
        error = std::string("holds ") + KindName(found) + ", not " + KindName(kind);
    } else if (!TemporaryFile(writable, fd, result)) {
        error = "no room for a copy of '" + entry + "' in the temporary folder";
    } else if (!CopyEntry(a, info, fd, error) || lseek(result, 0, SEEK_SET) != 0) {
        error = "'" + entry + "' in it " + error;
        if (result != fd) close(result);
        result = -1;
    }
    if (fd >= 0 && fd != result) close(fd);
    if (result < 0) std::fprintf(stderr, "%s: %s\n", archive, error.c_str());
    return result;
}

std::string ArchiveDiskName(const char* archive) {
    std::string name(archive);
    if (IsArchiveName(archive)) name.resize(name.size() - 4);
    return name + ".dsk";
}
