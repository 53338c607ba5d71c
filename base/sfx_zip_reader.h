// EL_SfxZipReader: reads a ZIP archive appended to another file (the launcher's executable).
// Finds entries by name (ASCII case-insensitive) and extracts one at a time. Offsets inside the
// archive count from wherever the archive begins; an archive already adjusted to the start of the
// file reads the same way. A malformed archive fails cleanly: nothing is read outside the file or
// written beyond the caller's buffer. One reader per load; not shared between threads.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EL_SfxZipReader {
public:
  ~EL_SfxZipReader() { Close(); }

  // Closes what the reader held, opens the file and reads the archive's central directory.
  // False, leaving the reader closed, when the file cannot be opened or holds no valid directory.
  bool Open(std::u16string_view path);
  // Index of the first entry whose name equals name (ASCII letters in either case), or -1.
  int32_t FindEntry(std::u16string_view name) const;
  // Uncompressed size from the central directory; 0 when closed or the index is out of range.
  uint32_t GetEntrySize(int32_t index) const;
  // The entry's name as stored (bytes), or empty for an index out of range.
  std::string GetEntryName(int32_t index) const;
  // Extracts the entry (stored or deflated) into buffer, which holds capacity bytes. Succeeds only
  // when the whole entry, exactly GetEntrySize(index) bytes, fits and was extracted.
  bool ReadEntry(int32_t index, void* buffer, size_t capacity);
  // The same into a byte string resized to the entry's size. A size that the entry's data in the
  // file cannot hold is refused before anything is allocated.
  bool ReadEntry(int32_t index, std::string& buffer);
  void Close();

  // Where the archive begins in the file (its first local header): the bytes before it belong to
  // the program the archive was appended to. 0 when closed.
  uint64_t GetArchiveStart() const { return archive_start_; }

  bool IsOpen() const { return file_.IsOpen(); }
  uint32_t GetEntryCount() const { return static_cast<uint32_t>(records_.size()); }

private:
  // Where an entry's data lies and what its headers say, checked against the file.
  struct EntryData {
    uint32_t entry_size = 0; // from the central directory
    uint16_t method = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint64_t position = 0;
  };
  bool LocateEntry(int32_t index, EntryData& data);
  bool ReadDirectory();
  bool ReadAt(uint64_t position, void* data, size_t count);
  // Position of the end-of-central-directory record, or -1.
  int64_t FindEndRecord();

  std::u16string path_;
  ostrel::platform::NativeFile file_;
  uint64_t file_size_ = 0;
  std::vector<uint8_t> directory_;
  std::vector<uint32_t> records_; // offset of each central directory record in directory_
  int64_t base_ = 0;
  uint64_t archive_start_ = 0;
};
