#include "media/disk.h"

#include "media/regularfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "media/archive.h"
#include "media/savefile.h"

// Rows are found by descriptor minus 0xF8, so their order is fixed, and the GEO_ constants must
// follow any change of columns.
const uint8_t MediaGeometry[8][12] = {
    // total (LE32)    sides root  trk  fat  clu
    {0xD0, 0x02, 0, 0, 1, 112, 9, 2, 2, 0, 0, 0}, // 0xF8: 720
    {0xA0, 0x05, 0, 0, 2, 112, 9, 3, 2, 0, 0, 0}, // 0xF9: 1440
    {0x80, 0x02, 0, 0, 1, 112, 8, 1, 2, 0, 0, 0}, // 0xFA: 640
    {0x00, 0x05, 0, 0, 2, 112, 8, 2, 2, 0, 0, 0}, // 0xFB: 1280
    {0x68, 0x01, 0, 0, 1, 64, 9, 2, 1, 0, 0, 0},  // 0xFC: 360
    {0xD0, 0x02, 0, 0, 2, 112, 9, 2, 2, 0, 0, 0}, // 0xFD: 720
    {0x40, 0x01, 0, 0, 1, 64, 8, 1, 1, 0, 0, 0},  // 0xFE: 320
    {0x80, 0x02, 0, 0, 2, 112, 8, 1, 2, 0, 0, 0}, // 0xFF: 640
};

const uint8_t BootSectorTemplate[SECTOR_SIZE] = {
#include "media/boot_sector.inc"
};

