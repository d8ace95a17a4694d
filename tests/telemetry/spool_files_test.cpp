/*
 * Checks the rules for files that hold unsent reports: their names, which of them to delete, and
 * their content. A name carries its time in milliseconds, and pruning compares that time with the
 * now it is given, so the tests need neither a disk nor a clock.
 */
#include "telemetry/spool_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quennix {
namespace {

// A name is 1 to 15 digits, a hyphen, 8 hex digits of either case and .json, with nothing before
// or after; the other names here give -1.
TEST(SpoolFilesTest, NamesAndTheirTimes) {
  EXPECT_EQ(MakeSpoolFileName(1735689600123, "0f3a9c2e"), "1735689600123-0f3a9c2e.json");
  const std::pair<const char*, int64_t> cases[] = {
      {"1735689600123-0f3a9c2e.json", 1735689600123},
      {"1735689600123-0F3A9C2E.json", 1735689600123},
      {"7-00000000.json", 7},
      {"123456789012345-0f3a9c2e.json", 123456789012345},   // 15 digits
      {"1234567890123456-0f3a9c2e.json", -1},               // 16 digits
      {"1735689600123-0f3a9c2.json", -1},                   // 7 hex digits
      {"1735689600123-0f3a9c2g.json", -1},
      {"abc-0f3a9c2e.json", -1},
      {"-0f3a9c2e.json", -1},
      {"1735689600123-0f3a9c2e.json.tmp", -1},
      {"1735689600123-0f3a9c2e.jso", -1},
      {"1735689600123_0f3a9c2e.json", -1},
      {"12-34-0f3a9c2e.json", -1},
  };
  for (const auto& [name, time] : cases) EXPECT_EQ(ParseSpoolFileTime(name), time) << name;
}

std::string At(int64_t ms) { return MakeSpoolFileName(ms, "0f3a9c2e"); }

// Names that do not parse are deleted, and so are files of exactly the maximum age or more than a
// day ahead. The limit of five applies to the rest: of eight young files the three oldest go,
// while a stale sixth file costs none of five fresh ones.
TEST(SpoolFilesTest, PruningKeepsTheFiveNewestOfTheLastSevenDays) {
  const int64_t now = 1800000000000;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> deleted;
  } cases[] = {
      {"eight young files", {At(now - 1), At(now - 2), At(now - 3), At(now - 4), At(now - 5), At(now - 6), At(now - 7), At(now - 8)},
       {At(now - 6), At(now - 7), At(now - 8)}},
      {"exactly seven days old", {At(now - kSpoolMaxAgeMs), At(now - kSpoolMaxAgeMs + 1)}, {At(now - kSpoolMaxAgeMs)}},
      {"a day ahead stays, a moment more goes", {At(now + 86400000), At(now + 86400001)}, {At(now + 86400001)}},
      {"other names and temporary files", {"notes.txt", At(now) + ".tmp", At(now)}, {"notes.txt", At(now) + ".tmp"}},
      {"old files do not count towards the five",
       {At(now - kSpoolMaxAgeMs - 1), At(now - 1), At(now - 2), At(now - 3), At(now - 4), At(now - 5)},
       {At(now - kSpoolMaxAgeMs - 1)}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> deleted = SelectSpoolFilesToDelete(c.names, now);
    std::vector<std::string> expected = c.deleted;
    // Sorting both lists keeps the test independent of the order of the result.
    std::sort(deleted.begin(), deleted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deleted, expected) << c.what;
  }
}

// Only the first line break separates: a carriage return before it is dropped, and later breaks
// stay in the body. An empty endpoint or a body that does not open with a brace is refused.
TEST(SpoolFilesTest, ContentIsTheEndpointLineAndAReport) {
  struct Case {
    std::string content;
    bool ok;
    std::string endpoint, body;
  } cases[] = {
      {"http://a/api/telemetry\n{\"x\":1}", true, "http://a/api/telemetry", "{\"x\":1}"},
      {"http://a/api/telemetry\r\n{}", true, "http://a/api/telemetry", "{}"},
      {"http://a\n{\n}\n", true, "http://a", "{\n}\n"},
      {"\n{}", false, "", ""},
      {"http://a {}", false, "", ""},
      {"http://a\n", false, "", ""},
      {"http://a\n[1]", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseSpoolFile(c.content);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.content;
    if (!parsed) continue;
    EXPECT_EQ(parsed->endpoint, c.endpoint);
    EXPECT_EQ(parsed->body, c.body);
  }
  EXPECT_EQ(FormatSpoolFile("http://a", "{}"), "http://a\n{}");
}

}  // namespace
}  // namespace quennix
