// Confirms a local file that has its listed size but another write time by its content, so that
// a file only touched (copied, restored from a backup) is not fetched again.
#pragma once

#include "base/crc_entry.h"
#include "platform/platform.h"

#include <filesystem>

// True when name in folder holds the listed content (its CRC-32, and its SHA-256 when the entry
// carries one); it is then given the listed time, so the
// next check takes the quick path again. The time goes on the very file that was read. A link
// is never read (false), nor a file that grows or shrinks while it is read.
bool ConfirmByCrc(const ostrel::platform::Folder& folder, const std::filesystem::path& name,
                  const EL_CrcEntry& entry);
