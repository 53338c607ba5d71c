// The chunk indexes the launcher keeps of installed big files, so that the next delta update of a
// file knows the chunks of the copy on disk without reading them again. One file per game file
// in the launcher's private folder (".ostrel/indexes", mode 0700), named after the game file's
// place below the launcher's folder, and tied to the copy it describes by a key: its size, its
// write time and its CRC-32. A key that no longer matches the file on disk makes the index stale,
// and a stale one is never handed out.
//
// What an index says is still checked where it is used: the new file is verified chunk by chunk
// and as a whole, so an index that lies (damaged, or a copy changed under an unchanged time)
// costs a fetch, never a wrong file.
//
// Patch thread only (one object per file set update). Nothing throws; a store that cannot be
// opened or written simply keeps nothing.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct EL_LocalIndexKey {
  uint64_t size = 0;
  ostrel::platform::FileTime write_time = 0;
  uint32_t crc = 0;

  bool operator==(const EL_LocalIndexKey&) const = default;
};

class EL_LocalIndexStore {
public:
  // launcher_folder: where the private folder is (made on first Store).
  explicit EL_LocalIndexStore(std::filesystem::path launcher_folder);

  // The index kept for the file at relative (below the launcher's folder) when its key has the
  // size and write time of facts (the file on disk, read just before), and, when crc is given
  // (the list vouches for the copy's CRC-32), that CRC-32 too.
  std::optional<std::string> Find(const std::filesystem::path& relative,
                                  const ostrel::platform::FileFacts& facts,
                                  std::optional<uint32_t> crc = std::nullopt);
  // Keeps index for the copy of that key, in place of any earlier one. False when it cannot be
  // written (the update goes on without it).
  bool Store(const std::filesystem::path& relative, const EL_LocalIndexKey& key,
             std::string_view index);
  // Drops what is kept for the file (it is being replaced by other means).
  void Forget(const std::filesystem::path& relative);

private:
  bool OpenFolder(bool create);

  std::filesystem::path launcher_folder_;
  ostrel::platform::Folder folder_;
};

// The largest index the store keeps (and reads back): with the publisher's default lengths a file
// of 4 GiB, the most a list can name, has an index of about 17 MiB. A larger one is not kept:
// planning then reads the copy instead, which costs time, not bytes.
inline constexpr uint64_t kLocalIndexMaxBytes = uint64_t(64) << 20;
