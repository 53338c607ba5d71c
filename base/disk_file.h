// EL_DiskFile: a file on disk behind EL_File. The size is taken at opening and refreshed after
// every write; the file closes when the object goes.
#pragma once

#include "base/file.h"
#include "platform/platform.h"

#include <string>
#include <string_view>

class EL_DiskFile : public EL_File {
public:
  // EL_FILE_MODE_READ opens an existing file read-only. Any other mode creates a missing file;
  // bit 1 (EL_FILE_MODE_READ_WRITE) makes it writable. False when the system refuses.
  bool Open(std::u16string_view path, uint32_t mode);
  void Close();

  bool Seek(uint64_t offset, int origin, uint64_t* position = nullptr) override;
  // One system write; the stored size is refreshed afterwards.
  bool Write(const void* data, uint32_t count, uint32_t* written = nullptr) override;
  // One system read; a short read (end of file) is a success with the smaller count.
  bool Read(void* data, uint32_t count, uint32_t* read = nullptr) override;
  uint64_t GetSize() const override { return size; }

  const ostrel::platform::NativeFile& GetHandle() const { return handle; }
  const std::u16string& GetPath() const { return path; }
  uint32_t GetMode() const { return mode; }

private:
  uint32_t mode = 0;
  uint64_t size = 0;
  std::u16string path;
  ostrel::platform::NativeFile handle;
};
