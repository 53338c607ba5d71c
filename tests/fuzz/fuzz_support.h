// Helpers shared by the libFuzzer targets of this folder: a contract check that stops the run
// with the input that broke it, and a scratch file for parsers that read from disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// A broken contract is a crash to libFuzzer: it keeps the input and fails the run.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition);        \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

namespace ostrel::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when path, lexically normalized, names something strictly below folder (not folder
// itself, nothing beside or above it).
bool IsStrictlyBelow(const std::filesystem::path& folder, const std::filesystem::path& path);

// A folder of this process under the system's temporary folder, removed at exit.
const std::filesystem::path& ScratchFolder();

// Writes bytes to name inside the scratch folder (replacing it) and returns its path.
std::filesystem::path WriteScratchFile(std::string_view name, std::string_view bytes);

// Points the resource loaders at a program without an appended archive, so only loose files are
// read. Once per process; later calls do nothing.
void LooseFilesOnly();

} // namespace ostrel::fuzz
