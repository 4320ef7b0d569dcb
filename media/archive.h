// ZIP archives that hold a cartridge, disk or tape image.
//
// The image is the archive's first entry whose name ends in .rom, .mx1, .mx2 (a cartridge),
// .dsk (a disk) or .cas (a tape), in any letter case; the other entries are not looked at. The
// loaders read it from a temporary copy outside the archive, which nothing ever writes back into
// the archive: a disk the program changes goes to a .dsk beside it (see disk.h).
#pragma once

#include <string>

enum class ArchiveImageKind { None, Rom, Disk, Tape };

// The largest image taken out of an archive; larger entries are refused (a ROM holds at most
// 4 MB, a disk 720 KB).
constexpr unsigned long ARCHIVE_IMAGE_LIMIT = 16ul << 20;

// Whether the file name ends in ".zip", in any letter case.
bool IsArchiveName(const char* name);

// The kind of the image in the archive, or None with the reason in `error` (no such file, not a
// ZIP archive or a damaged one, no image in it).
ArchiveImageKind FindArchiveImage(const char* archive, std::string& error);

// The archive's image as an open temporary file that is already removed from its folder (it
// goes when the descriptor is closed), at offset 0, opened read-write or read-only. The image
// must be of the kind asked for. Returns the descriptor, or -1 after one line on standard error
// that names the archive and the reason (damaged, no such image, too large, no room).
int OpenArchiveImage(const char* archive, ArchiveImageKind kind, bool writable);

// The file beside the archive that a changed disk image goes to: the archive's name with ".dsk"
// in place of its ".zip".
std::string ArchiveDiskName(const char* archive);