namespace {

// Byte positions within a MediaGeometry row; bytes 0-3 before them hold the total.
enum : int { GEO_SIDES = 4, GEO_ROOT = 5, GEO_TRACK = 6, GEO_FAT = 7, GEO_CLUSTER = 8 };

bool ValidDrive(int drive) {
    return drive >= 0 && drive < DISK_DRIVES;
}

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Stores the low 16 bits, low byte first; higher bits are dropped.
void PutWord(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Byte offset of a sector, or -1 when the file offset type cannot hold it.
off_t SectorOffset(uint32_t sector) {
    int64_t at = static_cast<int64_t>(sector) * SECTOR_SIZE;
    // One sector is subtracted so that the sector's end fits as well as its start. With a 32-bit
    // off_t the last sector accepted is 4194302.
    if (at > static_cast<int64_t>(std::numeric_limits<off_t>::max()) - SECTOR_SIZE) return -1;
    return static_cast<off_t>(at);
}

// Number of consecutive 1 bits from bit 0.
int LowOnes(unsigned v) {
    int n = 0;
    while (v & 1) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Writes all `n` bytes at the offset `at`, going on after a short write or a signal; false on an
// error (a full disk, a file-size limit).
bool WriteAt(int fd, const uint8_t* bytes, size_t n, off_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = pwrite(fd, bytes + done, n - done, at + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// Gives the complete file `temp` the name `target` as well, never replacing a file of that
// name: a link fails when the name is taken. A file system without hard links (FAT, as on a
// memory card) takes a rename once the name is seen to be free.
bool PlaceNew(const char* temp, const char* target) {
    if (link(temp, target) == 0) return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat st;
    return lstat(target, &st) != 0 && errno == ENOENT && rename(temp, target) == 0;
}

// A disk from an archive is about to change: its copy becomes the file beside the archive, which
// the drive uses from then on. The copy is written whole to a temporary file in that folder and
// only then given its name, so that a run killed part-way leaves no short disk there (which the
// next insert of the archive would take instead of the archive's). An existing file of that name
// is never replaced: the write fails and nothing is left.
bool MoveToWriteBack(DiskDrives& disks, int drive) {
    const char* target = disks.WriteBack[drive].c_str();
    const int copy = disks.DiskFile[drive];
    std::string temp;
    const int fd = CreateTemporaryFor(target, temp);
    if (fd < 0) return false;
    bool ok = true;
    uint8_t piece[64 * SECTOR_SIZE];
    for (off_t at = 0; ok;) {
        const ssize_t got = pread(copy, piece, sizeof piece, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = WriteAt(fd, piece, size_t(got), at);
        at += got;
    }
    ok = ok && fsync(fd) == 0 && PlaceNew(temp.c_str(), target);
    unlink(temp.c_str());
    if (!ok) {
        close(fd);
        return false;
    }
    close(copy);
    disks.DiskFile[drive] = fd;
    disks.WriteBack[drive].clear();
    return true;
}

} // namespace

int32_t MediaTotalSectors(uint8_t media) {
    if (media < 0xF8) return -1;
    const uint8_t* row = MediaGeometry[media - 0xF8];
    // For 0xF9 the bytes 0xA0, 0x05 give 160 + 5 * 256 = 1440.
    return row[0] | row[1] << 8 | row[2] << 16 | row[3] << 24;
}

bool DiskPresent(const DiskDrives& disks, int drive) {
    // The range check must come first, since it keeps a bad drive number from indexing the array.
    return ValidDrive(drive) && disks.DiskFile[drive] >= 0;
}

uint32_t DiskImageSectors(const DiskDrives& disks, int drive) {
    struct stat st;
    if (!DiskPresent(disks, drive) || fstat(disks.DiskFile[drive], &st) != 0) return 0;
    // The division drops a partial sector at the end: a file of 1000 bytes counts as one sector.
    int64_t sectors = static_cast<int64_t>(st.st_size) / SECTOR_SIZE;
    return sectors > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
}

bool ChangeDisk(DiskDrives& disks, int drive, const char* name) {
    if (!ValidDrive(drive)) return false;
    if (disks.DiskFile[drive] >= 0) close(disks.DiskFile[drive]);
    disks.DiskFile[drive] = -1;
    disks.DiskReadOnly[drive] = false;
    disks.WriteBack[drive].clear();
    if (!name || !*name) return true;
    std::string beside;
    if (IsArchiveName(name)) {
        beside = ArchiveDiskName(name);
        RemoveStaleTemporaries(beside.c_str()); // what the first change of a killed run left
        if (access(beside.c_str(), F_OK) != 0) {
            disks.DiskFile[drive] = OpenArchiveImage(name, ArchiveImageKind::Disk, true);
            if (disks.DiskFile[drive] < 0) return false;
            disks.WriteBack[drive] = beside;
            return true;
        }
        name = beside.c_str();
    }
    int fd = OpenRegularFile(name, O_RDWR);
    if (fd < 0) {
        fd = OpenRegularFile(name, O_RDONLY);
        if (fd < 0) return false;
        disks.DiskReadOnly[drive] = true;
    }
    disks.DiskFile[drive] = fd;
    return true;
}

bool ReadSector(const DiskDrives& disks, int drive, uint8_t* buffer, uint32_t sector) {
    if (!DiskPresent(disks, drive)) return false;
    off_t at = SectorOffset(sector);
    if (at < 0) return false;
    size_t done = 0;
    while (done < SECTOR_SIZE) {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked, hence the loop; when a later pass fails, the start of buffer has
        // already been overwritten.
        ssize_t got = pread(disks.DiskFile[drive], buffer + done, SECTOR_SIZE - done,
                            at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false; // error, or the end of a short image
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteSector(DiskDrives& disks, int drive, const uint8_t* buffer, uint32_t sector) {
    if (!DiskPresent(disks, drive) || disks.DiskReadOnly[drive]) return false;
    if (!disks.WriteBack[drive].empty() && !MoveToWriteBack(disks, drive)) return false;
    off_t at = SectorOffset(sector);
    if (at < 0) return false;
    return WriteAt(disks.DiskFile[drive], buffer, SECTOR_SIZE, at);
}

int BuildDiskParameters(const DiskDrives& disks, int drive, uint8_t out[18]) {
    if (!DiskPresent(disks, drive)) return DISK_NOT_READY;
    uint8_t boot[SECTOR_SIZE];
    if (!ReadSector(disks, drive, boot, 0)) return DISK_OTHER_ERROR;
    unsigned bytesPerSector = Word(boot + 0x0B);
    unsigned sectorsPerCluster = boot[0x0D];
    unsigned reserved = Word(boot + 0x0E);
    unsigned fats = boot[0x10];
    unsigned rootEntries = boot[0x11]; // the low byte only
    unsigned total = Word(boot + 0x13);
    unsigned media = boot[0x15];
    unsigned sectorsPerFat = Word(boot + 0x16);
    // Not a disk this system could have written or read: the block would need a division by
    // zero. Refuse it like an unreadable boot sector.
    if (bytesPerSector == 0 || sectorsPerCluster == 0) return DISK_OTHER_ERROR;

    // A directory entry takes 32 bytes, so 512-byte sectors hold 16 and give mask 15, whose four
    // low ones become the shift in out[4].
    unsigned dirMask = (bytesPerSector / 32 - 1) & 0xFF;
    unsigned clusterMask = (sectorsPerCluster - 1) & 0xFF;
    // The shift is one more than log2 of the cluster size: 1 sector gives mask 0 and shift 1, 2
    // sectors give mask 1 and shift 2.
    unsigned clusterShift = (clusterMask & 1) ? LowOnes(clusterMask) + 1 : 1;
    // Reserved sectors come first, then the FAT copies, the root directory and the data. With 1
    // reserved sector, 2 FATs of 3 sectors and 112 entries, the directory starts at 7 and the data
    // at 7 + 112 * 32 / 512 = 14.
    unsigned firstDir = (fats * sectorsPerFat + reserved) & 0xFFFF;
    unsigned firstData = (firstDir + rootEntries * 32 / bytesPerSector) & 0xFFFF;
    unsigned clusters = ((total - firstData) & 0xFFFF) / sectorsPerCluster;

    out[0] = static_cast<uint8_t>(media);
    PutWord(out + 1, bytesPerSector);
    out[3] = static_cast<uint8_t>(dirMask);
    out[4] = static_cast<uint8_t>(LowOnes(dirMask));
    out[5] = static_cast<uint8_t>(clusterMask);
    out[6] = static_cast<uint8_t>(clusterShift);
    PutWord(out + 7, reserved);
    out[9] = static_cast<uint8_t>(fats);
    out[10] = static_cast<uint8_t>(rootEntries);
    PutWord(out + 11, firstData);
    PutWord(out + 13, clusters);
    out[15] = static_cast<uint8_t>(sectorsPerFat);
    PutWord(out + 16, firstDir);
    return -1;
}

void BuildBootSector(uint8_t media, uint8_t out[SECTOR_SIZE]) {
    std::memcpy(out, BootSectorTemplate, SECTOR_SIZE);
    // A descriptor without a geometry row gets the template unchanged; the check also keeps the
    // row index from going negative.
    if (media < 0xF8) return;
    const uint8_t* row = MediaGeometry[media - 0xF8];
    // Only the fields that depend on the medium, and the name, are patched; the rest of the header
    // and the boot program stay as in the template.
    std::memcpy(out + 0x03, "Kivodisk", 8);
    out[0x0D] = row[GEO_CLUSTER];
    PutWord(out + 0x11, row[GEO_ROOT]);
    PutWord(out + 0x13, static_cast<unsigned>(MediaTotalSectors(media)));
    out[0x15] = media;
    PutWord(out + 0x16, row[GEO_FAT]);
    PutWord(out + 0x18, row[GEO_TRACK]);
    PutWord(out + 0x1A, row[GEO_SIDES]);
}

int FormatDisk(DiskDrives& disks, int drive, int choice) {
    if (choice != 1 && choice != 2) return DISK_OTHER_ERROR;
    if (!DiskPresent(disks, drive)) return DISK_NOT_READY;
    uint8_t media = choice == 1 ? 0xF9 : 0xF8;
    const uint8_t* row = MediaGeometry[media - 0xF8];
    uint8_t sector[SECTOR_SIZE];
    BuildBootSector(media, sector);
    if (!WriteSector(disks, drive, sector, 0)) return DISK_WRITE_PROTECTED;

    uint32_t n = 1;
    auto put = [&](const uint8_t* data) { return WriteSector(disks, drive, data, n++); };
    uint8_t zero[SECTOR_SIZE] = {};
    for (int copy = 0; copy < 2; ++copy) {
        std::memset(sector, 0, SECTOR_SIZE);
        sector[0] = media;
        sector[1] = 0xFF;
        sector[2] = 0xFF;
        if (!put(sector)) return DISK_WRITE_FAULT;
        for (int i = 1; i < row[GEO_FAT]; ++i)
            if (!put(zero)) return DISK_WRITE_FAULT;
    }
    for (int i = 0; i < row[GEO_ROOT] / 16; ++i)
        if (!put(zero)) return DISK_WRITE_FAULT;
    std::memset(sector, 0xFF, SECTOR_SIZE);
    uint32_t total = static_cast<uint32_t>(MediaTotalSectors(media));
    while (n < total)
        if (!put(sector)) return DISK_WRITE_FAULT;
    return -1;
}
