// Machine start-up and shutdown: memories, the system ROM set with its trap patches,
// cartridges, disks, tape, device resets, the automatic state load, then the run.
#pragma once

#include <cstddef>
#include <cstdint>

struct Machine;
struct FreeList;

// Records a block that lives until shutdown; false (and nothing recorded) when the list is full.
bool FreeListAdd(FreeList& list, void* block);
// Allocates `size` bytes filled with `fill` and records them; null on failure.
uint8_t* FreeListAlloc(FreeList& list, size_t size, uint8_t fill);
// Frees every recorded block.
void FreeListRelease(FreeList& list);

// Reads exactly `size` bytes from the start of a plain or gzip-compressed file. With no buffer
// one is allocated and recorded in the free list. Null when the file cannot be opened, is
// shorter than `size`, or the allocation fails.
uint8_t* LoadRomFile(FreeList& list, const char* name, size_t size, uint8_t* buffer);

// The state file name derived from a cartridge name: its extension replaced by ".sta", or
// ".sta" appended when it has none. Only the last path component's dot counts.
// Returns a block recorded in the free list (null on failure).
char* BuildStateName(FreeList& list, const char* cartName);

// All stored formats are little-endian: a big-endian host is refused with a two-line message on
// standard output. True when the host was refused.
bool RefuseBigEndianHost(bool bigEndian);

// Start-up steps up to and including the state load; false when the machine cannot run (a
// system ROM missing, an allocation failed, a big-endian host). A missing system ROM is named
// in one line on standard error.
bool SetUpMachine(Machine& m);
// Runs the CPU until the run is ended (IRQ_QUIT); returns the PC at that moment. A run goes on
// from where the last one stopped (taking first the interrupt request of the tick it stopped
// at) and serves the buttons' state commands between two ticks.
uint16_t RunMachine(Machine& m);
// Runs the machine for one frame: from where the previous RunFrame stopped (or from start-up)
// to the start of the next frame, right after that frame's presentation. The interrupt request
// of the tick it stopped at is taken first, so that frame-by-frame runs are the same run as an
// uninterrupted one. Returns early, at line 192, when the run is asked to quit (ExitRequest).
void RunFrame(Machine& m);
// SetUpMachine, then RunMachine: 0 when start-up failed before the CPU ran, 1 after a run.
int StartMachine(Machine& m);
// Writes back the battery-backed memories that changed, frees every start-up block and closes
// the media. Safe after a failed start and when called twice.
void StopMachine(Machine& m);
