#include "base/file_crc.h"

#include "base/crc32.h"
#include "base/text.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

// Big enough that the system call cost vanishes, small enough that the bytes just copied in by
// read() are still in the processor's second-level cache when the CRC passes over them.
constexpr size_t kBufferSize = 256 * 1024;

std::atomic<FileCrcPieceHook> g_piece_hook{nullptr};

// One buffer per thread, made at its first check and kept until the thread ends.
uint8_t* ReadBuffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer =
      std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  return buffer.get();
}

// Hands the file's bytes to consume piece by piece, when the file holds exactly size bytes. The
// last read asks for one byte more than should be left, so a file that grew is noticed without a
// further call, and a short read there means the end of the file.
template <typename Consume>
bool ReadExactly(ostrel::platform::NativeFile& file, uint64_t size, const Consume& consume) {
  std::error_code ec;
  if (!file.Seek(0, ec))
    return false;
  uint8_t* buffer = ReadBuffer();
  uint64_t left = size;
  for (;;) {
    const size_t ask = left < kBufferSize ? static_cast<size_t>(left) + 1 : kBufferSize;
    const std::optional<size_t> got = file.Read(buffer, ask, ec);
    if (!got || *got > left)
      return false; // a read error, or more bytes than the file should hold
    if (*got == 0) {
      if (left > 0)
        return false; // the file ends early: it was shortened
      break;
    }
    consume(buffer, *got);
    left -= *got;
    if (const FileCrcPieceHook hook = g_piece_hook.load())
      hook(size - left);
    if (left == 0 && *got < ask)
      break;
  }
  return true;
}

bool CrcOfExactly(ostrel::platform::NativeFile& file, uint64_t size, uint32_t* crc) {
  uint32_t value = 0;
  if (!ReadExactly(file, size,
                   [&](const uint8_t* data, size_t count) { value = Crc32Update(value, data, count); }))
    return false;
  if (crc)
    *crc = value;
  return true;
}

} // namespace

void SetFileCrcPieceHookForTesting(FileCrcPieceHook hook) {
  g_piece_hook = hook;
}

bool ComputeFileCrc32(uint32_t* crc, std::u16string_view path) {
  ostrel::platform::NativeFile file;
  std::error_code ec;
  if (!file.Open(ToPath(path), ostrel::platform::FileAccess::Read, ec))
    return false;
  return ComputeFileCrc32(crc, file);
}

bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file) {
  std::error_code ec;
  const std::optional<uint64_t> size = file.Size(ec);
  if (!size)
    return false;
  return ComputeFileCrc32(crc, file, *size);
}

bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file,
                      uint64_t expected_size) {
  // Reading moves the file's position, which is all that changes: the caller's file stays open
  // and is the same file.
  return CrcOfExactly(const_cast<ostrel::platform::NativeFile&>(file), expected_size, crc);
}

bool ComputeFileSha256(EL_Sha256Digest* digest, const ostrel::platform::NativeFile& file) {
  std::error_code ec;
  const std::optional<uint64_t> size = file.Size(ec);
  return size && ComputeFileSha256(digest, file, *size);
}

bool ComputeFileSha256(EL_Sha256Digest* digest, const ostrel::platform::NativeFile& file,
                       uint64_t expected_size) {
  EL_Sha256 hash;
  if (!ReadExactly(const_cast<ostrel::platform::NativeFile&>(file), expected_size,
                   [&](const uint8_t* data, size_t count) { hash.Update(data, count); }))
    return false;
  *digest = hash.Finish();
  return true;
}

bool ComputeFileCrc32AndSha256(uint32_t* crc, EL_Sha256Digest* digest, uint64_t* size,
                               const ostrel::platform::NativeFile& file) {
  std::error_code ec;
  const std::optional<uint64_t> length = file.Size(ec);
  EL_Sha256 hash;
  uint32_t value = 0;
  if (!length || !ReadExactly(const_cast<ostrel::platform::NativeFile&>(file), *length,
                              [&](const uint8_t* data, size_t count) {
                                value = Crc32Update(value, data, count);
                                hash.Update(data, count);
                              }))
    return false;
  *crc = value;
  *digest = hash.Finish();
  *size = *length;
  return true;
}

bool ComputeModuleCrc32(uint32_t* crc) {
  const auto exe = ostrel::platform::ExecutablePath();
  if (exe.empty())
    return false;
  return ComputeFileCrc32(crc, FromPath(exe));
}
