// "ostrel-publish launcher": a released ostrel or ostrel-patch made the publisher's own. The
// program's appended archive (its skin, settings, locale, icon and trusted keys) is replaced by
// one built from the publisher's folder; the program's own bytes stay as they are, so the result
// is the released program, carrying exactly the publisher's files and nothing of the old ones.
//
// Everything is checked before anything is written: a folder with a fault gives its messages
// (each naming the file) and leaves OUT as it was. The result replaces OUT in one step and keeps
// the program's permissions.
#pragma once

#include "tools/publish_zip.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The files a launcher carries from the publisher's folder: "skin.xml" and the images it names,
// "Ostrel.url.xml", the locale file it names, "Ostrel.ico" and "publisher.keys". Only these are
// taken, so nothing else of the folder (a secret key) can end up in a program. False when any of
// them is missing or wrong; every fault is written to errors, naming its file.
bool CheckPublisherFolder(const std::filesystem::path& folder, std::vector<ZipFile>& files,
                          std::ostream& errors);

struct BrandedLauncher {
  uint64_t program_bytes = 0; // the released program's own part, unchanged
  uint64_t size = 0;          // the whole result
  uint32_t crc32 = 0;
  std::string sha256; // lower-case hex
  std::vector<std::string> files;
};

bool MakeBrandedLauncher(const std::filesystem::path& program, const std::filesystem::path& folder,
                         const std::filesystem::path& out, BrandedLauncher& made,
                         std::ostream& errors);
