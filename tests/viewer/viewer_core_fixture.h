/*
 * Drives a ViewerCore with messages and time supplied by the test. CoreUnderTest hands framed
 * bytes and its own microsecond clock to the core, whose sinks write into a CoreRecorder that the
 * test then inspects. The builders use the serializers of the wire code, so a change of format
 * reaches the tests by itself, apart from the few offsets and sizes written out here. Time stands
 * still until a test sets it or calls Advance, and feeding a message does not tick the core.
 */
#pragma once
// Test fixture for the viewer core: a canvas sink that applies tiles and moves as the renderer
// would, a recorder for every other sink, and host-side builders of the messages the core reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/wire/byte_writer.h"
#include "core/wire/cell_bitmap.h"
#include "core/wire/control_messages.h"
#include "core/fec/fec_builders.h"
#include "core/wire/fragment_header.h"
#include "core/wire/frame_header.h"
#include "core/wire/hello.h"
#include "core/wire/message_type.h"
#include "core/pavix/pavix_cell_encoder.h"
#include "core/fec/reed_solomon.h"
#include "core/wire/tile_messages.h"
#include "core/feedback/transport_feedback.h"
#include "core/wire/video_frame_header.h"
#include "viewer/bgra_canvas.h"
#include "viewer/viewer_core.h"

namespace quennix::test {

using Pixels = std::vector<uint8_t>;

// A BGRA picture of the remote desktop. Writes outside it are counted, not performed.
class TestCanvas {
 public:
  TestCanvas(uint32_t width, uint32_t height) : canvas_(width, height) {}

  // The canvas refuses a rectangle it cannot take and returns false; counting that lets a test
  // expect zero instead of crashing on a bad write.
  void Paint(const uint8_t* pixels, const CellRect& r) {
    if (!canvas_.Paint(pixels, r.x, r.y, r.w, r.h)) ++outsideWrites_;
  }
  void Move(const MoveRect& m) {
    if (!canvas_.Move(m)) ++outsideWrites_;
  }

  // The pointer leads into the canvas itself, so a test can also change pixels through it.
  uint8_t* At(uint32_t x, uint32_t y) { return canvas_.At(x, y); }
  const Pixels& pixels() const { return canvas_.pixels(); }
  uint64_t OutsideWrites() const { return outsideWrites_; }

 private:
  BgraCanvas canvas_;
  uint64_t outsideWrites_ = 0;
};

// The first (x, y) where two pictures differ, for a readable failure.
inline std::string FirstDifference(const Pixels& a, const Pixels& b, uint32_t width) {
  // Comparing sizes first keeps the loop from reading beyond the end of b.
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      // Four bytes make a pixel: with a width of 64, byte 1030 is in pixel 257, reported as (1,
      // 4).
      const size_t px = i / 4;
      return "pixel (" + std::to_string(px % width) + ", " + std::to_string(px / width) + ")";
    }
  }
  // An empty string means the pictures are equal, so tests can compare the result with "".
  return "";
}

// Text-like cell content (few colours, runs, strokes), opaque as the decoder writes it.
inline Pixels TextLikeCell(uint32_t w, uint32_t h, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, and no library distribution is
  // used, so one seed gives the same cell on every platform.
  std::mt19937 rng(seed);
  // Colours are 0xRRGGBB. The seed changes the blue byte of the last one: seed 5 gives 0xC04005,
  // so cells of different seeds differ in colour as well as in strokes.
  const uint32_t ink[] = {0xFFFFFF, 0x202020, 0x808080, 0xC04000 ^ (seed & 0xFF)};
  Pixels p(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t c = ink[0];
      // Each band of 16 rows has strokes in rows 3 to 12 and plain background elsewhere, which
      // gives the long runs found between lines of text.
      const bool line = (y % 16) >= 3 && (y % 16) <= 12;
      if (line && (rng() % 5 == 0 || (x % 7 == 0 && rng() % 2 == 0))) c = ink[1 + rng() % 2];
      // Drawn after the random strokes, so it replaces them: in row 12 of each band, four pixels
      // out of every nine form a dashed underline.
      if (line && y % 16 == 12 && x % 9 < 4) c = ink[3];
      uint8_t* px = p.data() + (size_t{y} * w + x) * 4;
      px[0] = static_cast<uint8_t>(c);
      px[1] = static_cast<uint8_t>(c >> 8);
      px[2] = static_cast<uint8_t>(c >> 16);
      px[3] = 255;
    }
  }
  return p;
}

