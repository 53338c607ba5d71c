#include "base/sfx_zip_reader.h"

#include "base/text.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// The end record must start within this many bytes of the end of the file (the longest comment).
constexpr uint64_t kSearchWindow = 65535;
constexpr uint64_t kChunkStep = 1024;
constexpr size_t kChunkSize = kChunkStep + 4; // consecutive chunks overlap by a signature

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool EL_SfxZipReader::Open(std::u16string_view path) {
  Close();
  path_ = path;
  std::error_code ec;
  if (!file_.Open(ToPath(path_), ostrel::platform::FileAccess::Read, ec))
    return false;
  if (!ReadDirectory()) {
    Close();
    return false;
  }
  return true;
}

void EL_SfxZipReader::Close() {
  file_.Close();
  file_size_ = 0;
  directory_.clear();
  directory_.shrink_to_fit();
  records_.clear();
  base_ = 0;
  archive_start_ = 0;
}

bool EL_SfxZipReader::ReadAt(uint64_t position, void* data, size_t count) {
  if (position > file_size_ || count > file_size_ - position)
    return false;
  std::error_code ec;
  if (file_.Seek(position, ec) != position)
    return false;
  auto* out = static_cast<uint8_t*>(data);
  while (count > 0) {
    auto n = file_.Read(out, count, ec);
    if (!n || *n == 0)
      return false;
    out += *n;
    count -= *n;
  }
  return true;
}

int64_t EL_SfxZipReader::FindEndRecord() {
  uint8_t record[kEndRecordSize];
  if (file_size_ >= kEndRecordSize && ReadAt(file_size_ - kEndRecordSize, record, sizeof record) &&
      Read32(record) == kEndSignature)
    return static_cast<int64_t>(file_size_ - kEndRecordSize);

  // A comment follows the record: search backwards through the last 64 KiB in chunks that
  // overlap by four bytes, so a signature across a chunk boundary is still seen whole.
  const uint64_t window = std::min(file_size_, kSearchWindow);
  if (window <= 4)
    return -1;
  uint8_t chunk[kChunkSize];
  uint64_t back = 4;
  while (back < window) {
    back = std::min(back + kChunkStep, window);
    const uint64_t start = file_size_ - back;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunkSize, file_size_ - start));
    if (!ReadAt(start, chunk, length))
      return -1;
    for (size_t i = length - 4 + 1; i-- > 0;) {
      if (Read32(chunk + i) == kEndSignature)
        return static_cast<int64_t>(start + i);
    }
  }
  return -1;
}

bool EL_SfxZipReader::ReadDirectory() {
  std::error_code ec;
  auto size = file_.Size(ec);
  if (!size)
    return false;
  file_size_ = *size;
  const int64_t end = FindEndRecord();
  if (end < 0)
    return false;
  uint8_t record[kEndRecordSize];
  if (!ReadAt(static_cast<uint64_t>(end), record, sizeof record) || Read32(record) != kEndSignature)
    return false;
  const uint32_t count = Read16(record + 8);
  const uint32_t directory_size = Read32(record + 12);
  const uint32_t directory_offset = Read32(record + 16);
  // The directory sits right before the end record; what the record claims must fit in front.
  if (directory_size > static_cast<uint64_t>(end))
    return false;
  const uint64_t directory_start = static_cast<uint64_t>(end) - directory_size;
  if (directory_offset > directory_start)
    return false;
  base_ = static_cast<int64_t>(directory_start - directory_offset);
  // Each record needs at least its fixed part, so the count is bounded by the size.
  if (static_cast<uint64_t>(count) * kCentralRecordSize > directory_size)
    return false;

  directory_.resize(directory_size);
  if (directory_size > 0 && !ReadAt(directory_start, directory_.data(), directory_size))
    return false;
  records_.reserve(count);
  // An archive made by appending begins with its first entry, and an empty one with its
  // directory; an adjusted archive counts its offsets from the start of the file.
  uint64_t first_entry = directory_offset;
  size_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (directory_size - offset < kCentralRecordSize)
      return false;
    const uint8_t* p = directory_.data() + offset;
    if (Read32(p) != kCentralSignature)
      return false;
    const size_t length =
        kCentralRecordSize + size_t{Read16(p + 28)} + Read16(p + 30) + Read16(p + 32);
    if (length > directory_size - offset)
      return false;
    records_.push_back(static_cast<uint32_t>(offset));
    first_entry = std::min<uint64_t>(first_entry, Read32(p + 42));
    offset += length;
  }
  archive_start_ = static_cast<uint64_t>(base_) + first_entry;
  return true;
}

