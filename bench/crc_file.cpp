// Prints the CRC-32 of each file named on the command line, as ostrel checks game files.
// Used by bench/run.sh to compare the check with plain reads of the same cached file.
//
// With --engines instead of files: the speed of each CRC-32 engine this processor has, over
// pieces of the sizes a download hands over (16 KiB to 1 MiB), from memory.
#include "base/crc32.h"
#include "base/file_crc.h"
#include "base/text.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int PrintEngineSpeeds() {
  struct Engine {
    Crc32Engine engine;
    const char* name;
  };
  const Engine engines[] = {{Crc32Engine::Table, "table"},
                            {Crc32Engine::Pclmul, "pclmul"},
                            {Crc32Engine::Avx2, "avx2"},
                            {Crc32Engine::Avx512, "avx512"}};
  constexpr size_t kTotal = size_t{1} << 30;
  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  for (const Engine& e : engines) {
    if (!Crc32EngineAvailable(e.engine)) {
      std::printf("%-7s not on this processor\n", e.name);
      continue;
    }
    for (size_t piece : {size_t{16} << 10, size_t{64} << 10, size_t{256} << 10, size_t{1} << 20}) {
      // The table engine is slow: a sixteenth of the bytes tells as much.
      const size_t total = e.engine == Crc32Engine::Table ? kTotal / 16 : kTotal;
      uint32_t crc = 0;
      const auto start = std::chrono::steady_clock::now();
      for (size_t done = 0; done < total; done += piece)
        crc = Crc32UpdateWith(e.engine, crc, buffer.data(), piece);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-7s pieces of %4zu KiB: %6.2f GB/s (crc %08x)\n", e.name, piece >> 10,
                  double(total) / seconds / 1e9, crc);
    }
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--engines") == 0)
    return PrintEngineSpeeds();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    uint32_t crc = 0;
    if (!ComputeFileCrc32(&crc, Utf8ToWide(argv[i]))) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%08x  %s\n", crc, argv[i]);
  }
  return status;
}
