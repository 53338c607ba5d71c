// Prints the CRC-32 of each file named on the command line, as ostrel checks game files.
// Used by bench/run.sh to compare the check with plain reads of the same cached file.
#include "base/file_crc.h"
#include "base/text.h"

#include <cstdio>

int main(int argc, char** argv) {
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
