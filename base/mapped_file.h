// EL_MappedFile: a read-only memory mapping of a range of a disk file, read through EL_File.
// The mapping stays valid after the disk file is closed. A failure to map writes one diagnostic
// line (platform::DebugOutput) for a developer; the caller learns of it from the false result.
#pragma once

#include "base/disk_file.h"
#include "base/file.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string_view>

class EL_MappedFile : public EL_File {
public:
  ~EL_MappedFile() override { Close(); }

  // Opens the file and maps all of it; the disk file is closed again either way. An empty file
  // cannot be mapped.
  bool Open(std::u16string_view path, uint32_t mode);
  // Maps [offset, offset + length) of an open disk file, which the mapping keeps a reference to.
  // False without a diagnostic line when the range ends beyond the file.
  bool Map(std::shared_ptr<EL_DiskFile> file, uint64_t offset, uint64_t length);
  void Close();

  // Position stops at the end of the range; always true.
  bool Seek(uint64_t offset, int origin, uint64_t* position = nullptr) override;
  // False, with the position unchanged, when fewer than count bytes remain.
  bool Read(void* data, uint32_t count, uint32_t* read = nullptr) override;
  // Views are mapped read-only, so writing always fails.
  bool Write(const void* data, uint32_t count, uint32_t* written = nullptr) override;
  uint64_t GetSize() const override { return size; }
  const uint8_t* GetData() const { return data; }

private:
  const uint8_t* data = nullptr;
  uint64_t position = 0;
  uint64_t size = 0;
  std::shared_ptr<EL_DiskFile> disk_file;
  ostrel::platform::MappedView view;
};
