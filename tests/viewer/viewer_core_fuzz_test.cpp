// Mutated host messages fed to the core: nothing may crash, and every cell and move the core hands
// out must lie inside the desktop it announced (the sanitizer build checks every read and write).
#include <chrono>
#include <random>

#include "core/wire/control_messages.h"
#include "core/wire/cursor_update_packet.h"
#include "viewer_core_fixture.h"

namespace quennix::test {
namespace {

// Valid messages of every kind the core reads, to mutate from.
std::vector<Bytes> SeedMessages() {
  std::vector<Bytes> seeds;
  seeds.push_back(HelloMessage(640, 480));
  seeds.push_back(HelloMessage(100, 70));
  // Both moves fit the 640x480 desktop. On the 100x70 one the first ends at x = 64 + 64 = 128, so
  // the same header also exercises the refusal of moves that leave the desktop.
  seeds.push_back(FrameHeaderMessage(1, 1, 0, 3, 1000, {{0, 0, 64, 0, 64, 64}, {10, 10, 0, 0, 30, 30}}));
  seeds.push_back(FrameHeaderMessage(2, 2, 1, 1));
  std::vector<BundleCell> cells;
  // Odd cells get text-like content and even ones a solid colour. Cell 1 alone asks to be stored,
  // in slot 5; its Tile message has sequence number 11.
  for (uint16_t c = 0; c < 4; ++c) {
    const Pixels p = c % 2 ? TextLikeCell(64, 64, c) : SolidCell(64, 64, 1, 2, 3);
    const EncodedTestCell e = EncodeTestCell(p, 64, 64);
    cells.push_back({c, e.mode, e.payload, uint8_t(c == 1 ? TileHeader::kStoreInCache : 0), 5});
    seeds.push_back(TileMessageBytes(10 + c, 1, c, e.mode, e.payload, cells.back().flags, 5));
  }
  Bytes ref;
  // Slot 5, then tag 11, the number of the Tile message that carried cell 1. The reference
  // resolves only while that store is the latest in the slot: bundle 30 stores the same cell under
  // tag 30.
  AppendU16(ref, 5);
  AppendU16(ref, 11);
  seeds.push_back(TileMessageBytes(20, 2, 9, static_cast<uint8_t>(CellMode::CacheRef), ref));
  const std::vector<Bytes> bundles = {CellsBundleMessage(30, 1, {cells[0], cells[1]}),
                                      CellsBundleMessage(31, 1, {cells[2]}), CellsBundleMessage(32, 1, {cells[3]})};
  seeds.insert(seeds.end(), bundles.begin(), bundles.end());
  for (Bytes& p : TileParityMessages(bundles, 33, 1, 2)) seeds.push_back(std::move(p));
  std::mt19937 rng(5);
  Pixels noisy(64 * 64 * 4);
  for (auto& b : noisy) b = static_cast<uint8_t>(rng());
  const EncodedTestCell large = EncodeTestCell(noisy, 64, 64);
  const auto pieces = PieceMessages(40, 2, 7, large.mode, large.payload, kTilePieceBytes);
  seeds.insert(seeds.end(), pieces.begin(), pieces.end());
  // The parity covers the first three pieces only, so the noisy cell must encode to at least
  // three; random bytes keep its payload large.
  for (Bytes& p : TileParityMessages({pieces.begin(), pieces.begin() + 3}, 60, 2, 1)) seeds.push_back(std::move(p));
  seeds.push_back(PaddingBundleMessage(61, 2));
  // One flag per 64-pixel cell of the 640x480 desktop: 10 columns by 8 rows, the last row partly
  // filled. On the 100x70 desktop, with 2 by 2 cells, this mask has the wrong size.
  CellBitmap mask(80, false);
  mask[3] = mask[4] = true;
  const Bytes unit =
      VideoUnitBytes(5, 1, mask, Bytes(2500, 0x41), FragmentHeader::kIdr | FragmentHeader::kLongTermReference);
  const auto fragments = VideoFragmentMessages(70, 1, FragmentHeader::kIdr | FragmentHeader::kLongTermReference, unit);
  seeds.insert(seeds.end(), fragments.begin(), fragments.end());
  // The views borrow the bytes of the fragments, which must stay alive and unchanged until both
  // parity builders have run.
  std::vector<std::span<const uint8_t>> views(fragments.begin(), fragments.end());
  std::vector<Bytes> parity;
  BuildXorFecPackets(views, 3, 80, parity);
  seeds.insert(seeds.end(), parity.begin(), parity.end());
  BuildReedSolomonFecPackets(views, 3, 2, 90, parity);
  seeds.insert(seeds.end(), parity.begin(), parity.end());
  const Bytes recovery = VideoUnitBytes(6, 1, mask, Bytes(100, 0x42), FragmentHeader::kLtrRecovery, 1);
  for (Bytes& f : VideoFragmentMessages(95, 2, FragmentHeader::kLtrRecovery, recovery)) seeds.push_back(std::move(f));
  CursorUpdatePacket cursor;
  cursor.width = cursor.height = 2;
  cursor.pitch = 8;
  Bytes cursorPayload;
  cursor.Serialize(cursorPayload);
  // The shape follows the serialized fields: 2 rows of 8 bytes make 16.
  cursorPayload.resize(cursorPayload.size() + 16, 0xFF);
  seeds.push_back(FrameMessage(MessageType::CursorUpdatePacket, cursorPayload));
  Bytes pong;
  Pong{500, 400}.Serialize(pong);
  seeds.push_back(FrameMessage(MessageType::Pong, pong));
  return seeds;
}

void Mutate(Bytes& m, std::mt19937& rng) {
  // An empty message yields 0, which avoids a modulo by zero. That is a valid insert position but
  // not a valid index, hence the empty checks in the cases that read, write or erase a byte.
  const auto at = [&] { return m.empty() ? size_t{0} : rng() % m.size(); };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 9) {
      case 0:
        if (!m.empty()) m[at()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!m.empty()) m[at()] = static_cast<uint8_t>(rng());
        break;
      case 2:
        m.insert(m.begin() + static_cast<ptrdiff_t>(at()), static_cast<uint8_t>(rng()));
        break;
      case 3:
        if (!m.empty()) m.erase(m.begin() + static_cast<ptrdiff_t>(at()));
        break;
      case 4:
        // The index is below the size, so a message that is not empty always gets shorter.
        m.resize(at());
        break;
      case 5:
        for (int i = static_cast<int>(rng() % 64); i > 0; --i) m.push_back(static_cast<uint8_t>(rng()));
        break;
      case 6:
        // Skips the type byte and the four length bytes and hits offsets 5 to 28, where a random
        // edit of a long message would seldom land.
        if (m.size() > 5) m[5 + rng() % std::min<size_t>(m.size() - 5, 24)] = static_cast<uint8_t>(rng());
        break;
      case 7:
        if (m.size() > 13) m[13 + rng() % std::min<size_t>(m.size() - 13, 16)] = static_cast<uint8_t>(rng());
        break;
      default:
        if (!m.empty()) m[0] = static_cast<uint8_t>(rng() % 20);
        break;  // another type
    }
  }
  // Mostly keep the length field right, so the message reaches its handler.
  if (m.size() >= 5 && rng() % 10 != 0) StoreU32At(m, 1, static_cast<uint32_t>(m.size() - 5));
}

