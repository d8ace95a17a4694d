#pragma once
// Start-up and shutdown of the application shell around the UI thread's message loop.
#include <string>
#include <vector>

namespace quennix {

// The whole program: 0 after an orderly shutdown, 1 when start-up failed.
int RunQuennix(int argc, char** argv);

}  // namespace quennix
