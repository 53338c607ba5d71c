// The appended-archive reader on a hostile file: what it extracts is exactly the stated size,
// never more than the caller's buffer holds, and the same whichever way it is read.
#include "base/sfx_zip_reader.h"
#include "base/text.h"
#include "fuzz_support.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string path =
      FromPath(ostrel::fuzz::WriteScratchFile("launcher.bin", ostrel::fuzz::AsText(data, size)));
  EL_SfxZipReader reader;
  if (!reader.Open(path)) {
    FUZZ_CHECK(!reader.IsOpen());
    FUZZ_CHECK(reader.GetEntryCount() == 0);
    return 0;
  }
  const uint32_t count = reader.GetEntryCount();
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    const int32_t index = int32_t(i);
    const uint32_t stated = reader.GetEntrySize(index);
    std::string whole;
    const bool read = reader.ReadEntry(index, whole);
    if (read)
      FUZZ_CHECK(whole.size() == stated);
    // Into a buffer of exactly the capacity given (AddressSanitizer guards its end).
    const size_t capacity = size_t(stated % 4096);
    auto buffer = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
    if (reader.ReadEntry(index, buffer.get(), capacity)) {
      FUZZ_CHECK(stated <= capacity);
      FUZZ_CHECK(read && std::string_view(reinterpret_cast<char*>(buffer.get()), stated) == whole);
    }
  }
  FUZZ_CHECK(reader.GetEntrySize(int32_t(count)) == 0);
  FUZZ_CHECK(reader.GetEntrySize(-1) == 0);
  return 0;
}