// The colour arguments come in memory order, blue first. Alpha is 255, as in TextLikeCell, so the
// cell can be compared byte for byte with decoded pixels.
inline Pixels SolidCell(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  Pixels p(size_t{w} * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = b;
    p[i + 1] = g;
    p[i + 2] = r;
    p[i + 3] = 255;
  }
  return p;
}

// The payload can be read only with the mode it was encoded in, so the two travel together.
struct EncodedTestCell {
  uint8_t mode = 0;
  Bytes payload;
};

inline EncodedTestCell EncodeTestCell(const Pixels& pixels, uint32_t w, uint32_t h) {
  // One encoder serves all calls in the test program, as a static of an inline function is shared
  // between source files.
  static PavixCellEncoder encoder;
  EncodedTestCell c;
  c.mode = static_cast<uint8_t>(
      encoder.EncodeCell(pixels.data(), size_t{w} * 4, static_cast<int>(w), static_cast<int>(h), c.payload));
  return c;
}

// ---- host-side message builders ----

inline Bytes HelloMessage(uint32_t width, uint32_t height, uint32_t version = kProtocolVersion, uint32_t caps = 0x407) {
  Bytes payload;
  Hello{version, caps, width, height}.Serialize(payload);
  return FrameMessage(MessageType::Hello, payload);
}

// The tile count is only what the header announces. Nothing compares it with the tiles a test
// feeds, so a frame can be left incomplete on purpose.
inline Bytes FrameHeaderMessage(uint32_t seq, uint32_t frame, uint32_t previous, uint16_t tileCount,
                                uint64_t captureTime = 0, std::vector<MoveRect> moves = {}) {
  FrameHeader h;
  h.seq = seq;
  h.tileFrame = frame;
  h.previousTileFrame = previous;
  h.tileCount = tileCount;
  h.captureTime = captureTime;
  h.moves = std::move(moves);
  Bytes payload;
  h.Serialize(payload);
  return FrameMessage(MessageType::FrameHeader, payload);
}

// The cell bytes follow the header with no length of their own; they run to the end of the
// message. They are not checked against the mode, so a test can send a payload that does not fit
// it.
inline Bytes TileMessageBytes(uint32_t seq, uint32_t frame, uint16_t cell, uint8_t mode,
                              std::span<const uint8_t> cellPayload, uint8_t flags = 0, uint16_t slot = 0) {
  TileHeader h;
  h.seq = seq;
  h.tileFrame = frame;
  h.cellId = cell;
  h.mode = mode;
  h.flags = flags;
  h.slot = slot;
  Bytes payload;
  h.Serialize(payload);
  AppendBytes(payload, cellPayload);
  return FrameMessage(MessageType::Tile, payload);
}

struct BundleCell {
  uint16_t cell = 0;
  uint8_t mode = 0;
  Bytes payload;
  uint8_t flags = 0;
  uint16_t slot = 0;
};

inline Bytes CellsBundleMessage(uint32_t seq, uint32_t frame, const std::vector<BundleCell>& cells) {
  Bytes body;
  // The number of cells travels in one byte, so a bundle can name at most 255.
  AppendU8(body, static_cast<uint8_t>(cells.size()));
  for (const BundleCell& c : cells) TileBundleEntry{c.cell, c.mode, c.flags, c.slot, c.payload}.Serialize(body);
  // This fails the test but does not stop it; the oversized message is still built and returned.
  EXPECT_LE(body.size(), kMaxTileBundleBody) << "a test bundle too large for the wire";
  return MakeTileBundleMessage(seq, frame, TileBundleKind::Cells, body.data(), body.size());
}

