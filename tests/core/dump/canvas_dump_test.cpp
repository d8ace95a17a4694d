/*
 * Covers the timed dumping of canvas pixels to raw files, from the schedule to the bytes and
 * permissions on disk. Time runs in cycles of 6000 ms, and dumps fall due only in the second half
 * of a cycle, at offsets counted from its 3000 ms mark. The schedule and file names are tested as
 * plain functions of a timestamp, the queue by itself, and CanvasDump as a whole with a temporary
 * folder. CanvasDump writes its queued files by the time it is destroyed, so the tests put it in
 * an inner block and look at the folder or the log after that block.
 */
#include "core/dump/canvas_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/net_helpers.h"
#include "support/scoped_env.h"

namespace quennix {
namespace {

// The dump folder setting for one test.
class ScopedDumpDir : public test::ScopedEnv {
 public:
  // The variable is read when a CanvasDump is built, so this object has to be created before the
  // dump.
  explicit ScopedDumpDir(const char* value) : ScopedEnv("QUENNIX_DUMP_CANVAS", value) {}
};

// A missing file reads as an empty vector, which then fails the comparison with the expected
// bytes.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log is appended to across runs and tests; from lets a test read only its own lines.
std::string ReadLog(size_t from = 0) {
  // An offset at or past the end gives an empty string, so a log that has not grown is not an
  // error.
  std::ifstream in("Quennix.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from < all.size() ? all.substr(from) : std::string();
}

TEST(CanvasDumpScheduleTest, DueMoments) {
  // The start of cycle 100, so the numbers added below are positions within a cycle.
  constexpr uint64_t k = 6000 * 100;
  struct Call {
    uint64_t t;
    bool due;
  };
  struct Case {
    const char* what;
    // Each case owns its schedule, and the calls run in order on it: Advance remembers which
    // offsets have passed, so the result depends on the calls before.
    CanvasDumpSchedule schedule;
    std::vector<Call> calls;
  } cases[] = {
      {"first half never", CanvasDumpSchedule::Host(), {{k + 2999, false}, {k + 0, false}}},
      {"host at 1000 ms into the second half",
       CanvasDumpSchedule::Host(),
       {{k + 3999, false}, {k + 4000, true}, {k + 4001, false}, {k + 5999, false}, {k + 6000 + 4000, true}}},
      {"a late host call still dumps once", CanvasDumpSchedule::Host(), {{k + 5900, true}, {k + 5950, false}}},
      {"viewer first call at 650 skips to 700",
       CanvasDumpSchedule::Viewer(),
       {{k + 3650, true}, {k + 3650, false}, {k + 3699, false}, {k + 3700, true}, {k + 3999, false}, {k + 4000, true}}},
      {"viewer after the last offset", CanvasDumpSchedule::Viewer(), {{k + 5900, true}, {k + 5999, false}}},
      {"new cycle resets the position", CanvasDumpSchedule::Viewer(), {{k + 5950, true}, {k + 6000 + 3100, true}}},
      {"offsets of 3000 or more never fire", CanvasDumpSchedule{{3000, 4000}}, {{k + 5999, false}}},
  };
  // The cases are taken by non-const reference because Advance changes the schedule. A late call
  // fires once for all offsets it has passed: the viewer's first call at offset 650 fires, a
  // repeat at 650 does not, and the next one to fire is 700. The host's single offset of 1000
  // still fires at 2900 if nothing was called earlier.
  for (Case& c : cases) {
    for (const Call& call : c.calls) EXPECT_EQ(c.schedule.Advance(call.t), call.due) << c.what << " t=" << call.t;
  }
}

TEST(CanvasDumpScheduleTest, DumpsPerCycle) {
  struct Case {
    CanvasDumpSchedule schedule;
    int perCycle;
  } cases[] = {
      {CanvasDumpSchedule::Host(), 1}, {CanvasDumpSchedule::Viewer(), 11}, {CanvasDumpSchedule{{2999, 3000}}, 1}};
  for (Case& c : cases) {
    for (uint64_t cycle = 7; cycle < 10; ++cycle) {
      int dumps = 0;
      // Calling at each millisecond of three cycles in a row shows that the schedule starts over
      // by itself. With offsets 2999 and 3000 just one fires, since the second half ends at offset
      // 2999.
      for (uint64_t t = cycle * 6000; t < (cycle + 1) * 6000; ++t) dumps += c.schedule.Advance(t) ? 1 : 0;
      EXPECT_EQ(dumps, c.perCycle) << "offsets from " << c.schedule.offsets.front() << ", cycle " << cycle;
    }
  }
}

TEST(CanvasDumpScheduleTest, FileNames) {
  struct Case {
    const char* name;
    uint64_t t;
    const char* file;
  } cases[] = {
      {"host", 604321, "host_603000_1321.raw"}, {"viewer", 604321, "viewer_603000_1321.raw"},
      {"host", 600500, "host_0_0.raw"},         {"host", 2999, "host_0_0.raw"},
      {"host", 3000, "host_3000_0.raw"},        {"viewer", 5999, "viewer_3000_2999.raw"},
      {"viewer", 6000, "viewer_0_0.raw"},       {"host", 18446744073709551615u, "host_18446744073709551000_615.raw"},
  };
  // A name holds the start of the second half and the offset within it. 604321 lies 4321 ms into
  // the cycle that starts at 600000, which gives 603000 and 1321. A time in the first half gives 0
  // and 0. The largest 64-bit time checks that the arithmetic does not wrap.
  for (const Case& c : cases) EXPECT_EQ(CanvasDumpFileName(c.name, c.t), c.file) << c.t;
}

TEST(CanvasDumpQueueTest, BoundDropsTheOldest) {
  auto item = [](const char* name, size_t size) { return CanvasDumpItem{name, std::vector<uint8_t>(size)}; };
  CanvasDumpQueue queue(100);
  EXPECT_TRUE(queue.Push(item("a", 40)).empty());
  EXPECT_TRUE(queue.Push(item("b", 40)).empty());
  // With a limit of 100 bytes, the third item brings the total to 120, so the oldest goes and 80
  // remain. Push returns the names it dropped so that the caller can report them.
  EXPECT_EQ(queue.Push(item("c", 40)), std::vector<std::string>{"a"});
  EXPECT_EQ(queue.Bytes(), 80u);
  // An item larger than the whole limit empties the queue and is then kept, so the byte total can
  // exceed the limit by that one item.
  EXPECT_EQ(queue.Push(item("huge", 500)), (std::vector<std::string>{"b", "c"})) << "the newest always stays";
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.Pop().fileName, "huge");
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(CanvasDumpTest, OffWithoutADirectory) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedDumpDir env(value);
    CanvasDump dump("host", CanvasDumpSchedule::Host());
    EXPECT_FALSE(dump.Enabled());
    // 604000 is a due moment for the host schedule, so the answer is false because dumping is off
    // and not because of the time.
    EXPECT_FALSE(dump.IsDue(604000));
    const uint8_t pixel[4] = {1, 2, 3, 4};
    dump.DumpBuffer(pixel, 1, 1, 604000);  // ignored: nothing may land in the working directory
  }
  EXPECT_FALSE(std::filesystem::exists("host_603000_1000.raw"));
}

TEST(CanvasDumpTest, WritesPrivateFilesWithPackedRows) {
  test::TempDir temp;
  // Neither "new" nor "dumps" exists yet, so the dump has to create both levels.
  const std::filesystem::path dir = std::filesystem::path(temp.path()) / "new" / "dumps";
  ScopedDumpDir env(dir.c_str());

  // 2 x 2 pixels in rows of 12 bytes, as a mapped texture gives them.
  const std::vector<uint8_t> mapped = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                                       9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  const std::vector<uint8_t> buffer = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255};  // 3 x 1
  {
    CanvasDump dump("viewer", CanvasDumpSchedule::Viewer());
    ASSERT_TRUE(dump.Enabled());
    EXPECT_TRUE(dump.IsDue(603100));
    // The row pitch of 12 is larger than the 2 x 4 = 8 bytes of pixels, and the four 0xEE bytes
    // that end each row must not reach the file. DumpBuffer takes no pitch and expects rows
    // without gaps.
    dump.QueueRawDump(mapped.data(), 12, 2, 2, 603100);
    dump.DumpBuffer(buffer.data(), 3, 1, 603200);
    // Destroyed at once: the queued files are still written.
    for (uint64_t t = 603300; t < 603300 + 20; ++t) dump.DumpBuffer(buffer.data(), 3, 1, t);
  }

