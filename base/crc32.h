// The standard CRC-32 (ZIP, zlib, the file lists), over a buffer or continued piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of data following bytes whose CRC-32 was crc (0 for the first piece).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);