// Cells packed greedily into as few bundles as the wire allows, under consecutive seqs.
inline std::vector<Bytes> PackBundles(uint32_t firstSeq, uint32_t frame, const std::vector<BundleCell>& cells) {
  std::vector<Bytes> out;
  std::vector<BundleCell> current;
  // The body starts with one byte, the cell count written by CellsBundleMessage.
  size_t body = 1;
  for (const BundleCell& c : cells) {
    // An entry has six bytes besides its payload, and two more when the cell is stored in the
    // cache. This must agree with what TileBundleEntry::Serialize writes, or bundles come out too
    // large or needlessly small.
    const size_t entry = c.payload.size() + (c.flags & TileHeader::kStoreInCache ? 8 : 6);
    // The test for an empty bundle keeps a cell that is too large by itself from producing a
    // bundle without cells; it goes out alone and fails the size check in CellsBundleMessage.
    if (!current.empty() && body + entry > kMaxTileBundleBody) {
      out.push_back(CellsBundleMessage(firstSeq + static_cast<uint32_t>(out.size()), frame, current));
      current.clear();
      body = 1;
    }
    current.push_back(c);
    body += entry;
  }
  // Sends the last, partly filled bundle, which the loop leaves behind. An empty cell list gives
  // no messages.
  if (!current.empty()) out.push_back(CellsBundleMessage(firstSeq + static_cast<uint32_t>(out.size()), frame, current));
  return out;
}

// One cell payload cut into pieces, carried under consecutive seqs from firstSeq.
inline std::vector<Bytes> PieceMessages(uint32_t firstSeq, uint32_t frame, uint16_t cell, uint8_t mode,
                                        std::span<const uint8_t> payload, size_t pieceBytes, uint8_t flags = 0,
                                        uint16_t slot = 0) {
  std::vector<Bytes> out;
  // Rounds up: 2500 bytes in pieces of 1000 make three, the last of 500. An empty payload makes
  // none, and pieceBytes must not be 0.
  const size_t count = (payload.size() + pieceBytes - 1) / pieceBytes;
  // Each piece repeats the cell's fields and states its index and the total, so a test may deliver
  // the pieces in any order or leave some out.
  for (size_t i = 0; i < count; ++i) {
    TileBundlePiece p;
    p.cellId = cell;
    p.mode = mode;
    p.flags = flags;
    p.slot = slot;
    p.index = static_cast<uint16_t>(i);
    p.count = static_cast<uint16_t>(count);
    p.bytes = payload.subspan(i * pieceBytes, std::min(pieceBytes, payload.size() - i * pieceBytes));
    Bytes body;
    p.Serialize(body);
    out.push_back(MakeTileBundleMessage(firstSeq + static_cast<uint32_t>(i), frame, TileBundleKind::Piece, body.data(),
                                        body.size()));
  }
  return out;
}

// Padding takes a sequence number but brings no cell, which makes it the simplest message for
// tests of arrival feedback.
inline Bytes PaddingBundleMessage(uint32_t seq, uint32_t frame) {
  const uint8_t zeros[8] = {};
  return MakeTileBundleMessage(seq, frame, TileBundleKind::Padding, zeros, sizeof zeros);
}

// Reed-Solomon parity over framed data bundles with consecutive seqs, as the host builds it.
inline std::vector<Bytes> TileParityMessages(const std::vector<Bytes>& group, uint32_t firstParitySeq, uint32_t frame,
                                             size_t parityCount) {
  // The group must not be empty, and each message must be a framed bundle of at least 13 bytes, or
  // the unsigned subtraction wraps.
  size_t longest = 0;
  for (const Bytes& m : group) longest = std::max(longest, m.size() - 13);
  // Reed-Solomon works across shards of one length, so all are made as long as the longest needs:
  // messages of 113 and 213 bytes give 200 + 2 = 202 for both.
  const size_t shardLength = longest + 2;
  std::vector<ReedSolomon::Shard> data;
  for (const Bytes& m : group) data.push_back(MakeTileDataShard(m, shardLength));
  std::vector<ReedSolomon::Shard> parity;
  EXPECT_TRUE(ReedSolomon::Encode(data, shardLength, parityCount, parity));
  // The sequence number sits right after the five-byte message header. Parity names its group by
  // the first number and the size alone, so the messages must be in order with no gaps.
  uint32_t firstSeq = 0;
  std::memcpy(&firstSeq, group[0].data() + 5, 4);  // little-endian host
  std::vector<Bytes> out;
  for (size_t i = 0; i < parityCount; ++i) {
    // Group size, parity count and index are one byte each, so larger values would be cut off
    // here.
    TileBundleParity p{firstSeq, static_cast<uint8_t>(group.size()), static_cast<uint8_t>(parityCount),
                       static_cast<uint8_t>(i), parity[i]};
    Bytes body;
    p.Serialize(body);
    out.push_back(MakeTileBundleMessage(firstParitySeq + static_cast<uint32_t>(i), frame, TileBundleKind::Parity,
                                        body.data(), body.size()));
  }
  return out;
}

