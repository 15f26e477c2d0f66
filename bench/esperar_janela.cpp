// Waits for the next top-level window to be mapped on the display and prints
// the moment (CLOCK_MONOTONIC, seconds) it was seen:
//
//   esperar_janela [TIMEOUT_S]
//
// Prints "pronto" once it listens, so the caller starts the program after it.
// Exit status 0 when a window was mapped, 2 on time-out, 1 without a display.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>

namespace {

double agora() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const double limite = agora() + (argc > 1 ? std::atof(argv[1]) : 30.0);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "sem display\n");
        return 1;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    std::printf("pronto\n");
    std::fflush(stdout);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && !e.xmap.override_redirect) {
                std::printf("%.6f %lu\n", agora(), e.xmap.window);
                return 0;
            }
        }
        double resta = limite - agora();
        if (resta <= 0) return 2;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(resta * 1000) + 1);
    }
}
