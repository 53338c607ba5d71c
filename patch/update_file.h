// Gives one local file its new content: downloads it (three attempts, each resuming broken
// transfers), unpacks an LZO payload, and replaces the file. Runs on the patch thread. Used by
// the self-update; game files stream to disk through EL_GameFileTarget instead.
//
// The new content goes to a temporary file in the target's folder that is then renamed over the
// target, so a failed write never leaves a broken file in place of a good one, and a file that a
// running program holds open is replaced as well (the program keeps the old content).
#pragma once

#include "base/message_list.h"
#include "patch/crc_patcher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// url: where the file is served; when it ends in ".lz" (any case) and local_path does not, the
// payload is a 32-bit little-endian unpacked size followed by one LZO1X stream.
// local_path: the full path to write, confined by the caller; every missing level of its folder
// is created.
// True when the file was written, and also when a stop request came before a download attempt
// (then nothing is written). False on failure, with "ERROR_LZO_DECOMPRESS", "FAILED_CREATE_FILE"
// or "FAILED_WRITE_FILE" (error code) after the download's own messages; the old file stays.
bool UpdateFile(EL_CrcPatcher& patcher, std::u16string_view url, std::u16string_view local_path,
                EL_MessageList* messages);

// An ".lz" payload: a 32-bit little-endian unpacked size N, then one LZO1X stream that may give
// fewer than N bytes (more is damage).

// N, or nullopt when the payload is shorter than its header.
std::optional<uint32_t> LzoStatedSize(std::string_view payload);
// Unpacks the stream into out, which has room for capacity bytes. The count written, or nullopt
// when the stream is damaged or would give more than capacity.
std::optional<size_t> UnpackLzoStream(std::string_view payload, unsigned char* out,
                                      size_t capacity);
// The whole payload unpacked into content. False for a damaged payload, and for one whose stated
// size exceeds limit: the size comes from the server, and memory for it is taken before the
// stream is read.
bool UnpackLzo(std::string_view payload, uint64_t limit, std::string& content);
