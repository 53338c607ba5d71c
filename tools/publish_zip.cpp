#include "tools/publish_zip.h"

#include "base/crc32.h"

#include <zlib.h>

#include <cstdint>

namespace {

// 1980-01-01 00:00 in MS-DOS form: the earliest time a ZIP can state, and the same on every run.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (1 << 5) | 1;
constexpr uint16_t kVersion = 20; // 2.0: deflate

void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Raw deflate (no zlib header), as ZIP stores it.
std::string Deflate(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

struct Entry {
  const ZipFile* file;
  uint16_t method;
  uint32_t crc;
  uint32_t packed_size;
  uint32_t offset;
};

// The fields local headers and directory records share, from "version needed" to the name length.
void PutCommon(std::string& out, const Entry& entry) {
  Put16(out, kVersion);
  Put16(out, 0); // flags: sizes are in the header, names are plain bytes
  Put16(out, entry.method);
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, entry.crc);
  Put32(out, entry.packed_size);
  Put32(out, static_cast<uint32_t>(entry.file->content.size()));
  Put16(out, static_cast<uint32_t>(entry.file->name.size()));
  Put16(out, 0); // no extra field
}

} // namespace

std::string BuildZipArchive(const std::vector<ZipFile>& files) {
  std::string out;
  std::vector<Entry> entries;
  for (const ZipFile& file : files) {
    // An empty entry is deflated too: the reader takes an entry without data bytes for damage.
    std::string packed = Deflate(file.content);
    const bool store = !file.content.empty() && packed.size() >= file.content.size();
    Entry entry{&file, uint16_t(store ? 0 : 8),
                Crc32Update(0, file.content.data(), file.content.size()),
                uint32_t(store ? file.content.size() : packed.size()), uint32_t(out.size())};
    Put32(out, 0x04034b50);
    PutCommon(out, entry);
    out += file.name;
    out += store ? file.content : packed;
    entries.push_back(entry);
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  for (const Entry& entry : entries) {
    Put32(out, 0x02014b50);
    Put16(out, (3 << 8) | kVersion); // made on Unix
    PutCommon(out, entry);
    Put16(out, 0);              // comment length
    Put16(out, 0);              // disk number
    Put16(out, 0);              // internal attributes
    Put32(out, 0100644u << 16); // a plain file, rw-r--r--
    Put32(out, entry.offset);
    out += entry.file->name;
  }
  const uint32_t directory_size = static_cast<uint32_t>(out.size()) - directory_offset;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, directory_size);
  Put32(out, directory_offset);
  Put16(out, 0); // no comment
  return out;
}
