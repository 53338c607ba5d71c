// EL_File: one interface for reading and writing a file, whether on disk (EL_DiskFile) or a
// read-only mapping of part of one (EL_MappedFile). Not shared between threads.
#pragma once

#include <cstdint>

// Open modes of EL_DiskFile and EL_MappedFile.
inline constexpr uint32_t EL_FILE_MODE_READ = 1;       // existing file, read only
inline constexpr uint32_t EL_FILE_MODE_READ_WRITE = 2; // created when missing, read and write

// Seek origins: EL_SEEK_CURRENT counts from the current position, anything else from the start.
inline constexpr int EL_SEEK_BEGIN = 0;
inline constexpr int EL_SEEK_CURRENT = 1;

class EL_File {
public:
  virtual ~EL_File() = default;
  // Moves forward by offset from the start or the current position; position gets the result.
  virtual bool Seek(uint64_t offset, int origin, uint64_t* position = nullptr) = 0;
  virtual bool Write(const void* data, uint32_t count, uint32_t* written = nullptr) = 0;
  virtual bool Read(void* data, uint32_t count, uint32_t* read = nullptr) = 0;
  virtual uint64_t GetSize() const = 0;
};
