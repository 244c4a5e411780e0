// Shows the progress window in a process of its own, for tests that inspect it from
// outside. Ends when the window is destroyed.
#include "win32/trayhost/trayhost.h"

int main() {
    bm::EnterLoop();
    return 0;
}
