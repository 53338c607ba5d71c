// Whole-file CRC-32 (the standard CRC-32 of ZIP and zlib), read through a read-only mapping so
// that no buffer is allocated and the file is read once, front to back.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string_view>

// True and crc set (when given) on success; false with crc unchanged when the file cannot be
// opened or mapped. An empty file has the CRC of no bytes, 0.
bool ComputeFileCrc32(uint32_t* crc, std::u16string_view path);
// The same over a file already open, so that the file checked is the file that was opened.
bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file);
// ComputeFileCrc32 of the running executable's file.
bool ComputeModuleCrc32(uint32_t* crc);
