/*
 * Checks which key chord ends the session and which one shows the statistics. FromValue turns a
 * setting into a chord, and Matches compares a key and its modifiers with it. Any value other than
 * the one exact spelling, including different capitals or a trailing space, leaves Ctrl+Z in
 * force.
 */
#include "viewer/window/disconnect_chord.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(DisconnectChord, OnlyTheExactValueMovesItOffCtrlZ) {
  const ModifierState ctrl{true, false, false}, all{true, true, true}, ctrlShift{true, false, true};
  struct Case {
    const char* value;
    bool ctrlZ, ctrlAltShiftQ;
  } cases[] = {
      {nullptr, true, false},       {"", true, false},
      {"ctrl+alt+shift+q", false, true}, {"Ctrl+Alt+Shift+Q", true, false},
      {"ctrl+alt+shift+q ", true, false}, {"ctrl+z", true, false},
  };
  for (const auto& c : cases) {
    const DisconnectChord chord = DisconnectChord::FromValue(c.value);
    // A null pointer must not be streamed as text, so the unset case gets a printable name.
    const char* name = c.value ? c.value : "(unset)";
    EXPECT_EQ(chord.Matches('Z', ctrl), c.ctrlZ) << name;
    EXPECT_EQ(chord.Matches('Q', all), c.ctrlAltShiftQ) << name;
    // Ctrl+Shift+Z (Redo) is never the chord.
    EXPECT_FALSE(chord.Matches('Z', ctrlShift)) << name;
  }
}

TEST(DisconnectChord, StatsChordNeedsAllThreeModifiers) {
  EXPECT_TRUE(IsStatsChord('S', {true, true, true}));
  EXPECT_FALSE(IsStatsChord('S', {true, true, false}));
  EXPECT_FALSE(IsStatsChord('D', {true, true, true}));
}

}  // namespace
}  // namespace quennix
