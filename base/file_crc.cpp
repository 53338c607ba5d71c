#include "base/file_crc.h"

#include "base/mapped_file.h"
#include "base/text.h"
#include "platform/platform.h"

#include <libdeflate.h>

#include <cstdint>
#include <optional>

bool ComputeFileCrc32(uint32_t* crc, std::u16string_view path) {
  auto file = std::make_shared<EL_DiskFile>();
  if (!file->Open(path, EL_FILE_MODE_READ))
    return false;
  // No mapping can hold zero bytes, yet an empty game file must still be confirmable.
  const uint64_t length = file->GetSize();
  if (length == 0) {
    if (crc)
      *crc = 0;
    return true;
  }
  EL_MappedFile mapped;
  bool mapped_ok = mapped.Map(file, 0, length);
  file.reset(); // the view stays valid without the descriptor
  if (!mapped_ok)
    return false;
  const uint32_t value = libdeflate_crc32(0, mapped.GetData(), static_cast<size_t>(length));
  mapped.Close();
  if (crc)
    *crc = value;
  return true;
}

bool ComputeFileCrc32(uint32_t* crc, const ostrel::platform::NativeFile& file) {
  const std::optional<uint64_t> length = file.Size();
  if (!length)
    return false;
  uint32_t value = 0;
  if (*length > 0) {
    ostrel::platform::MappedView view;
    if (*length > SIZE_MAX || !view.Map(file, 0, static_cast<size_t>(*length)))
      return false;
    value = libdeflate_crc32(0, view.Data(), view.Size());
  }
  if (crc)
    *crc = value;
  return true;
}

bool ComputeModuleCrc32(uint32_t* crc) {
  const auto exe = ostrel::platform::ExecutablePath();
  if (exe.empty())
    return false;
  return ComputeFileCrc32(crc, FromPath(exe));
}
