#include "host/sending/hello_sender.h"

#include "core/wire/hello.h"

namespace quennix {

Bytes BuildHostHello(uint32_t capabilities, uint32_t width, uint32_t height) {
  Hello hello;
  hello.capabilities = capabilities;
  hello.width = width;
  hello.height = height;
  Bytes payload;
  hello.Serialize(payload);
  return FrameMessage(MessageType::Hello, payload);
}

}  // namespace quennix
