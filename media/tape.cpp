#include "media/tape.h"

#include "media/archive.h"
#include "media/regularfile.h"
#include "media/savefile.h"
#include "z80/cpu.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const uint8_t TapeHeader[8] = {0x1F, 0xA6, 0xDE, 0xBA, 0xCC, 0x13, 0x7D, 0x74};

namespace {

void SetCarry(CpuState& cpu) {
    cpu.AF.b.l |= FLAG_C;
}
void ClearCarry(CpuState& cpu) {
    cpu.AF.b.l &= static_cast<uint8_t>(~FLAG_C);
}

void Rewind(const Tape& tape) {
    lseek(tape.TapeFile, 0, SEEK_SET);
}

// Moves forward to the next multiple of 8; beyond the end of the file this leaves a gap that
// reads as zero bytes once something is written after it.
bool Align(const Tape& tape) {
    off_t at = lseek(tape.TapeFile, 0, SEEK_CUR);
    if (at < 0) return false;
    if (at % 8 == 0) return true;
    return lseek(tape.TapeFile, (at + 7) & ~static_cast<off_t>(7), SEEK_SET) >= 0;
}

// Reads up to n bytes; fewer only at the end of the file or on an error.
size_t ReadBytes(const Tape& tape, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = read(tape.TapeFile, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// The search reads the image in blocks of this many bytes (a multiple of 8): a long stretch
// without a header costs a few reads per megabyte, not one per 8 bytes.
constexpr size_t SEARCH_BLOCK = 16 * 1024;

void FindHeader(const Tape& tape, CpuState& cpu) {
    if (!Align(tape)) {
        Rewind(tape);
        return;
    }
    uint8_t block[SEARCH_BLOCK];
    for (;;) {
        const size_t got = ReadBytes(tape, block, SEARCH_BLOCK);
        for (size_t at = 0; at + 8 <= got; at += 8) {
            if (std::memcmp(block + at, TapeHeader, 8) != 0) continue;
            // The tape stands at the first byte after the header.
            lseek(tape.TapeFile, -static_cast<off_t>(got - at - 8), SEEK_CUR);
            ClearCarry(cpu);
            return;
        }
        if (got < SEARCH_BLOCK) break; // the end of the image
    }
    Rewind(tape); // the next search starts from the beginning
}

void ReadByte(const Tape& tape, CpuState& cpu) {
    uint8_t value;
    if (ReadBytes(tape, &value, 1) < 1) {
        Rewind(tape);
        return;
    }
    cpu.AF.b.h = value;
    ClearCarry(cpu);
}

void WriteHeader(const Tape& tape, CpuState& cpu) {
    // A host write that fails (a full disk, a tape opened read-only) must reach the MSX as an
    // error: reporting success would let the user believe a program was saved that is lost.
    if (!Align(tape) || !WriteAll(tape.TapeFile, TapeHeader, 8)) return;
    ClearCarry(cpu);
}

} // namespace

bool TapeOpen(Tape& tape, const char* name) {
    TapeClose(tape);
    if (!name || !*name) return false;
    // A write beyond a file-size limit must reach the MSX as an error, not end the program.
    IgnoreFileSizeSignal();
    // A tape from a ZIP archive is read from a copy and cannot be saved to.
    if (IsArchiveName(name)) {
        tape.TapeFile = OpenArchiveImage(name, ArchiveImageKind::Tape, false);
        return tape.TapeFile >= 0;
    }
    // Only a regular file: a FIFO would block the first read until a writer comes, a device
    // such as /dev/zero would let a header search run for ever.
    tape.TapeFile = OpenRegularFile(name, O_RDWR);
    // An image the user may only read still loads; saving to it then reports an error.
    if (tape.TapeFile < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        tape.TapeFile = OpenRegularFile(name, O_RDONLY);
    return tape.TapeFile >= 0;
}

void TapeClose(Tape& tape) {
    if (tape.TapeFile >= 0) close(tape.TapeFile);
    tape.TapeFile = -1;
}

bool TapeTrap(Tape& tape, CpuState& cpu, uint16_t entry) {
    bool present = tape.TapeFile >= 0;
    switch (entry) {
    case 0x00E7: // TAPIOF
    case 0x00F0: // TAPOOF
    case 0x00F3: // STMOTR: there is no motor
        ClearCarry(cpu);
        return true;
    case 0x00E1: // TAPION
        SetCarry(cpu);
        if (present) FindHeader(tape, cpu);
        return true;
    case 0x00E4: // TAPIN
        SetCarry(cpu);
        if (present) ReadByte(tape, cpu);
        return true;
    case 0x00EA: // TAPOON: the long/short header request in A makes no difference here
        SetCarry(cpu);
        if (present) WriteHeader(tape, cpu);
        return true;
    case 0x00ED: // TAPOUT
        SetCarry(cpu);
        if (present) {
            uint8_t value = cpu.AF.b.h;
            if (WriteAll(tape.TapeFile, &value, 1)) ClearCarry(cpu);
        }
        return true;
    default: return false;
    }
}
