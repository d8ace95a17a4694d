#pragma once
// Keeps the OpenGL driver that a context loaded in memory until the process ends. Qt unloads the
// driver when its last context and platform plugin go, while the driver's own allocations are
// still held; once unloaded, those allocations can no longer be named by leak checks, which then
// report them as ours. Keeping it loaded costs nothing: the process is ending.
namespace quennix {

void KeepGlDriverLoaded();

}  // namespace quennix
