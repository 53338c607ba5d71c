/*
 * Shared fuzz helpers: a scratch folder made on first use and removed at exit, file writes into
 * it, a lexical strict-containment test, and a one-time loader redirect; every file helper goes
 * through ScratchFolder, so the folder exists first.
 */
#include "fuzz_support.h"

#include "base/loaders.h"

#include <fstream>
#include <random>

namespace ostrel::fuzz {

namespace {

struct Scratch {
  Scratch() {
    std::random_device random;
    // Two random numbers make a name clash between concurrent fuzz processes unlikely.
    path = std::filesystem::temp_directory_path() /
           ("ostrel-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal at exit from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

} // namespace

bool IsStrictlyBelow(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::filesystem::path relative =
      path.lexically_normal().lexically_relative(folder.lexically_normal());
  // With folder "/srv/g": "/srv/g/a/../b" gives "b", true; "/srv/g" gives ".", false; "/srv/x"
  // gives "../x", false.
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

const std::filesystem::path& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

std::filesystem::path WriteScratchFile(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = ScratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  // Checked after close, so a failed final flush also fails the run.
  FUZZ_CHECK(out.good());
  return path;
}

void LooseFilesOnly() {
  // The fuzz program carries no archive: a name that is no program at all has none either.
  static const bool once = [] {
    SetResourceExecutable(ScratchFolder() / "no-archive");
    return true;
  }();
  (void)once;
}

} // namespace ostrel::fuzz
