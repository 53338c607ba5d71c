#include "patch/crc_confirm.h"

#include "base/file_crc.h"

#include <cstdint>
#include <system_error>

namespace platform = ostrel::platform;

bool ConfirmByCrc(const platform::Folder& folder, const std::filesystem::path& name,
                  const EL_CrcEntry& entry) {
  platform::NativeFile file;
  uint32_t crc = 0;
  std::error_code ec;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file, ec) ||
      !ComputeFileCrc32(&crc, file, entry.size) || crc != entry.crc)
    return false;
  file.SetWriteTime(ListedTime(entry), ec);
  return true;
}
