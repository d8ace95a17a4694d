/*
 * Unframes incoming messages and passes each to the handler for its type; messages that cannot be
 * read or have an unknown type are dropped silently. An accepted Hello sets the desktop size and
 * the cell grid, which stay empty until then. Sink callbacks are optional and are tested before
 * use here.
 */
#include "viewer/viewer_core.h"

#include "core/wire/cursor_update_packet.h"
#include "core/wire/frame_header.h"
#include "core/wire/hello.h"
#include "core/wire/message_frame.h"
#include "core/wire/message_type.h"

namespace quennix {

// sequencer_ reads options_, not the moved-from parameter, so options_ must stay declared before
// it. Its callback holds this, which stays valid because the class cannot be copied.
ViewerCore::ViewerCore(ViewerSink sink, ViewerCoreOptions options)
    : sink_(std::move(sink)),
      options_(std::move(options)),
      sequencer_([this](Sequencer::Frame& frame) { ApplyFrame(frame); }, options_.gapTimeoutUs) {
  // Without a way to decode video the host must not send any.
  if (!sink_.videoUnit) options_.caps &= ~Capability::VideoBits;
  // The starting value equals what ReorderHoldUs gives with no round trip measured: 0 / 8 raised
  // to the 20 ms minimum.
  arrivals_.SetReorderWindow(options_.reorderHold ? ViewerClock::kMinReorderHoldUs : 0);
}

void ViewerCore::HandleMessage(const uint8_t* message, uint64_t size, uint64_t nowUs) {
  if (message == nullptr) return;
  const auto frame = ReadViewerFrame({message, static_cast<size_t>(size)});
  if (!frame) return;
  const bool video = static_cast<bool>(sink_.videoUnit);
  switch (static_cast<MessageType>(frame->type)) {
    case MessageType::CursorUpdatePacket:
      HandleCursor(frame->payload);
      break;
    case MessageType::Pong:
      HandlePong(frame->payload, nowUs);
      break;
    case MessageType::Hello:
      HandleHello(frame->payload);
      break;
    case MessageType::Tile:
      HandleTile(frame->payload, nowUs);
      break;
    case MessageType::FrameHeader:
      HandleFrameHeader(frame->payload, nowUs);
      break;
    case MessageType::VideoFragment:
      if (video) HandleVideoFragment(frame->payload, nowUs);
      break;
    case MessageType::VideoXorParity:
      if (video) HandleVideoXorParity(frame->payload, nowUs);
      break;
    case MessageType::VideoFecParity:
      if (video) HandleVideoFecParity(frame->payload, nowUs);
      break;
    case MessageType::TileBundle:
      HandleTileBundle(frame->payload, nowUs);
      break;
    default:
      break;
  }
}

void ViewerCore::HandleCursor(std::span<const uint8_t> payload) {
  // The reader takes the shape only when its size, computed in 64 bits, matches a shape within
  // the host's limits; anything else is a position-only update.
  const auto update = ReadCursorUpdate(payload);
  if (!update || !sink_.cursor) return;
  // A null shape with size 0 tells the sink that only the position changed.
  const uint8_t* shape = update->shape.empty() ? nullptr : update->shape.data();
  sink_.cursor(update->packet, shape, update->shape.size());
}

bool ViewerCore::CanHoldDesktop(uint32_t width, uint32_t height) const {
  if (options_.maxDesktopSide != 0 && (width > options_.maxDesktopSide || height > options_.maxDesktopSide)) {
    return false;
  }
  // A limit of 0 means no limit. The size assumes 4 bytes per pixel, so 3840 x 2160 needs
  // 33,177,600 bytes; widening first keeps the product from wrapping at 32 bits.
  return options_.maxDesktopBytes == 0 || uint64_t{width} * height * 4 <= options_.maxDesktopBytes;
}

void ViewerCore::HandleHello(std::span<const uint8_t> payload) {
  const auto hello = Hello::Read(payload);
  if (!hello) return;
  // Checked before the size, so a Hello of another version leaves the current desktop and grid
  // untouched.
  if (hello->version != kProtocolVersion) {
    if (sink_.versionMismatch) sink_.versionMismatch(hello->version);
    return;
  }
  if (!hello->HasUsableDesktopSize()) return;
  if (!CanHoldDesktop(hello->width, hello->height)) {
    // Nothing of the old size stays either: its tiles could no longer be placed.
    width_ = height_ = cols_ = rows_ = 0;
    // With the stored size at 0, a later Hello of the former size counts as a change and builds
    // the grid again.
    grid_.Reset(0);
    if (sink_.desktopTooLarge) sink_.desktopTooLarge(hello->width, hello->height);
    return;
  }
  // A repeated Hello of the same size keeps the state of the cells, though the sink is still told.
  if (hello->width != width_ || hello->height != height_) {
    width_ = hello->width;
    height_ = hello->height;
    // Rounded up so that a partial cell at the edge counts: 1920 x 1080 gives 30 columns and 17
    // rows, 510 cells.
    cols_ = (width_ + 63) >> 6;
    rows_ = (height_ + 63) >> 6;
    grid_.Reset(uint64_t{cols_} * rows_);
  }
  if (sink_.hello) sink_.hello(hello->width, hello->height, hello->capabilities);
}

void ViewerCore::HandleFrameHeader(std::span<const uint8_t> payload, uint64_t nowUs) {
  const auto header = FrameHeader::Read(payload);
  if (!header) return;
  // A late header is either dropped, returning before OnFrameDataReceived so that its seq is not
  // passed on, or counted as used and passed on like one in time. It never reaches the sequencer.
  if (sequencer_.IsLate(header->tileFrame)) {
    // The header has no use any more; with moves it may have displaced cells the host must re-send.
    if (!options_.lateTiles || !header->moves.empty()) {
      ++stats_.lateDropped;
      return;
    }
    ++stats_.lateUsed;
  } else {
    sequencer_.SetHeader(*header, nowUs);
  }
  OnFrameDataReceived(header->seq, nowUs);
}

// The frame is the type byte, a 32-bit payload length and the payload. The buffer lives only for
// the call, so a sink that sends later must copy it.
void ViewerCore::SendMessage(uint8_t type, const uint8_t* payload, uint64_t size) {
  if (!sink_.send) return;
  Bytes message;
  message.reserve(kFrameHeaderSize + size);
  AppendU8(message, type);
  AppendU32(message, static_cast<uint32_t>(size));
  if (payload != nullptr && size != 0) message.insert(message.end(), payload, payload + size);
  sink_.send(message.data(), message.size());
}

ViewerCoreStats ViewerCore::GetStats() const {
  // Works on a copy and fills in the figures other members own. The total includes video: 3
  // rebuilt in bundles and 2 in video give fecRebuiltVideo 2 and fecRebuiltTotal 5.
  ViewerCoreStats s = stats_;
  s.fecRebuiltVideo = assembler_.RebuiltCount();
  s.fecRebuiltTotal = bundles_.RebuiltCount() + assembler_.RebuiltCount();
  s.smoothedRttUs = clock_.SmoothedRttUs();
  s.lastRttUs = clock_.LastRttUs();
  s.clockOffsetUs = clock_.ClockOffsetUs();
  return s;
}

void ViewerCore::Log(const std::string& line) {
  if (sink_.log) sink_.log(line);
}

}  // namespace quennix
