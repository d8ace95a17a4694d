/*
 * Picks one of two disconnect chords from an environment value and tests key presses against it.
 */
#include "viewer/window/disconnect_chord.h"

#include <cstdlib>
#include <cstring>

namespace quennix {

DisconnectChord DisconnectChord::FromValue(const char* value) {
  DisconnectChord chord;
  chord.moved_ = value != nullptr && std::strcmp(value, kMovedValue) == 0;
  return chord;
}

const DisconnectChord& DisconnectChord::Current() {
  // Initialised once, so later changes to the environment have no effect.
  static const DisconnectChord chord = FromValue(std::getenv(kVariable));
  return chord;
}

bool DisconnectChord::Matches(uint16_t virtualKey, ModifierState mods) const {
  if (moved_) return virtualKey == 'Q' && mods.ctrl && mods.alt && mods.shift;
  // Alt and Shift must be up, so Ctrl+Shift+Z does not match.
  return virtualKey == 'Z' && mods.ctrl && !mods.alt && !mods.shift;
}

const char* DisconnectChord::Label() const { return moved_ ? "Ctrl+Alt+Shift+Q" : "Ctrl+Z"; }

bool IsStatsChord(uint16_t virtualKey, ModifierState mods) {
  return virtualKey == 'S' && mods.ctrl && mods.alt && mods.shift;
}

}  // namespace quennix
