/*
 * Builds an ".lz" payload by compressing content with LZO1X-1 into a buffer of the worst-case
 * size, trimming it to the compressed length, and putting the four-byte size header in front.
 */
#include "support/lz_payload.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <vector>

namespace ostrel::test {

std::string LzPayload(const std::string& content, std::optional<uint32_t> stated) {
  EXPECT_EQ(lzo_init(), LZO_E_OK);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  // LZO's own bound for data that does not compress.
  std::string stream(content.size() + content.size() / 16 + 64 + 3, '\0');
  lzo_uint length = stream.size();
  EXPECT_EQ(lzo1x_1_compress(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             reinterpret_cast<unsigned char*>(stream.data()), &length, work.data()),
            LZO_E_OK);
  stream.resize(length);
  const uint32_t n = stated.value_or(uint32_t(content.size()));
  // Low byte first; for example, n = 300000 (0x493E0) gives E0 93 04 00.
  return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + stream;
}

} // namespace ostrel::test