  // The file starts with 12 bytes: four letters, then width and height as 32-bit little-endian
  // numbers. The pixel rows follow without padding.
  EXPECT_EQ(ReadFile(dir / "viewer_603000_100.raw"),
            (std::vector<uint8_t>{'Q', 'X', 'D', 'M', 2, 0, 0, 0,  2,  0,  0,  0,  1,  2,
                                  3,   4,   5,   6,   7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(ReadFile(dir / "viewer_603000_200.raw"),
            (std::vector<uint8_t>{'Q', 'X', 'D', 'M', 3,  0,  0,  0,   1,  0,  0,  0,
                                  10,  20,  30,  255, 40, 50, 60, 255, 70, 80, 90, 255}));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".raw") << entry.path();
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  // One file from QueueRawDump, one at 603200 and the 20 of the loop. Most of those loop times are
  // not due, so the buffer is dumped whenever it is called; asking IsDue first is up to the
  // caller.
  EXPECT_EQ(files, 22);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CanvasDumpTest, ReplacesAnOlderFileAndItsMode) {
  test::TempDir temp;
  ScopedDumpDir env(temp.path().c_str());
  const std::filesystem::path path = std::filesystem::path(temp.path()) / "host_603000_1000.raw";
  // Both the final file and a leftover temporary file are put in place with longer contents and
  // mode 0644. Bytes left from either one would make the result longer than 16 bytes, and a kept
  // mode would fail the check for 0600.
  for (const std::filesystem::path& p : {path, std::filesystem::path(path.string() + ".tmp")}) {
    std::ofstream(p) << "old contents that are longer than the new file";
    ::chmod(p.c_str(), 0644);
  }
  {
    CanvasDump dump("host", CanvasDumpSchedule::Host());
    const uint8_t pixel[4] = {1, 2, 3, 4};
    dump.DumpBuffer(pixel, 1, 1, 604000);
  }
  EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{'Q', 'X', 'D', 'M', 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(CanvasDumpTest, UnwritableDirectoryLogsEachFileAndGoesOn) {
  test::TempDir temp;
  const std::filesystem::path blocker = std::filesystem::path(temp.path()) / "a-file";
  std::ofstream(blocker) << "x";
  const std::filesystem::path dir = blocker / "dumps";  // cannot be created, even by root
  ScopedDumpDir env(dir.c_str());
  {
    CanvasDump dump("host", CanvasDumpSchedule::Host());
    const uint8_t pixel[4] = {1, 2, 3, 4};
    dump.DumpBuffer(pixel, 1, 1, 604000);
    // 610000 is 4000 ms into the next cycle, hence the name with 609000 and 1000. A second file
    // shows that the first failure does not switch dumping off.
    dump.DumpBuffer(pixel, 1, 1, 610000);
  }
  const std::string log = ReadLog();
  for (const char* name : {"host_603000_1000.raw", "host_609000_1000.raw"})
    EXPECT_NE(log.find("[CanvasDump] Could not write " + (dir / name).string()), std::string::npos) << name;
}

TEST(CanvasDumpTest, FullQueueDropsWithALogLineAndKeepsTheNewest) {
  test::TempDir temp;
  ScopedDumpDir env(temp.path().c_str());
  const std::vector<uint8_t> pixels(64 * 64 * 4, 7);
  const uint64_t first = 6000 * 4321 + 3000;
  constexpr uint64_t kDumps = 40;
  // The file names here are the same in every run, so drop messages from earlier runs have to be
  // skipped.
  const size_t logStart = ReadLog().size();
  {
    CanvasDump dump("bound", CanvasDumpSchedule::Viewer(), 1);  // room for one file only
    // The dumps are queued faster than they may be written, and how many are dropped depends on
    // thread timing. The checks below therefore ask for no fixed number, only for one outcome per
    // file.
    for (uint64_t t = first; t < first + kDumps; ++t) dump.DumpBuffer(pixels.data(), 64, 64, t);
  }
  const std::string log = ReadLog(logStart);
  for (uint64_t t = first; t < first + kDumps; ++t) {
    const std::string name = CanvasDumpFileName("bound", t);
    const bool written = std::filesystem::exists(std::filesystem::path(temp.path()) / name);
    const bool dropped = log.find("[CanvasDump] Dump queue full; dropped " + name + "\n") != std::string::npos;
    EXPECT_NE(written, dropped) << name << ": every file is either written or dropped with a log line";
    if (t == first + kDumps - 1) {
      EXPECT_TRUE(written) << "the newest is never dropped";
    }
  }
}

TEST(CanvasDumpTest, FileOf1080p) {
  test::TempDir temp;
  ScopedDumpDir env(temp.path().c_str());
  std::vector<uint8_t> pixels(1920 * 1080 * 4, 0x5A);
  {
    CanvasDump dump("host", CanvasDumpSchedule::Host());
    dump.DumpBuffer(pixels.data(), 1920, 1080, 604000);
  }
  // 1920 x 1080 x 4 = 8294400 bytes of pixels plus the 12-byte header.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(temp.path()) / "host_603000_1000.raw"), 8294412u);
}

}  // namespace
}  // namespace quennix