// The video unit of one frame: its header, then the H.264 part.
inline Bytes VideoUnitBytes(uint64_t captureTime, uint32_t tileStamp, const CellBitmap& cells, Bytes h264,
                            uint8_t flags = 0, uint32_t ltrReference = 0, uint16_t width = 1920,
                            uint16_t height = 1080) {
  // The flags are an argument of Serialize, not a field of this header. They also travel in each
  // FragmentHeader, so give the same value here and to VideoFragmentMessages.
  VideoFrameHeader h;
  h.captureTime = captureTime;
  h.tileFrameStamp = tileStamp;
  h.width = width;
  h.height = height;
  h.mask = EncodeCellBitmap(cells);
  h.ltrReference = ltrReference;
  Bytes unit;
  h.Serialize(unit, flags);
  AppendBytes(unit, h264);
  return unit;
}

// The fragments of one video unit (1078 data bytes each, the last shorter).
inline std::vector<Bytes> VideoFragmentMessages(uint32_t firstSeq, uint32_t frame, uint8_t flags, const Bytes& unit,
                                                size_t fragmentBytes = 1078) {
  std::vector<Bytes> out;
  // An empty unit still gives one fragment, without data. Otherwise the count rounds up: 2157
  // bytes make fragments of 1078, 1078 and 1.
  const size_t count = std::max<size_t>(1, (unit.size() + fragmentBytes - 1) / fragmentBytes);
  for (size_t i = 0; i < count; ++i) {
    const size_t n = std::min(fragmentBytes, unit.size() - i * fragmentBytes);
    FragmentHeader h{firstSeq + static_cast<uint32_t>(i), frame, static_cast<uint16_t>(i), static_cast<uint16_t>(count),
                     flags};
    // The message is framed for n data bytes before they are there, so exactly n must be appended
    // next for its length field to be right.
    Bytes m = MakeFragmentMessage(MessageType::VideoFragment, n, h);
    m.insert(m.end(), unit.begin() + static_cast<ptrdiff_t>(i * fragmentBytes),
             unit.begin() + static_cast<ptrdiff_t>(i * fragmentBytes + n));
    out.push_back(std::move(m));
  }
  return out;
}

// An empty message yields 0 instead of a read beyond its end.
inline uint8_t TypeOf(const Bytes& m) { return m.empty() ? 0 : m[0]; }

// Records every sink of a core and owns a canvas for its tiles and moves.
class CoreRecorder {
 public:
  // The canvas keeps this size: the hello sink records a new desktop size but does not resize it.
  // A test with a desktop larger than the default has to ask for a larger canvas, or its outer
  // tiles count as outside writes.
  explicit CoreRecorder(uint32_t canvasWidth = 1920, uint32_t canvasHeight = 1080)
      : canvas(canvasWidth, canvasHeight) {}

  // Each callback holds a pointer to this recorder, so the recorder must not be moved or copied
  // away while a core uses them, and must outlive that core. Buffers handed to the callbacks are
  // copied, so tests can look at them after the call.
  ViewerSink Sink(bool withVideo = true) {
    ViewerSink s;
    s.send = [this](const uint8_t* d, uint64_t n) { sent.emplace_back(d, d + n); };
    s.tile = [this](const uint8_t* p, const CellRect& r) {
      tiles.push_back(r);
      canvas.Paint(p, r);
    };
    s.moveRect = [this](const MoveRect& m) {
      moves.push_back(m);
      canvas.Move(m);
    };
    s.frameApplied = [this](uint64_t t) { frameApplied.push_back(t); };
    // Leaving this callback empty is how a test gets a core without a video path; the core then
    // offers fewer capabilities and ignores video messages.
    if (withVideo) {
      s.videoUnit = [this](const ViewerVideoUnit& u) {
        videoUnits.push_back({u.frameNumber, u.flags, u.captureUs, Bytes(u.data, u.data + u.size)});
      };
    }
    // The map has one byte per cell, cols * rows in all.
    s.cellMap = [this](const uint8_t* m, uint32_t cols, uint32_t rows) {
      cellMaps.emplace_back(m, m + size_t{cols} * rows);
    };
    s.cursor = [this](const CursorUpdatePacket& p, const uint8_t* shape, uint64_t size) {
      // Of the shape only its presence and size are kept, not its pixels.
      cursors.push_back({p, shape != nullptr, size});
    };
    s.hello = [this](uint32_t w, uint32_t h, uint32_t caps) { hellos.push_back({w, h, caps}); };
    s.versionMismatch = [this](uint32_t v) { mismatches.push_back(v); };
    s.desktopTooLarge = [this](uint32_t w, uint32_t h) { tooLarge.emplace_back(w, h); };
    s.log = [this](const std::string& line) { logs.push_back(line); };
    return s;
  }

