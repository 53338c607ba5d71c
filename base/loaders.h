// Whole-file loaders: from disk, from the ZIP archive appended to the running executable, and
// from the archive with a fall-back to disk. The buffer is replaced by the file's bytes (a
// std::string keeps a terminating zero after them, so a document parses in place).
// Failures add a localized message to messages when it is given.
#pragma once

#include "base/message_list.h"
#include "platform/platform.h"

#include <filesystem>
#include <string>
#include <string_view>

// Adds "_WFOPEN_S_ERROR" (path, "rb") when the file cannot be opened. An empty file loads.
bool LoadFileFromDisk(std::string& buffer, std::u16string_view path, EL_MessageList* messages);
// The rest of an open small file (a record, a state file), at most limit bytes: false on a read
// error and for a file longer than limit, which is not the small file the caller expects.
bool ReadSmallFile(ostrel::platform::NativeFile& file, size_t limit, std::string& text);
// The named entry of the archive appended to the resource executable. Adds
// "LOAD_FILE_FROM_SFX_ZIP_FAILED" (executable path) when the archive has no such entry; a missing
// or malformed archive fails silently.
bool LoadFileFromSfxZip(std::string& buffer, std::u16string_view name, EL_MessageList* messages);
// The archive first, then the disk file of the same name. Messages are added only when neither
// has the file (the archive's, then the disk's).
bool LoadFile(std::string& buffer, std::u16string_view name, EL_MessageList* messages);

// The executable whose appended archive the loaders read: the running executable unless set
// (tests point it at a copy of a real executable with an archive appended). An empty path
// restores the default.
void SetResourceExecutable(const std::filesystem::path& path);
std::filesystem::path ResourceExecutable();
