#pragma once
// Held keys on X11: by default the server repeats a held key as release/press pairs, which a
// program reading events under load can take for a real release. With detectable repeat the
// server sends only the repeated presses and one release when the key is let go.
namespace quennix {

// xDisplay: the program's Xlib Display. False when the server cannot do it.
bool EnableDetectableKeyRepeat(void* xDisplay);

}  // namespace quennix