  struct VideoUnitRecord {
    uint32_t frameNumber;
    uint8_t flags;
    uint64_t captureUs;
    Bytes data;
  };
  struct CursorRecord {
    CursorUpdatePacket packet;
    bool hasShape;
    uint64_t shapeSize;
  };
  struct HelloRecord {
    uint32_t width, height, caps;
  };

  // Sent messages of one type.
  std::vector<Bytes> SentOfType(MessageType type) const {
    std::vector<Bytes> out;
    for (const Bytes& m : sent)
      if (TypeOf(m) == static_cast<uint8_t>(type)) out.push_back(m);
    return out;
  }

  // Every sequence number reported as arrived in the feedback sent so far.
  std::set<uint32_t> Acknowledged() const {
    // Reports are merged: a number first shown as missing and later as arrived counts as arrived,
    // and one reported twice appears once.
    std::set<uint32_t> acked;
    for (const Bytes& m : SentOfType(MessageType::TransportFeedback)) {
      TransportFeedback fb;
      // A report that cannot be parsed fails the test but does not end it.
      EXPECT_TRUE(ParseTransportFeedback(m.data() + 5, m.size() - 5, fb));
      // Entry i stands for sequence number base + i: base 5 with arrived, missing, arrived adds 5
      // and 7. The 32-bit sum wraps as sequence numbers do.
      for (size_t i = 0; i < fb.arrived.size(); ++i)
        if (fb.arrived[i]) acked.insert(fb.base + static_cast<uint32_t>(i));
    }
    return acked;
  }

  // Looks for the text anywhere in a line, so a test can give just part of a message.
  bool Logged(const std::string& text) const {
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  TestCanvas canvas;
  std::vector<Bytes> sent;
  std::vector<CellRect> tiles;
  std::vector<MoveRect> moves;
  std::vector<uint64_t> frameApplied;
  std::vector<VideoUnitRecord> videoUnits;
  std::vector<Bytes> cellMaps;
  std::vector<CursorRecord> cursors;
  std::vector<HelloRecord> hellos;
  std::vector<uint32_t> mismatches;
  std::vector<std::string> logs;
  std::vector<std::pair<uint32_t, uint32_t>> tooLarge;
};

// A core wired to a recorder, with a clock the test moves by hand.
struct CoreUnderTest {
  explicit CoreUnderTest(ViewerCoreOptions options = {}, bool withVideo = true, uint32_t canvasWidth = 1920,
                         uint32_t canvasHeight = 1080)
      : recorder(canvasWidth, canvasHeight), core(recorder.Sink(withVideo), std::move(options)) {}

  // The current clock value is the arrival time. Work that waits for a Tick stays undone until
  // Advance is called.
  void Feed(const Bytes& message) { core.HandleMessage(message.data(), message.size(), now); }
  void FeedAll(const std::vector<Bytes>& messages) {
    for (const Bytes& m : messages) Feed(m);
  }
  // The clock moves first, then the core ticks once, however long the step. Tests of timers
  // therefore advance in small steps, such as 10 ms, to see when something happens.
  void Advance(uint64_t us) {
    now += us;
    core.Tick(now);
  }
  // Ticks far enough ahead that every arrival so far has been reported.
  std::set<uint32_t> FlushAcknowledged() {
    // This moves the clock on by a full second, so other timers may also fire, and later steps of
    // the test start from the new time.
    for (int i = 0; i < 10; ++i) Advance(100000);
    return recorder.Acknowledged();
  }

  // Declared before the core because members are built in this order and destroyed in reverse: the
  // sinks point into the recorder, which must exist as long as the core does.
  CoreRecorder recorder;
  ViewerCore core;
  // Microseconds. The start is above zero, so time 0 lies in the past for the core.
  uint64_t now = 1000000;
};

}  // namespace quennix::test
