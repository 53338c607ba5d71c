#include "patch/lzo_payload.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <mutex>
#include <new>

namespace {

bool LzoReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
  return ready;
}

} // namespace

std::optional<uint32_t> LzoStatedSize(std::string_view payload) {
  if (payload.size() < 4)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

std::optional<size_t> UnpackLzoStream(std::string_view payload, unsigned char* out,
                                      size_t capacity) {
  if (payload.size() < 4 || !LzoReady())
    return std::nullopt;
  // The safe decoder checks every read and write against both ends, so a hostile stream can
  // neither overrun out nor read past the payload.
  lzo_uint produced = capacity;
  const int result =
      lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(payload.data()) + 4,
                            payload.size() - 4, out, &produced, nullptr);
  if (result != LZO_E_OK)
    return std::nullopt;
  return size_t(produced);
}

bool UnpackLzo(std::string_view payload, uint64_t limit, std::string& content) {
  const std::optional<uint32_t> stated = LzoStatedSize(payload);
  if (!stated || *stated > limit)
    return false;
  // Not cleared: a stated size above what the stream gives costs only the pages it writes.
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[*stated ? *stated : 1]);
  if (!out)
    return false;
  const std::optional<size_t> produced = UnpackLzoStream(payload, out.get(), *stated);
  if (!produced)
    return false;
  content.assign(reinterpret_cast<const char*>(out.get()), *produced);
  return true;
}
