// The ".lz" payload (unpacked size, then one LZO1X stream): a payload that unpacks never gives
// more than its stated size, a stated size above the caller's limit is refused before any memory
// is taken for it, and every file packed as the publisher packs it unpacks to itself.
#include "patch/lzo_payload.h"

#include "fuzz_support.h"

#include <lzo/lzo1x.h>

#include <vector>

namespace {

// Far below the fuzzer's memory limit: a hostile stated size cannot make the target allocate
// more than this.
constexpr uint64_t kLimit = 64 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(ostrel::fuzz::AsText(data, size));
  std::string content;
  if (UnpackLzo(payload, kLimit, content)) {
    FUZZ_CHECK(size >= 4);
    const uint32_t stated = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                            uint32_t(data[3]) << 24;
    FUZZ_CHECK(stated <= kLimit);
    FUZZ_CHECK(content.size() <= stated);
  }

  // Round trip through the compressor.
  static std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  std::vector<unsigned char> packed(4 + size + size / 16 + 64 + 3);
  lzo_uint packed_size = packed.size() - 4;
  FUZZ_CHECK(lzo_init() == LZO_E_OK);
  FUZZ_CHECK(lzo1x_1_compress(data, size, packed.data() + 4, &packed_size, work.data()) ==
             LZO_E_OK);
  for (int i = 0; i < 4; ++i)
    packed[i] = static_cast<unsigned char>(size >> (8 * i));
  const std::string framed(reinterpret_cast<char*>(packed.data()), 4 + packed_size);
  FUZZ_CHECK(UnpackLzo(framed, kLimit, content));
  FUZZ_CHECK(content == ostrel::fuzz::AsText(data, size));
  // A stated size one short of the content is refused, and so is a limit one short of it.
  if (size > 0) {
    std::string short_frame = framed;
    const size_t less = size - 1;
    for (int i = 0; i < 4; ++i)
      short_frame[i] = char(less >> (8 * i));
    FUZZ_CHECK(!UnpackLzo(short_frame, kLimit, content));
    FUZZ_CHECK(!UnpackLzo(framed, size - 1, content));
  }
  return 0;
}
