/*
 * Checks the layout of a log line, the escaping of control characters, and that lines written by
 * several threads stay whole. Formatting is tested with a given time and no file, whereas the
 * thread test writes through Log and reads Quennix.log back from the working directory.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quennix {
namespace {

std::tm TimeOf(int h, int m, int s) {
  std::tm t{};
  t.tm_hour = h, t.tm_min = m, t.tm_sec = s;
  return t;
}

TEST(LogTest, LineFormat) {
  struct Case {
    int level;
    std::string tag, message, expected;
  } cases[] = {
      {0, "CanvasDump", "x", "[09:05:03.007] [DEBUG] [CanvasDump] x"},
      {1, "Quennix", "hi", "[09:05:03.007] [INFO ] [Quennix] hi"},
      {2, "T", "w", "[09:05:03.007] [WARN ] [T] w"},
      {3, "T", "e", "[09:05:03.007] [ERROR] [T] e"},
      {7, "T", "m", "[09:05:03.007] [INFO] [T] m"},
      {-1, "T", "m", "[09:05:03.007] [INFO] [T] m"},
      {1, "", "m", "[09:05:03.007] [INFO ] [] m"},
      {1, "T", "", "[09:05:03.007] [INFO ] [T] "},
  };
  // Levels 0 to 3 have names padded to five characters; a level outside that range prints INFO
  // without padding.
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.level, c.tag, c.message, TimeOf(9, 5, 3), 7), c.expected);
}

TEST(LogTest, ControlCharactersCannotForgeLinesOrEscapes) {
  EXPECT_EQ(EscapeLogText("a\nb"), "a\\x0ab");
  EXPECT_EQ(EscapeLogText("\x1b[31mred"), "\\x1b[31mred");
  // The explicit length 3 keeps the zero byte from ending the string early.
  EXPECT_EQ(EscapeLogText(std::string("z\0z", 3)), "z\\x00z");
  EXPECT_EQ(EscapeLogText("del\x7f"), "del\\x7f");
  EXPECT_EQ(EscapeLogText("Grüße ok"), "Grüße ok");  // UTF-8 passes unchanged
  // The literal is split after \x9b because a hex escape would take the following 31 as further
  // digits.
  EXPECT_EQ(EscapeLogText("\xc2\x9b" "31m \xc2\x85 \xc2\xa0"), "\\xc2\\x9b31m \\xc2\\x85 \xc2\xa0");  // C1 controls; NBSP stays
  EXPECT_EQ(FormatLogLine(1, "T", "x\r\n[00:00:00.000] [ERROR] [Fake] y", TimeOf(1, 2, 3), 4),
            "[01:02:03.004] [INFO ] [T] x\\x0d\\x0a[00:00:00.000] [ERROR] [Fake] y");
}

TEST(LogTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log(1, "LogTest", "thread-" + std::to_string(t) + "-line-" + std::string(64, 'x'));
    });
  }
  // All writers must have finished before the file is read and counted.
  for (auto& th : threads) th.join();
  std::ifstream file("Quennix.log");
  ASSERT_TRUE(file.good());
  int whole = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find("[LogTest] thread-") == std::string::npos) continue;
    // The 64 x characters must close the line; text from another thread behind them would move
    // them away from its end.
    EXPECT_EQ(line.rfind(std::string(64, 'x')), line.size() - 64) << line;
    ++whole;
  }
  // At least, not exactly, so matching lines already in the file from an earlier run do no harm.
  EXPECT_GE(whole, kThreads * kLines);
}

}  // namespace
}  // namespace quennix
