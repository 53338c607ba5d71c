#include "base/crc32.h"

#include <libdeflate.h>

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}
