// Test fixtures for the appended-archive reader and its users: a temporary folder, archives made
// with the real zip tool, and a copy of a real executable with an archive appended to it.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ostrel_test {

namespace fs = std::filesystem;

class TempDir {
public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate = fs::temp_directory_path() / ("ostrel-test-" + std::to_string(random()));
      std::error_code ec;
      if (fs::create_directory(candidate, ec))
        path_ = candidate;
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

private:
  fs::path path_;
};

using ostrel::test::ReadFile;
using ostrel::test::WriteFile;

inline std::string Quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Runs a shell command; the test fails when it does not exit with 0.
inline bool RunShell(const std::string& command) {
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

// Writes each (name, bytes) under dir/content and packs them, in order, with the zip tool.
// options: e.g. "-0" (stored) or "-9" (deflated).
inline fs::path MakeZip(const fs::path& dir, const std::string& zip_name,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& options = "") {
  fs::path content = dir / ("content-" + zip_name);
  std::string names;
  for (const auto& [name, bytes] : files) {
    WriteFile(content / name, bytes);
    names += " " + Quote(name);
  }
  fs::path zip = dir / zip_name;
  RunShell("cd " + Quote(content) + " && zip -q -X " + options + " " + Quote(zip) + names);
  return zip;
}

// A copy of a real executable with the archive bytes appended, as the build ships the launcher.
inline fs::path MakeSfx(const fs::path& dir, const std::string& name, const std::string& archive) {
  fs::path exe = dir / name;
  fs::copy_file("/bin/true", exe, fs::copy_options::overwrite_existing);
  std::ofstream(exe, std::ios::binary | std::ios::app)
      .write(archive.data(), static_cast<std::streamsize>(archive.size()));
  return exe;
}

// Little-endian field access for patching real archives into hostile ones.
inline uint32_t Get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}
inline void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Offsets of the structures of an archive without a comment.
struct ZipLayout {
  size_t end;                  // end-of-central-directory record
  size_t directory;            // first central directory record
  std::vector<size_t> records; // every central directory record
  std::vector<size_t> locals;  // every local header
};

inline ZipLayout Layout(const std::string& zip) {
  ZipLayout l{};
  l.end = zip.size() - 22;
  EXPECT_EQ(Get32(zip, l.end), 0x06054b50u);
  l.directory = Get32(zip, l.end + 16);
  size_t at = l.directory;
  for (unsigned i = 0; i < Get16(zip, l.end + 8); ++i) {
    l.records.push_back(at);
    l.locals.push_back(Get32(zip, at + 42));
    at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
  }
  return l;
}

// Appends a comment to an archive that has none, recording its length in the end record.
inline std::string WithComment(std::string zip, size_t length) {
  const size_t end = zip.size() - 22;
  Put16(zip, end + 20, static_cast<uint16_t>(length));
  for (size_t i = 0; i < length; ++i)
    zip += static_cast<char>('a' + i % 26);
  return zip;
}

} // namespace ostrel_test
