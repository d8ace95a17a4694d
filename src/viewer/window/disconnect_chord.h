#pragma once
// The key chord that asks to leave the remote session. Ctrl+Z unless QUENNIX_DISCONNECT_CHORD is
// exactly "ctrl+alt+shift+q" (then Ctrl+Alt+Shift+Q, and Ctrl+Z goes to the host as Undo).
#include <cstdint>

namespace quennix {

struct ModifierState {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

class DisconnectChord {
 public:
  static constexpr const char* kVariable = "QUENNIX_DISCONNECT_CHORD";
  static constexpr const char* kMovedValue = "ctrl+alt+shift+q";

  // The chord a value of the variable selects (null = unset).
  static DisconnectChord FromValue(const char* value);
  // The process's chord, read from the environment on first use.
  static const DisconnectChord& Current();

  bool Matches(uint16_t virtualKey, ModifierState mods) const;
  // How a user names the chord, for the confirmation's help text.
  const char* Label() const;
  bool Moved() const { return moved_; }

 private:
  bool moved_ = false;
};

// The statistics chord: Ctrl+Alt+Shift+S.
bool IsStatsChord(uint16_t virtualKey, ModifierState mods);

}  // namespace quennix
