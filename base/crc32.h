// The standard CRC-32 (ZIP, zlib, the file lists), over a buffer or continued piece by piece.
// Pieces of any size and alignment give the CRC of their concatenation; the work is done by the
// fastest engine this processor offers (carry-less multiplies on 512-, 256- or 128-bit registers),
// chosen once at the first call. Thread-safe: no state besides that one-time choice.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of data following bytes whose CRC-32 was crc (0 for the first piece).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

// The engines behind Crc32Update, for the tests and the benchmark to compare one with another.
enum class Crc32Engine {
  Table,  // slicing by 8 over lookup tables: every processor
  Pclmul, // folding with 128-bit carry-less multiplies (PCLMULQDQ)
  Avx2,   // folding with 256-bit carry-less multiplies (VPCLMULQDQ, AVX2)
  Avx512, // folding with 512-bit carry-less multiplies (VPCLMULQDQ, AVX-512)
};
// True when this processor (and the system, for the wide registers) can run the engine.
bool Crc32EngineAvailable(Crc32Engine engine);
// Crc32Update done by one engine; an engine that is not available falls back to the table.
uint32_t Crc32UpdateWith(Crc32Engine engine, uint32_t crc, const void* data, size_t size);
