// Runs some groups of a Z80 instruction exerciser (ZEXDOC or ZEXALL, CP/M programs) on the core
// through the CP/M bus:
//   z80-zex FILE FIRST COUNT
// The exerciser walks a table of group addresses that ends with a zero word; the table is cut
// in memory to groups FIRST .. FIRST + COUNT - 1, so that the groups can run as tests of their
// own, side by side. Prints the program's output; exit status 0 when every group ran reports
// OK, 1 when one does not, 77 (a skipped test) when FILE is not there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/cpm/cpm.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: z80-zex FILE FIRST COUNT\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::printf("%s is not there: the exerciser test is skipped\n", argv[1]);
        return 77;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), {});
    const int first = std::atoi(argv[2]), count = std::atoi(argv[3]);

    auto bus = std::make_unique<CpmBus>();
    bus->Out = std::tmpfile();
    CpuState cpu;
    if (!bus->Out || !CpmLoad(*bus, cpu, image.data(), image.size())) {
        std::fprintf(stderr, "z80-zex: cannot load %s\n", argv[1]);
        return 2;
    }
    // The start code: LD HL,table / loop: LD A,(HL) / INC HL / OR (HL) / JP Z,done.
    static const uint8_t kLoop[] = {0x7E, 0x23, 0xB6, 0xCA};
    uint8_t* ram = bus->Ram;
    uint8_t* loop = static_cast<uint8_t*>(memmem(ram + kCpmLoad, 0x100, kLoop, sizeof kLoop));
    if (!loop || loop[-3] != 0x21) {
        std::fprintf(stderr, "z80-zex: no group table in %s\n", argv[1]);
        return 2;
    }
    const unsigned table = loop[-2] | loop[-1] << 8;
    int groups = 0;
    while (table + 2 * groups + 1 < kCpmBdos &&
           (ram[table + 2 * groups] | ram[table + 2 * groups + 1]))
        groups++;
    if (first < 0 || count <= 0 || first + count > groups) {
        std::fprintf(stderr, "z80-zex: %s has groups 0 to %d\n", argv[1], groups - 1);
        return 2;
    }
    std::memmove(ram + table, ram + table + 2 * first, 2 * count);
    ram[table + 2 * count] = ram[table + 2 * count + 1] = 0;

    CpmRun(*bus, cpu);
    std::string out;
    std::rewind(bus->Out);
    for (int c; (c = std::fgetc(bus->Out)) != EOF;) out += static_cast<char>(c);
    std::fclose(bus->Out);
    std::fputs(out.c_str(), stdout);

    int ok = 0;
    for (size_t at = 0; (at = out.find("  OK", at)) != std::string::npos; at += 4) ok++;
    return ok == count && out.find("ERROR") == std::string::npos ? 0 : 1;
}
