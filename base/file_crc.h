// Whole-file CRC-32 (the standard CRC-32 of ZIP and zlib) and SHA-256, read front to back with
// plain reads into a buffer that each thread reuses: no mapping, so a file that another program
// shortens meanwhile is a failed check instead of a crash, and no allocation per file.
#pragma once

#include "base/sha256.h"
#include "platform/platform.h"

#include <cstdint>
#include <string_view>

// True and crc set (when given) on success; false with crc unchanged when the file cannot be
// opened or read, or when it does not hold exactly the bytes it had when the check began (it was
// shortened or grew meanwhile). An empty file has the CRC of no bytes, 0.
bool ComputeFileCrc32(uint32_t* crc, std::u16string_view path);
// The same over a file already open, so that the file checked is the file that was opened. Reads
// from the start of the file whatever its position, and leaves the position at its end.
bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file);
// The same when the caller already knows the size the file should have (a list's size, or a
// stat it just made): saves asking the system, and is false unless the file holds exactly
// expected_size bytes.
bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file,
                      uint64_t expected_size);
// The SHA-256 of an open file, on the same terms as ComputeFileCrc32 (from the start; false unless
// the file holds exactly its size, or expected_size, bytes to the end).
bool ComputeFileSha256(EL_Sha256Digest* digest, const ostrel::platform::NativeFile& file);
bool ComputeFileSha256(EL_Sha256Digest* digest, const ostrel::platform::NativeFile& file,
                       uint64_t expected_size);
// Both in one read of an open file of the size it has now, on the same terms.
bool ComputeFileCrc32AndSha256(uint32_t* crc, EL_Sha256Digest* digest, uint64_t* size,
                               const ostrel::platform::NativeFile& file);
// ComputeFileCrc32 of the running executable's file.
bool ComputeModuleCrc32(uint32_t* crc);

// For tests: called on the reading thread after each piece has been read and counted, with the
// bytes read so far; nullptr (the default) for none. Lets a test change the file mid-check at
// a known point.
using FileCrcPieceHook = void (*)(uint64_t bytes_read);
void SetFileCrcPieceHookForTesting(FileCrcPieceHook hook);
