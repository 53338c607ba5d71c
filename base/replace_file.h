// Replaces a file's content as one step: the new content goes to a temporary file beside the
// target and is renamed over it, so a reader has either the old content or the whole new one.
// With kFlushToDisk the temporary file is also flushed before the rename, so the same holds after
// a power loss; game files skip that, as the next CRC check fetches a damaged one again.
#pragma once

#include "base/message_list.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Temporary files have hidden names of one fixed length: ".ostrel-", 16 lowercase hex digits of
// number, ".tmp". So a target whose name is as long as the system allows can be replaced too.
std::string TemporaryNameFor(uint64_t number);
// One with a random number, for a file made and renamed (or removed) within one call.
std::string NewTemporaryName();
bool IsTemporaryName(std::string_view name);

// Adds "FAILED_WRITE_FILE" naming the file and the system's reason for code (never a bare
// number). Does nothing when messages is null.
void AddWriteError(EL_MessageList* messages, std::u16string_view file, std::error_code code);

// The temporary file has a random name as above. The old file's permissions are kept (a game
// program stays executable) unless permissions gives the new file's own, set before the rename so
// that the target never appears with other permissions. False on failure, with "FAILED_CREATE_FILE"
// or "FAILED_WRITE_FILE" naming the target and the system's reason; the temporary file is then
// removed and the target is as it was.
enum class EL_ReplaceMode { kFlushToDisk, kNoFlush };
bool ReplaceFileContent(const std::filesystem::path& target, std::string_view content,
                        EL_MessageList* messages,
                        EL_ReplaceMode mode = EL_ReplaceMode::kFlushToDisk,
                        std::optional<uint32_t> permissions = std::nullopt);

// The same for the file name in a folder held by descriptor (the way every game file is
// written). A link with that name is replaced by the new file, never followed.
bool ReplaceFileContent(const ostrel::platform::Folder& folder, const std::filesystem::path& name,
                        std::string_view content, EL_MessageList* messages,
                        EL_ReplaceMode mode = EL_ReplaceMode::kFlushToDisk);