int32_t EL_SfxZipReader::FindEntry(std::u16string_view name) const {
  if (!IsOpen())
    return -1;
  const std::string wanted = WideToAnsi(name);
  for (size_t i = 0; i < records_.size() && i <= INT32_MAX; ++i) {
    const uint8_t* p = directory_.data() + records_[i];
    const size_t length = Read16(p + 28);
    if (length != wanted.size())
      continue;
    const char* stored = reinterpret_cast<const char*>(p + kCentralRecordSize);
    if (std::equal(stored, stored + length, wanted.begin(),
                   [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
      return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t EL_SfxZipReader::GetEntrySize(int32_t index) const {
  if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= records_.size())
    return 0;
  return Read32(directory_.data() + records_[static_cast<size_t>(index)] + 24);
}

std::string EL_SfxZipReader::GetEntryName(int32_t index) const {
  if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= records_.size())
    return {};
  const uint8_t* p = directory_.data() + records_[static_cast<size_t>(index)];
  return std::string(reinterpret_cast<const char*>(p + kCentralRecordSize), Read16(p + 28));
}

bool EL_SfxZipReader::ReadEntry(int32_t index, std::string& buffer) {
  // The size comes from the file: only a size that the entry's own bytes can hold is allocated,
  // so a tampered directory cannot make us reserve gigabytes.
  EntryData data;
  if (!LocateEntry(index, data))
    return false;
  buffer.assign(data.entry_size, '\0');
  return ReadEntry(index, buffer.data(), buffer.size());
}

bool EL_SfxZipReader::LocateEntry(int32_t index, EntryData& data) {
  if (!IsOpen() || index < 0 || static_cast<size_t>(index) >= records_.size())
    return false;
  data.entry_size = GetEntrySize(index);
  const uint8_t* record = directory_.data() + records_[static_cast<size_t>(index)];
  const uint64_t header_position = static_cast<uint64_t>(base_) + Read32(record + 42);
  uint8_t header[kLocalHeaderSize];
  if (!ReadAt(header_position, header, sizeof header) || Read32(header) != kLocalSignature)
    return false;
  data.method = Read16(header + 8);
  data.compressed_size = Read32(header + 18);
  data.uncompressed_size = Read32(header + 22);
  if (data.compressed_size == 0)
    return false;
  data.position = header_position + kLocalHeaderSize + Read16(header + 26) + Read16(header + 28);
  // The data must lie in the file, and the entry's size must be what that data can give: the
  // same for a stored entry, at most deflate's largest ratio for a deflated one.
  constexpr uint64_t kMaxDeflateRatio = 1032;
  if (data.position > file_size_ || data.compressed_size > file_size_ - data.position)
    return false;
  if (data.method == 0)
    return data.compressed_size == data.entry_size;
  return data.method == 8 && data.uncompressed_size <= data.entry_size &&
         data.entry_size <= uint64_t(data.compressed_size) * kMaxDeflateRatio;
}

bool EL_SfxZipReader::ReadEntry(int32_t index, void* buffer, size_t capacity) {
  EntryData data;
  if (!LocateEntry(index, data) || data.entry_size > capacity)
    return false;
  if (data.method == 0)
    return ReadAt(data.position, buffer, data.compressed_size);

  std::vector<uint8_t> compressed(data.compressed_size);
  if (!ReadAt(data.position, compressed.data(), compressed.size()))
    return false;
  z_stream stream{};
  stream.next_in = compressed.data();
  stream.avail_in = data.compressed_size;
  stream.next_out = static_cast<Bytef*>(buffer);
  stream.avail_out = data.uncompressed_size;
  if (inflateInit2(&stream, -15) != Z_OK)
    return false;
  const int result = inflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END && produced == data.entry_size;
}
