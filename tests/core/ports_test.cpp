/*
 * Drives the machine's I/O ports and the bare PPI state, then checks the values read back and the
 * state left behind. A write often sets a latch that later reads depend on, so the order of calls
 * within a test matters. The last test follows whole paths: port 0xA8 through PPI port A into the
 * memory map, and port 0xAA through port C to the keyboard row read at 0xA9.
 */
#include <gtest/gtest.h>

#include "core/ports.h"
#include "media/ppi.h"
#include "tests/support/machine.h"

namespace {

TEST(Ports, UnassignedPortsAndPresence) {
    TestMachine t;
    for (int port : {0x00, 0x80, 0x9A, 0x9B, 0xA0, 0xA1, 0xD8, 0x91, 0xB4, 0x7C})
        EXPECT_EQ(PortIn(t.m, uint8_t(port)), 0xFF) << port;
    EXPECT_EQ(PortIn(t.m, 0x04), 2);
    EXPECT_EQ(PortIn(t.m, 0x05), 0);
    t.m.settings.MsxAudioOn = 0;
    EXPECT_EQ(PortIn(t.m, 0x04), 0xFF);
    EXPECT_EQ(PortIn(t.m, 0x05), 0xFF);
    EXPECT_EQ(PortIn(t.m, 0xC0), 0xFF);
    // Writes to ports without a device change nothing the machine shows.
    uint8_t* before[8];
    std::memcpy(before, t.m.mem.ReadPage, sizeof before);
    PortOut(t.m, 0x00, 0x12);
    PortOut(t.m, 0x90, 0x00);
    EXPECT_EQ(0, std::memcmp(before, t.m.mem.ReadPage, sizeof before));
    EXPECT_EQ(t.m.mem.PrimarySlotReg, 0);
}

TEST(Ports, PsgJoystickAndPortB) {
    TestMachine t;
    PortOut(t.m, 0xA0, 14);
    EXPECT_EQ(PortIn(t.m, 0xA2), 0x7F);
    PortOut(t.m, 0xA0, 15);
    PortOut(t.m, 0xA1, 0xC0);
    EXPECT_EQ(PortIn(t.m, 0xA2), 0xC0);
    // Port B reads back with its low four bits clear, so 0x3F gives 0x30, while PsgR15Copy keeps
    // the full byte.
    PortOut(t.m, 0xA1, 0x3F);
    EXPECT_EQ(PortIn(t.m, 0xA2), 0x30);
    EXPECT_EQ(t.m.PsgR15Copy, 0x3F);
    PortOut(t.m, 0xA0, 0x8F); // the latch keeps the whole byte: not register 15
    PortOut(t.m, 0xA1, 0x00);
    EXPECT_EQ(t.m.PsgR15Copy, 0x3F);
    EXPECT_EQ(t.m.PsgLatch, 0x8F);
    PortOut(t.m, 0x7C, 0x21);
    EXPECT_EQ(t.m.OpllLatch, 0x21);
}

TEST(Ppi, ResetStateIsAllInputs) {
    PpiState p;
    ResetPPI(p);
    EXPECT_EQ(p.Control, 0x9B);
    EXPECT_EQ(PpiWrite(p, 0, 0xF0), 1);
    EXPECT_EQ(p.Output[0], 0);
    EXPECT_EQ(PpiRead(p, 0), 0); // Input A
    EXPECT_EQ(PpiRead(p, 3), 0x9B);
    EXPECT_EQ(PpiWrite(p, 4, 1), 0);
    EXPECT_EQ(PpiRead(p, 7), 0);
}

TEST(Ppi, PortCBitSetResetKeepsControl) {
    PpiState p;
    ResetPPI(p);
    PpiWrite(p, 3, 0x82);
    // With its top bit clear, a control byte changes one bit of port C: 0x0F holds bit number 7 in
    // bits 1 to 3 and the value 1 in bit 0.
    PpiWrite(p, 3, 0x0F);
    EXPECT_EQ(p.Latch[2], 0x80);
    EXPECT_EQ(p.Output[2], 0x80);
    PpiWrite(p, 3, 0x0E);
    EXPECT_EQ(p.Latch[2], 0x00);
    EXPECT_EQ(p.Control, 0x82);
    PpiWrite(p, 3, 0x89); // C all input: outputs drop, the latch stays
    PpiWrite(p, 2, 0x5A);
    EXPECT_EQ(p.Output[2], 0);
    EXPECT_EQ(p.Latch[2], 0x5A);
}

TEST(Ppi, SlotsAndKeyboardThroughThePorts) {
    TestMachine t;
    t.AddMainRom();
    ResetPPI(t.m.ppi.State);
    PortOut(t.m, 0xA8, 0xF0); // all inputs still: no slot change
    EXPECT_EQ(t.m.mem.PrimarySlotReg, 0);
    PortOut(t.m, 0xAB, 0x82);
    EXPECT_EQ(t.m.mem.PrimarySlotReg, 0xF0); // the latched value appears as the port turns output
    SetSubSlots(t.m.mem, 0xAA);
    SetPrimarySlots(t.m.mem, 0xF0);
    EXPECT_EQ(PortIn(t.m, 0xA8), 0xF0);
    MemWrite(t.m, 0x8000, 0x33);
    EXPECT_EQ(t.Read(0x8000), 0x33);
    EXPECT_EQ(t.Read(0x0000), 0x00);

    t.m.ppi.KeyMatrix[8] = 0xFE;
    PortOut(t.m, 0xAA, 0x08);
    EXPECT_EQ(t.m.ppi.RememberedPortC, 0x08);
    EXPECT_EQ(PortIn(t.m, 0xA9), 0xFE);
    // Only the low four bits choose the row: 0x4B & 0x0F is 11.
    PortOut(t.m, 0xAA, 0x4B);
    EXPECT_EQ(PortIn(t.m, 0xA9), 0xFF); // row 11
    PortOut(t.m, 0xAA, 0x07);
    EXPECT_EQ(PortIn(t.m, 0xA9), 0xFF); // the key shows only while its row is selected
}

} // namespace
