/*
 * Checks the grouping of IDs, which applies to nine digits only, the server name cut from a URL,
 * and the UTF-8 invitation.
 */
#include "app/ui/nolvet_id_text.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(NolvetIdText, IdsInThreeGroupsServerNamesAndTheInvitation) {
  const std::pair<const char*, const char*> ids[] = {
      {"123456789", "123 456 789"}, {"12345678", "12345678"}, {"1234567890", "1234567890"}, {"", ""}};
  for (const auto& [in, want] : ids) EXPECT_EQ(FormatNolvetId(in), want) << in;
  const std::pair<const char*, const char*> urls[] = {{"wss://signal.example:8443/ws?x=1", "signal.example:8443"},
                                                      {"ws://127.0.0.1:9000", "127.0.0.1:9000"},
                                                      {"host#frag", "host"},
                                                      {"a://b://c/d", "b:"}};
  for (const auto& [in, want] : urls) EXPECT_EQ(ServerDisplayName(in), want) << in;
  EXPECT_EQ(InvitationText("987654321", "123456"), "Quennix Remote Access\nNolvet ID: 987 654 321\nPIN: 123456");
}

}  // namespace
}  // namespace quennix
