#include "patch/crc_confirm.h"

#include "base/file_crc.h"

#include <cstdint>
#include <system_error>

namespace platform = ostrel::platform;

bool ConfirmByCrc(const platform::Folder& folder, const std::filesystem::path& name,
                  const EL_CrcEntry& entry) {
  platform::NativeFile file;
  std::error_code ec;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file, ec))
    return false;
  // A CRC-32 is forged by choosing four bytes: a file the signed manifest describes must hash to
  // its SHA-256. The manifest's entry has the list's size and CRC-32, so the hash alone settles it.
  if (entry.sha256) {
    EL_Sha256Digest digest{};
    if (!ComputeFileSha256(&digest, file, entry.size) || digest != *entry.sha256)
      return false;
  } else {
    uint32_t crc = 0;
    if (!ComputeFileCrc32(&crc, file, entry.size) || crc != entry.crc)
      return false;
  }
  file.SetWriteTime(ListedTime(entry), ec);
  return true;
}
