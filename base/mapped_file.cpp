/*
 * Maps a byte range of a disk file read-only and reads it like a file, through a position that
 * never passes the range's end. Open and Map both call Close first, so a failed call leaves the
 * object empty, with no data and size 0. A failure of the mapping itself writes one diagnostic
 * line through MapFailure.
 */
#include "base/mapped_file.h"

#include "base/format.h"

#include <algorithm>
#include <cstring>

namespace {

// One diagnostic line: "<file>(<line>) : <function>: <message>".
void MapFailure(int line, std::u16string_view message, const std::u16string& path,
                unsigned long error) {
  std::u16string text =
      FormatArgs(u"%s(%d) : %s: ", {u"mapped_file.cpp", line, u"EL_MappedFile::Map"});
  text += FormatArgs(message, {path, error});
  ostrel::platform::DebugOutput(text);
}

} // namespace

bool EL_MappedFile::Open(std::u16string_view path, uint32_t mode) {
  Close();
  auto file = std::make_shared<EL_DiskFile>();
  if (!file->Open(path, mode))
    return false;
  const uint64_t length = file->GetSize();
  bool ok = Map(file, 0, length);
  // The view outlives the descriptor; holding the file open would only pin a handle.
  disk_file.reset();
  return ok;
}

bool EL_MappedFile::Map(std::shared_ptr<EL_DiskFile> file, uint64_t offset, uint64_t length) {
  Close();
  if (!file)
    return false;
  // Written as a subtraction so that a huge length cannot wrap: with size 8, offset 4 and length
  // 2^64-1, the remaining 8 - 4 = 4 is less than the length, and the range is refused.
  if (offset > file->GetSize() || length > file->GetSize() - offset)
    return false;
  if (length == 0 || !file->GetHandle().IsOpen()) {
    // The system refuses a mapping of no bytes, as it refuses one without a file.
    const auto error = static_cast<unsigned long>(
        file->GetHandle().IsOpen() ? std::errc::invalid_argument : std::errc::bad_file_descriptor);
    MapFailure(__LINE__, u"CREATE_FILE_MAPPING_ERROR(diskFile=%s, errno=%lu)", file->GetPath(),
               error);
    return false;
  }
  if (std::error_code ec; !view.Map(file->GetHandle(), offset, static_cast<size_t>(length), ec)) {
    MapFailure(__LINE__, u"MAP_VIEW_OF_FILE_ERROR(diskFile=%s, errno=%lu)", file->GetPath(),
               static_cast<unsigned long>(ec.value()));
    return false;
  }
  data = view.Data();
  size = length;
  position = 0;
  disk_file = std::move(file);
  return true;
}

void EL_MappedFile::Close() {
  view.Unmap();
  data = nullptr;
  position = 0;
  size = 0;
  disk_file.reset();
}

bool EL_MappedFile::Seek(uint64_t offset, int origin, uint64_t* new_position) {
  uint64_t target = offset;
  // Any other origin takes offset as an absolute position. Comparing with size - position keeps
  // the sum from overflowing: at position 90 of 100, an offset of 20 exceeds the remaining 10, so
  // the position lands at 100.
  if (origin == EL_SEEK_CURRENT)
    target = offset > size - position ? size : position + offset;
  position = std::min(target, size);
  if (new_position)
    *new_position = position;
  return true;
}

bool EL_MappedFile::Read(void* out, uint32_t count, uint32_t* read) {
  // size - position cannot wrap, since Seek and Read keep position at most size. A closed file has
  // no data and fails here, leaving *read as it was.
  if (!data || count > size - position)
    return false;
  std::memcpy(out, data + position, count);
  position += count;
  if (read)
    *read = count;
  return true;
}

bool EL_MappedFile::Write(const void*, uint32_t, uint32_t*) {
  return false;
}
