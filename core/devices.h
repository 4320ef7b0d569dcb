// The seam between the machine core and the devices of the other subsystems: renderers,
// sprites, command engine, presentation, button poll, sound chips, SCC, traps, disks, tape,
// clock chip, printer and Kanji ROM.
//
// Every call from the core into such a device goes through one of these functions. A device
// the machine does not have (the FM sound chips) does nothing, and its ports read 0xFF like a
// port without a device.
#pragma once

#include <cstdint>

struct Machine;
struct CpuState;

// Video.
void DeviceRenderLine(Machine& m, int line); // draw display line `line`
void DeviceCheckSprites(Machine& m);         // sprite collisions, once per frame
void DeviceCommandStep(Machine& m);          // command engine, once per line
void DeviceBlinkStep(Machine& m);            // TEXT2 blink, once per frame
void DevicePresentFrame(Machine& m);         // show the drawn frame

// Front end.
void DevicePollButtons(Machine& m); // once per frame at line 192; may set ExitRequest

// Sound.
uint8_t DevicePsgRead(Machine& m, uint8_t reg);
void DevicePsgWrite(Machine& m, uint8_t reg, uint8_t value);
void DeviceOpllWrite(Machine& m, uint8_t reg, uint8_t value);
uint8_t DeviceAudioRead(Machine& m, int port); // MSX-AUDIO, port 0 or 1
void DeviceAudioWrite(Machine& m, int port, uint8_t value);
void DeviceSccAreaWrite(Machine& m, uint16_t addr, uint8_t value);
void DeviceSoundFrame(Machine& m); // once per frame at line 192, after the button poll

// Traps, disks and tape.
void DeviceBiosTrap(Machine& m, CpuState& cpu);
void DeviceChangeDisk(Machine& m, int drive, const char* name); // name null: eject and close
void DeviceOpenTape(Machine& m, const char* name);
void DeviceCloseTape(Machine& m);

// Clock chip.
void DeviceClockLoad(Machine& m);                  // read "cmos.rom" or take the default registers
void DeviceClockReset(Machine& m);                 // register index and mode to 0
void DeviceClockSave(Machine& m);                  // write "CMOS.ROM" when the CMOS changed
void DeviceClockSelect(Machine& m, uint8_t value); // port 0xB4
uint8_t DeviceClockRead(Machine& m);               // port 0xB5
void DeviceClockWrite(Machine& m, uint8_t value);  // port 0xB5

// Printer.
void DevicePrinterStart(Machine& m);                // output goes to standard output
uint8_t DevicePrinterStatus(Machine& m);            // port 0x90
void DevicePrinterWrite(Machine& m, uint8_t value); // port 0x91
void DevicePrinterStop(Machine& m);                 // shutdown: everything printed goes out

// Kanji ROM (the image is m.kanji.KanjiRom, loaded by start-up).
void DeviceKanjiWrite(Machine& m, int port, uint8_t value); // port 0 = 0xD8, 1 = 0xD9
uint8_t DeviceKanjiRead(Machine& m);                        // port 0xD9
