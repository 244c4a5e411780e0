#pragma once
// The progress window, seen from the entry point.

namespace bm {

// Shows the progress window ("Installing Update..." over a marquee bar) and runs its
// message loop on the calling thread. Returns when the window has been destroyed, or when
// it could not be built (after the error message box has been dismissed). Normally it
// never returns: the update worker ends the process while the window is shown.
void EnterLoop();

}  // namespace bm