TEST(ViewerCoreFuzzTest, MutatedMessagesStayInsideTheDesktop) {
  const std::vector<Bytes> seeds = SeedMessages();
  std::mt19937 rng(2026);
  // Zero until a hello is announced, so a tile painted before that counts as outside.
  uint32_t width = 0, height = 0;
  uint64_t outside = 0, touched = 0, tilesSeen = 0, movesSeen = 0, unitsSeen = 0;
  ViewerSink sink;
  sink.send = [](const uint8_t*, uint64_t) {};
  sink.hello = [&](uint32_t w, uint32_t h, uint32_t) {
    width = w;
    height = h;
  };
  sink.tile = [&](const uint8_t* pixels, const CellRect& r) {
    ++tilesSeen;
    // The sums are taken in 64 bits because in 32 bits x = 0xFFFFFFC0 plus w = 64 would wrap to 0
    // and pass.
    if (uint64_t{r.x} + r.w > width || uint64_t{r.y} + r.h > height || r.w == 0 || r.h == 0) ++outside;
    for (size_t i = 0; i < size_t{r.w} * r.h * 4; i += 61) touched += pixels[i];  // reads the whole buffer
    // The stride can stop short of the end: for a 64x64 cell the last sample is byte 16348, and
    // this reads byte 16383.
    touched += pixels[size_t{r.w} * r.h * 4 - 1];
  };
  sink.moveRect = [&](const MoveRect& m) {
    ++movesSeen;
    if (uint32_t{m.srcX} + m.width > width || uint32_t{m.dstX} + m.width > width ||
        uint32_t{m.srcY} + m.height > height || uint32_t{m.dstY} + m.height > height)
      ++outside;
  };
  sink.videoUnit = [&](const ViewerVideoUnit& u) {
    ++unitsSeen;
    if (u.size != 0) touched += u.data[0] + u.data[u.size - 1];
  };
  sink.cellMap = [&](const uint8_t* mask, uint32_t cols, uint32_t rows) {
    if (uint64_t{cols} * rows != 0) touched += mask[uint64_t{cols} * rows - 1];
  };
  sink.cursor = [&](const CursorUpdatePacket& p, const uint8_t* shape, uint64_t size) {
    if (shape != nullptr) {
      // Shapes must arrive tightly packed at four bytes per pixel, whatever pitch the message
      // claimed.
      EXPECT_EQ(size, uint64_t{p.width} * p.height * 4);
      touched += shape[size - 1];
    }
  };
  sink.log = [](const std::string&) {};

  // Bounded in count and in time.
  constexpr int kMessages = 600000;
  // The time limit can end the loop early on a slow build, so the number of messages varies
  // between runs although the random seeds are fixed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto core = std::make_unique<ViewerCore>(sink, ViewerCoreOptions{});
  uint64_t now = 1000000;
  int fed = 0;
  for (; fed < kMessages && std::chrono::steady_clock::now() < deadline; ++fed) {
    if (fed % 500 == 0) {  // a fresh core now and then, so early states are visited again
      core = std::make_unique<ViewerCore>(sink, ViewerCoreOptions{});
      // Cleared before the hello, so that the new core is not judged by the desktop of the
      // previous one.
      width = height = 0;
      // Relies on the first two seeds being the hello messages.
      const Bytes& hello = seeds[rng() % 2];
      core->HandleMessage(hello.data(), hello.size(), now);
    }
    Bytes m = seeds[rng() % seeds.size()];
    // A quarter of the messages stay intact, which lets the core build up the state that the
    // damaged ones then meet.
    if (rng() % 4 != 0) Mutate(m, rng);
    // The clock is in microseconds and never runs backwards; a step is below 3 ms.
    now += rng() % 3000;
    core->HandleMessage(m.data(), m.size(), now);
    if (rng() % 16 == 0) core->Tick(now);
    // The number is random and not taken from a delivered unit, so the core also gets reports that
    // match nothing it handed out.
    if (rng() % 200 == 0) core->OnVideoFrameDecoded(static_cast<uint32_t>(rng() % 4));
    if (rng() % 500 == 0) core->OnVideoDecodeFailed(now);
  }
  EXPECT_EQ(outside, 0u);
  EXPECT_GT(fed, 1000);
  // The mutations must still reach the paths that paint and decode.
  EXPECT_GT(tilesSeen, 0u);
  EXPECT_GT(movesSeen, 0u);
  EXPECT_GT(unitsSeen, 0u);
  RecordProperty("messages", fed);
  (void)touched;
}

}  // namespace
}  // namespace quennix::test
