// Types host keys into the X display of the environment (an Xvfb server in the tests) through
// the XTEST extension, as a user at the keyboard would: waits for the first window, puts the
// pointer over it (without a window manager the window under the pointer has the focus), then
// presses and releases each key named on the command line, a fifth of a second apart.
//
// The X libraries are opened at run time, so that the build needs no X development files.
//   xkeys KEY...   with KEY one of f11 up down left right return escape
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using Display = void;
using Window = unsigned long;

struct Key {
    const char* name;
    unsigned long sym;
};
constexpr Key KEYS[] = {{"f11", 0xFFC8},   {"up", 0xFF52},     {"down", 0xFF54},  {"left", 0xFF51},
                        {"right", 0xFF53}, {"return", 0xFF0D}, {"escape", 0xFF1B}};

} // namespace

int main(int argc, char** argv) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) {
        std::fprintf(stderr, "xkeys: no X libraries (%s)\n", dlerror());
        return 2;
    }
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto root = reinterpret_cast<Window (*)(Display*)>(dlsym(x11, "XDefaultRootWindow"));
    auto tree = reinterpret_cast<int (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>(
        dlsym(x11, "XQueryTree"));
    auto xfree = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
    auto code = reinterpret_cast<unsigned char (*)(Display*, unsigned long)>(
        dlsym(x11, "XKeysymToKeycode"));
    auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
    auto motion = reinterpret_cast<int (*)(Display*, int, int, int, unsigned long)>(
        dlsym(xtst, "XTestFakeMotionEvent"));
    auto key = reinterpret_cast<int (*)(Display*, unsigned, int, unsigned long)>(
        dlsym(xtst, "XTestFakeKeyEvent"));
    if (!open || !root || !tree || !xfree || !code || !flush || !close || !motion || !key) return 2;
    Display* d = open(nullptr);
    if (!d) {
        std::fprintf(stderr, "xkeys: no display\n");
        return 2;
    }
    // The program's window, up to 30 seconds away (an emulated processor starts slowly).
    bool window = false;
    for (int i = 0; i < 300 && !window; ++i) {
        Window r, p, *children = nullptr;
        unsigned n = 0;
        if (tree(d, root(d), &r, &p, &children, &n) && n > 0) window = true;
        if (children) xfree(children);
        if (!window) usleep(100000);
    }
    if (!window) {
        std::fprintf(stderr, "xkeys: no window appeared\n");
        close(d);
        return 1;
    }
    usleep(1500000); // the machine is up and polling
    motion(d, -1, 40, 40, 0);
    flush(d);
    for (int i = 1; i < argc; ++i) {
        unsigned long sym = 0;
        for (const Key& k : KEYS)
            if (std::strcmp(k.name, argv[i]) == 0) sym = k.sym;
        if (!sym) {
            std::fprintf(stderr, "xkeys: unknown key '%s'\n", argv[i]);
            return 2;
        }
        key(d, code(d, sym), 1, 0);
        flush(d);
        usleep(100000);
        key(d, code(d, sym), 0, 0);
        flush(d);
        usleep(200000);
    }
    close(d);
    return 0;
}
