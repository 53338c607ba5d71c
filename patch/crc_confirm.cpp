#include "patch/crc_confirm.h"

#include "base/file_crc.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>
#include <system_error>

namespace platform = ostrel::platform;

namespace {

// A CRC-32 is forged by choosing four bytes: a file the signed manifest describes must also hash
// to its SHA-256 before it is taken as it stands.
bool HasListedSha256(platform::NativeFile& file, const EL_CrcEntry& entry) {
  if (!entry.sha256)
    return true;
  std::error_code ec;
  if (!file.Seek(0, ec))
    return false;
  EL_Sha256 hash;
  std::vector<char> buffer(1 << 20);
  uint64_t left = entry.size;
  while (left > 0) {
    const std::optional<size_t> got =
        file.Read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())), ec);
    if (!got || *got == 0)
      return false;
    hash.Update(buffer.data(), *got);
    left -= *got;
  }
  return hash.Finish() == *entry.sha256;
}

} // namespace

bool ConfirmByCrc(const platform::Folder& folder, const std::filesystem::path& name,
                  const EL_CrcEntry& entry) {
  platform::NativeFile file;
  uint32_t crc = 0;
  std::error_code ec;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file, ec) ||
      !ComputeFileCrc32(&crc, file, entry.size) || crc != entry.crc ||
      !HasListedSha256(file, entry))
    return false;
  file.SetWriteTime(ListedTime(entry), ec);
  return true;
}
