// Opening the files the machine reads (system ROMs, cartridges, state files, the battery-backed
// memories, tapes and disks) so that no file can hang it: a FIFO would block the open until a
// writer comes and a read until data comes, a device such as /dev/zero never ends. The file is
// opened without blocking and taken only when it is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <zlib.h>

// Opens `name` with `flags` (O_RDONLY, O_RDWR; O_CLOEXEC is added) only when it is a regular
// file. Returns the descriptor, in blocking mode, or -1 (errno from the open, or EINVAL for a
// file that is not regular).
int OpenRegularFile(const char* name, int flags);

// The same for reading through the gzip layer (plain files are read as they are); null when the
// file cannot be opened or is not regular.
gzFile GzOpenRegular(const char* name);

// Whether `name` exists but is no regular file (a FIFO, a device, a folder, a socket): for the
// message that says why such a file was not used.
bool IsPresentButNotRegular(const char* name);

// Writes all `n` bytes at the descriptor's offset, going on after a short write or a signal;
// false on an error (a full disk, a file-size limit, a file opened read-only).
bool WriteAll(int fd, const uint8_t* bytes, size_t n);
