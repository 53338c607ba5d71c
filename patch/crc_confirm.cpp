#include "patch/crc_confirm.h"

#include "base/file_crc.h"

#include <cstdint>

namespace platform = ostrel::platform;

bool ConfirmByCrc(const platform::Folder& folder, const std::filesystem::path& name,
                  const EL_CrcEntry& entry) {
  platform::NativeFile file;
  uint32_t crc = 0;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file) ||
      !ComputeFileCrc32(&crc, file, entry.size) || crc != entry.crc)
    return false;
  file.SetWriteTime(ListedTime(entry));
  return true;
}
