/*
 * Checks the invitation's exact UTF-16 text: a nine-digit ID is split into threes, one of eight
 * digits stays whole.
 */
#include "app/ui/invitation_text.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(InvitationText, ThreeLinesWithTheIdInGroupsAndNoFinalLineFeed) {
  EXPECT_EQ(InvitationText("987654321", "123456"), u"Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 123456");
  EXPECT_EQ(InvitationText("98765432", "1"), u"Quennix Remote Access\nNolvet ID: 98765432\nPIN: 1");
}

}  // namespace
}  // namespace quennix
