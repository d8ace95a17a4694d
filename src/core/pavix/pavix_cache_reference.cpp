#include "core/pavix/pavix_cache_reference.h"

#include "core/wire/byte_reader.h"
#include "core/pavix/pavix_format.h"

namespace quennix {

bool ParseCacheReference(const uint8_t* payload, size_t size, uint16_t& slot, uint16_t& tag) {
  if (payload == nullptr || size != kCacheRefPayloadSize) return false;
  ByteReader reader(payload, size);
  return reader.ReadU16(slot) && reader.ReadU16(tag);
}

}  // namespace quennix
