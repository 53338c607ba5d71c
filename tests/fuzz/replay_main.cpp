// Feeds inputs to a fuzz target's entry point without libFuzzer, so `make test` checks every
// committed corpus with the normal sanitizer build, the same way each time. Arguments are files
// or folders (every regular file below them); inputs run in name order, so a failure repeats.
// A broken contract or a sanitizer report ends the program with the input's name printed last.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(argv[i], ec))
        if (entry.is_regular_file())
          inputs.push_back(entry.path());
    } else if (fs::is_regular_file(argv[i], ec)) {
      inputs.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 2;
    }
  }
  // A target whose corpus went missing must not pass by checking nothing.
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS... (no input found)\n", argv[0]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(input, ec);
    // A heap block of exactly the input's size, as libFuzzer passes it: a read one byte past
    // the end is a sanitizer report.
    const std::unique_ptr<uint8_t[]> data(new uint8_t[ec ? 0 : size]);
    std::ifstream in(input, std::ios::binary);
    if (ec || !in.read(reinterpret_cast<char*>(data.get()), std::streamsize(size))) {
      std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
      return 2;
    }
    std::fprintf(stderr, "%s\n", input.c_str());
    LLVMFuzzerTestOneInput(data.get(), size_t(size));
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return 0;
}
