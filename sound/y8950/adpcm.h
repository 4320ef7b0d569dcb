// The ADPCM unit of the Y8950 (MSX-AUDIO): 256 KB of sample memory that the
// CPU fills and reads back through the chip's registers, and a decoder that
// plays 4-bit ADPCM from that memory at a programmable rate and volume.
//
// Registers (chip register, index here = register - 0x07):
//   0x07 control: bit 7 start, bit 4 repeat, bit 0 reset
//   0x08 low five bits: port control (stored only)
//   0x09/0x0A start address, 0x0B/0x0C end address, in 4-byte units
//   0x0D/0x0E stored only
//   0x0F memory data: a write stores the next byte from start on; a read (port
//        1 with register 0x0F latched) returns the next byte, after two dummy
//        reads that follow every register write
//   0x10/0x11 delta-N, the playback rate: delta-N / 65536 nibbles per chip
//        sample (clock / 72)
//   0x12 volume
//
// Playback runs at the output rate: a 16.16 position advances by a step
// derived from delta-N, each whole unit decodes one nibble, and the output
// moves linearly between the half-way points of successive decoded values.
// The chip adds the output to its FM accumulator and shows the end flag in
// status bit 4.
//
// Known gaps: the stored-only registers (0x08, 0x0D, 0x0E) have no effect;
// there is no recording (no analogue input) and no DAC output through
// registers 0x15-0x17.
#pragma once

#include <cstdint>

// The sample memory of the MSX-AUDIO unit.
constexpr uint32_t Y8950_ADPCM_MEMORY_KB = 256;

struct Y8950Adpcm {
    uint8_t* memory;       // sample memory, memorySize bytes, owned by the unit
    uint32_t memorySize;   // bytes; 0 without sample memory
    double frequencyBase;  // the chip's clock / rate / 72
    int32_t outputRange;   // 0x4000000: full scale of the output level
    uint8_t registers[16]; // chip registers 0x07 to 0x16
    uint8_t portState;     // start (bit 7) and repeat (bit 4) of register 0x07
    uint8_t portControl;   // register 0x08 & 0x1F, stored only
    uint8_t addressShift;  // 2: addresses in the registers count 4-byte units
    uint8_t readCounter;   // dummy reads since the last register write
    uint8_t playing;
    uint8_t endFlag;     // end of the sample or of the memory reached
    uint8_t currentByte; // the byte whose low nibble is decoded next
    uint32_t nibbleAddress;
    int64_t position;                     // 16.16; below 0 before a fast start's first nibble
    uint32_t step;                        // position increment per output sample
    uint32_t start, end;                  // byte addresses
    uint32_t readPosition, writePosition; // offsets from start for CPU reads and writes
    uint32_t deltaN;
    int32_t volume;      // register 0x12 x 8
    int32_t accumulator; // decoded value, -32768..32767
    int32_t stepSize;    // adaptive step, 127..0x6000
    int32_t outputLevel; // added to the chip's accumulator every sample
    int32_t volumeStep;  // volume x step / 65536
    int32_t midpoint;    // half-way between the last two decoded values
    int32_t levelStep;   // change of the output level per sample
    // floor((2^64 - 1) / reciprocalStep), made when the step changes, so that the level
    // interpolation divides by multiplying. Follows from the step: not saved.
    uint64_t reciprocal;
    uint32_t reciprocalStep;
};

// Allocates memoryKb KB of cleared sample memory (none for 0). Returns false
// when memory runs out. The other fields are set by the chip's reset.
bool Y8950AdpcmCreate(Y8950Adpcm& unit, uint32_t memoryKb);
void Y8950AdpcmDestroy(Y8950Adpcm& unit);
// Clears the playback state; the register bytes, the read and write positions,
// delta-N and the sample memory keep their contents.
void Y8950AdpcmReset(Y8950Adpcm& unit);
// index = chip register - 0x07 (0..15).
void Y8950AdpcmWrite(Y8950Adpcm& unit, unsigned index, uint8_t value);
// The next byte of sample memory for the CPU (register 0x0F read).
uint8_t Y8950AdpcmReadByte(Y8950Adpcm& unit);
// Advances playback by one output sample and returns the value the chip adds
// to its accumulator. Called only while the unit is playing.
int32_t Y8950AdpcmNextSample(Y8950Adpcm& unit);

// The unit's part of the engine's image in a state file: registers, playback state and the
// whole sample memory (its size is the instance's). The step and the volume step are derived
// anew from delta-N, the volume and the unit's rate; values come back in their range.
struct ChipStateWriter;
struct ChipStateReader;
void Y8950AdpcmSaveState(const Y8950Adpcm& unit, ChipStateWriter& out);
void Y8950AdpcmLoadState(Y8950Adpcm& unit, ChipStateReader& in);
