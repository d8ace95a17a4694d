#pragma once
// The pointer as a user sees it on a screen: a screenshot of the root window leaves it out, while a
// viewer paints the remote pointer into its picture. Blends the display's current cursor image at
// its place into a picture of the whole screen.
#include <X11/Xlib.h>

#include "x_picture.h"

void DrawPointer(Display* display, XPicture& screen);
