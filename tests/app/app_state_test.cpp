/*
 * Checks two display texts: a server's name is its URL without scheme, path, query and fragment,
 * and an ID is grouped in threes.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace quennix {
namespace {

TEST(AppStateTexts, ServerNamesAndIdGroups) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"wss://signal.example:443/ws?x=1", "signal.example:443"},
      {"ws://127.0.0.1:8080/", "127.0.0.1:8080"},
      {"ws://host#frag", "host"},
      {"no-scheme/path", "no-scheme"},
      {"", ""},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(WideToUtf8(ServerDisplayName(url).c_str()), name) << url;

  EXPECT_EQ(WideToUtf8(FormatNolvetId("123456789").c_str()), "123 456 789");
  // Eight digits do not make a full ID, so the text comes back ungrouped.
  EXPECT_EQ(WideToUtf8(FormatNolvetId("12345678").c_str()), "12345678");
  EXPECT_EQ(WideToUtf8(FormatNolvetId("").c_str()), "");
}

}  // namespace
}  // namespace quennix
