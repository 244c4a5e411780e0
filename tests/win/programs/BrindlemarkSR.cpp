// A stand-in for the companion process: it does nothing until it is terminated. In
// case nobody stops it, it ends by itself after a while (the number of seconds given as
// its first argument, 120 by default), so no run leaves it behind for long.

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const unsigned long seconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 120;
    Sleep(static_cast<DWORD>(seconds * 1000));
    return 3;  // ran out the clock: not stopped
}
