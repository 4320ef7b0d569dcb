// The program's entry: the line renderers, the command line, then platform start-up, the run,
// machine shutdown, platform shutdown and the return to the launcher, in that order.
#include <cstdio>
#include <memory>

#include "core/machine.h"
#include "core/settings.h"
#include "core/startup.h"
#include "handheld/menu.h"
#include "handheld/platform.h"
#include "video/render.h"

int main(int argc, char** argv) {
    // One machine for the whole program; it is large, so it lives on the heap.
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    Machine& m = *machine;
    m.ProgramName = argc > 0 ? argv[0] : "kivo";

    m.render = Renderer{}; // the 320 x 240 line renderers, drawing once there is a picture
    // The settings file first: what the command line says wins over it.
    LoadMenuSettings(m);
    ParseCommandLine(m.settings, argc, argv);
    if (m.settings.ShowHelp) {
        PrintUsage(stdout, m.ProgramName);
        return 0;
    }
    if (!PlatformStart(m)) return 1;
    StartFrontEnd(m);
    // The run's result does not change what follows: shutdown writes back what changed
    // whether or not the machine ran.
    int ran = SetUpMachine(m) && RunWithRestarts(m);
    StopMachine(m);
    PlatformStop(m);
    ReturnToLauncher(ran ? 0 : 1);
}
