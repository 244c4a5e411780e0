#include "win32/trayhost/trayhost.h"

#include "win32/trayhost/native_window.h"

namespace bm {

void EnterLoop() { native_loop(); }

}  // namespace bm
