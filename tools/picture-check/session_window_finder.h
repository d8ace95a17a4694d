#pragma once
// Finds the remote-session window of one viewer process on its display: a viewable window whose
// title starts with "Quennix Remote Session" and whose _NET_WM_PID is that process.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>

#include "x_picture.h"

// The window's inside (its picture, without any frame a window manager adds) in root coordinates.
std::optional<XRect> FindSessionWindow(Display* display, pid_t viewerPid);
