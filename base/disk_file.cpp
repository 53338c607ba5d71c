/*
 * Implements EL_DiskFile over a platform NativeFile. Open chooses read-only or read-write access
 * from the mode and records the path, mode and size. Seek, Read and Write each check that the
 * handle is open and then go straight to it; only Write refreshes the stored size.
 */
#include "base/disk_file.h"

#include "base/text.h"

#include <algorithm>

using ostrel::platform::FileAccess;

bool EL_DiskFile::Open(std::u16string_view file_path, uint32_t open_mode) {
  Close();
  path = file_path;
  const auto native = ToPath(path);
  std::error_code ec;
  bool ok;
  // Only a mode exactly equal to EL_FILE_MODE_READ opens read-only, and any mode with bit 1 set
  // opens read-write. Every other mode, such as 0 or 4, takes the else branch.
  if (open_mode == EL_FILE_MODE_READ || (open_mode & EL_FILE_MODE_READ_WRITE)) {
    ok = handle.Open(native,
                     open_mode == EL_FILE_MODE_READ ? FileAccess::Read : FileAccess::ReadWrite, ec);
  } else {
    // Created when missing, yet opened for reading only.
    ok =
        handle.Open(native, FileAccess::ReadWrite, ec) || handle.Open(native, FileAccess::Read, ec);
    // The read-write attempt is what creates a missing file. The handle is then reopened for
    // reading, so the caller never holds write access in this mode.
    if (ok) {
      handle.Close();
      ok = handle.Open(native, FileAccess::Read, ec);
    }
  }
  if (!ok)
    return false;
  auto file_size = handle.Size(ec);
  // When the size cannot be read, the handle is closed so that a failed Open leaves nothing open.
  // The mode field keeps its earlier value.
  if (!file_size) {
    handle.Close();
    return false;
  }
  mode = open_mode;
  size = *file_size;
  return true;
}

void EL_DiskFile::Close() {
  handle.Close();
  size = 0;
}

bool EL_DiskFile::Seek(uint64_t offset, int origin, uint64_t* position) {
  if (!handle.IsOpen())
    return false;
  // A seek from the start cannot pass the end: with size 100, Seek(150, EL_SEEK_BEGIN) lands at
  // 100. From the current position only the offset is clamped, so position 80 plus offset 50 asks
  // for 130.
  offset = std::min(offset, size);
  uint64_t base = 0;
  std::error_code ec;
  if (origin == EL_SEEK_CURRENT) {
    auto current = handle.Position(ec);
    if (!current)
      return false;
    base = *current;
  }
  auto result = handle.Seek(base + offset, ec);
  if (!result)
    return false;
  if (position)
    *position = *result;
  return true;
}

bool EL_DiskFile::Write(const void* data, uint32_t count, uint32_t* written) {
  if (!handle.IsOpen())
    return false;
  std::error_code ec;
  auto n = handle.Write(data, count, ec);
  if (!n)
    return false;
  if (written)
    *written = static_cast<uint32_t>(*n);
  // If the size query fails, the old size stays and the write still counts as a success.
  if (auto file_size = handle.Size(ec))
    size = *file_size;
  return true;
}

bool EL_DiskFile::Read(void* data, uint32_t count, uint32_t* read) {
  if (!handle.IsOpen())
    return false;
  std::error_code ec;
  auto n = handle.Read(data, count, ec);
  if (!n)
    return false;
  if (read)
    *read = static_cast<uint32_t>(*n);
  return true;
}
