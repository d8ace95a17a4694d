#pragma once
// Everything the viewer core produces leaves through these callbacks; an empty one is skipped.
#include <cstdint>
#include <functional>
#include <string>

#include "core/wire/cursor_update_packet.h"
#include "core/wire/move_rect.h"
#include "viewer/cell_rect.h"
#include "viewer/viewer_video_unit.h"

namespace quennix {

struct ViewerSink {
  // One complete framed message for the "input" channel.
  std::function<void(const uint8_t* data, uint64_t size)> send;
  // BGRA pixels of one applied cell, rows of rect.w pixels tightly packed.
  std::function<void(const uint8_t* pixels, const CellRect& rect)> tile;
  // Copy a screen rectangle inside the canvas.
  std::function<void(const MoveRect& move)> moveRect;
  // A frame or a batch of cells has been applied; the host capture time, or 0.
  std::function<void(uint64_t captureUs)> frameApplied;
  // One admitted video unit. Whether this is set decides whether the core takes part in video.
  std::function<void(const ViewerVideoUnit& unit)> videoUnit;
  // The lossless mask, one byte per cell, row by row.
  std::function<void(const uint8_t* mask, uint32_t cols, uint32_t rows)> cellMap;
  // The remote cursor; shape is null with size 0 for a position-only update.
  std::function<void(const CursorUpdatePacket& packet, const uint8_t* shape, uint64_t shapeSize)> cursor;
  // An accepted host Hello.
  std::function<void(uint32_t width, uint32_t height, uint32_t capabilities)> hello;
  // The host speaks another protocol version.
  std::function<void(uint32_t version)> versionMismatch;
  // The host's desktop is larger than this viewer can hold; the core has dropped its grid and
  // shows nothing more until a Hello with a size it can hold.
  std::function<void(uint32_t width, uint32_t height)> desktopTooLarge;
  // One line for the viewer's log.
  std::function<void(const std::string& line)> log;
};

}  // namespace quennix
