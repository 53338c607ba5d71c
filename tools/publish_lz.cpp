/*
 * Turns a file into the launcher's .lz payload. PackLz writes the 4-byte little-endian unpacked
 * size into a buffer sized for LZO1X's worst case, compresses behind it with lzo1x_999, then trims
 * the buffer to what was produced. PublishLz reads the file whole, packs it and writes the
 * payload, and tells apart an oversized input from a compressor failure.
 */
#include "tools/publish_lz.h"

#include "tools/publish_file_io.h"

#include <lzo/lzo1x.h>

#include <memory>

std::optional<std::string> PackLz(std::string_view content) {
  if (content.size() > 0xFFFFFFFFu || lzo_init() != LZO_E_OK)
    return std::nullopt;
  const size_t n = content.size();
  // LZO1X's documented worst case for incompressible input.
  std::string payload(4 + n + n / 16 + 64 + 3, '\0');
  for (int i = 0; i < 4; ++i)
    payload[i] = static_cast<char>(static_cast<uint32_t>(n) >> (8 * i));
  auto work = std::make_unique<unsigned char[]>(LZO1X_999_MEM_COMPRESS);
  // packed goes in as the room left after the size field and comes back as the compressed length.
  lzo_uint packed = payload.size() - 4;
  if (lzo1x_999_compress(reinterpret_cast<const unsigned char*>(content.data()), n,
                         reinterpret_cast<unsigned char*>(payload.data() + 4), &packed,
                         work.get()) != LZO_E_OK)
    return std::nullopt;
  payload.resize(4 + packed);
  return payload;
}

bool PublishLz(const std::filesystem::path& in, const std::filesystem::path& out,
               uint64_t& packed_size, std::ostream& errors) {
  std::string content;
  if (!ReadWholeFile(in, content, errors))
    return false;
  const std::optional<std::string> payload = PackLz(content);
  if (!payload) {
    errors << "cannot pack \"" << in.string() << "\": "
           << (content.size() > 0xFFFFFFFFu ? "a payload holds less than 4 GiB"
                                            : "the compressor failed")
           << "\n";
    return false;
  }
  if (!WriteWholeFile(out, *payload, errors))
    return false;
  packed_size = payload->size();
  return true;
}
