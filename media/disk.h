// Disk drives A and B on image files of raw 512-byte sectors (sector n at bytes n*512 onward),
// the media geometry table and the format routine with its boot sector.
//
// No floppy controller is emulated: the disk ROM's entries are trapped (see traps.h) and served
// here directly on the image files. Nothing is cached: every sector goes straight to the file.
#pragma once

#include <cstdint>
#include <string>

enum : int { SECTOR_SIZE = 512, DISK_DRIVES = 2 };

// MSX disk error codes, returned in A with carry set.
enum : uint8_t {
    DISK_WRITE_PROTECTED = 0x00,  // the format could not write the boot sector
    DISK_NOT_READY = 0x02,        // no disk in the drive
    DISK_DATA_ERROR = 0x04,       // a sector read failed
    DISK_RECORD_NOT_FOUND = 0x08, // sectors beyond the medium
    DISK_WRITE_FAULT = 0x0A,      // a sector write failed
    DISK_OTHER_ERROR = 0x0C,      // bad format choice, unusable boot sector
};

struct DiskDrives {
    int DiskFile[DISK_DRIVES] = {-1, -1};            // open image file, negative when empty
    bool DiskReadOnly[DISK_DRIVES] = {false, false}; // the image could only be opened for reading
    // A disk from a ZIP archive plays from a temporary copy; its first write creates this file
    // beside the archive with the copy's content, and the drive goes on with that file. Empty
    // for other disks and once the file is there.
    std::string WriteBack[DISK_DRIVES];
};

// One 12-byte row per media descriptor 0xF8-0xFF: total sectors (32-bit little-endian), sides,
// root-directory entries, sectors per track, sectors per FAT, sectors per cluster, 3 zeros.
extern const uint8_t MediaGeometry[8][12];
// Sector 0 of a fresh disk: the header (rewritten by every format) and the boot program.
extern const uint8_t BootSectorTemplate[SECTOR_SIZE];

// Total sectors of the medium with this descriptor, or -1 when the table has no such row.
int32_t MediaTotalSectors(uint8_t media);

bool DiskPresent(const DiskDrives& disks, int drive);
// Whole sectors in the drive's image file (0 for an empty drive).
uint32_t DiskImageSectors(const DiskDrives& disks, int drive);
// Closes the drive's image, then opens name read-write, else read-only. name null or empty
// leaves the drive empty. Returns whether an image is now open (true for an empty request).
// A ZIP archive (archive.h) gives its disk image; when the .dsk beside it that the disk's
// changes go to is already there, from an earlier run, that file is the disk instead.
bool ChangeDisk(DiskDrives& disks, int drive, const char* name);
// Exactly 512 bytes at sector n; false when the drive is empty, the sector lies beyond the
// file (read) or the image is read-only (write).
bool ReadSector(const DiskDrives& disks, int drive, uint8_t* buffer, uint32_t sector);
bool WriteSector(DiskDrives& disks, int drive, const uint8_t* buffer, uint32_t sector);

// The drive parameter block of the image's boot sector: the 18 bytes that the MSX keeps from
// offset 1 of its parameter block. Returns -1, or an error code when the drive is empty or the
// boot sector is unreadable or unusable.
int BuildDiskParameters(const DiskDrives& disks, int drive, uint8_t out[18]);
// The boot sector that a format with this media descriptor (a geometry row) writes.
void BuildBootSector(uint8_t media, uint8_t out[SECTOR_SIZE]);
// Formats the image in the drive: choice 1 = 720 KB double-sided (0xF9), 2 = 360 KB
// single-sided (0xF8). Returns -1, or an error code.
int FormatDisk(DiskDrives& disks, int drive, int choice);
