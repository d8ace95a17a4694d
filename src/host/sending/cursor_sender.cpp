#include "host/sending/cursor_sender.h"

#include "core/wire/cursor_update_packet.h"
#include "core/wire/message_type.h"
#include "host/capture/captured_frame.h"

namespace quennix {

void CursorSender::Build(const CapturedFrame& frame, uint64_t nowUs, Bytes& out) {
  const std::vector<uint8_t>* shape = nullptr;
  if (!frame.shapeBytes.empty()) {
    cachedShape_ = frame.shapeBytes;
    lastShapeSendUs_ = nowUs;
    shape = &cachedShape_;
  } else if (!cachedShape_.empty() && nowUs - lastShapeSendUs_ >= kShapeRepeatUs) {
    lastShapeSendUs_ = nowUs;
    shape = &cachedShape_;
  }
  const size_t shapeSize = shape != nullptr ? shape->size() : 0;
  out.clear();
  out.reserve(kFrameHeaderSize + CursorUpdatePacket::kSize + shapeSize);
  AppendU8(out, static_cast<uint8_t>(MessageType::CursorUpdatePacket));
  AppendU32(out, static_cast<uint32_t>(CursorUpdatePacket::kSize + shapeSize));
  frame.cursor.Serialize(out);
  if (shape != nullptr) AppendBytes(out, *shape);
}

}  // namespace quennix
