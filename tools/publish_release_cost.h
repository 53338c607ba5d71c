// What a new release costs a player who has the previous one: the files they keep, the files they
// fetch whole, and for a big file indexed in both releases only the chunks they do not have yet
// (from any file of the previous release) plus the head of its index, which every launcher
// reads, and the pages of its chunk table that no index of the previous release holds. A
// publisher sees it when publishing, before players pay for it. Plain data, any thread.
#pragma once

#include "delta/chunk_index.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One file of the new release as crclist published it.
struct PublishedFile {
  std::string name; // relative, "/"-separated, UTF-8
  uint32_t size = 0;
  uint32_t crc = 0;
  bool indexed = false;
  std::vector<EL_PageRecord> pages;   // its chunk index's page table, when indexed
  std::vector<EL_ChunkRecord> chunks; // its chunk index's table, when indexed
  bool looks_random = false;          // compressed or encrypted as a whole, when indexed
};

// A release published earlier, as its crclist and chunk indexes describe it.
struct PreviousRelease {
  std::map<std::string, std::pair<uint32_t, uint32_t>> files; // name: size, CRC-32
  // One release is indexed with one threshold, so a file has an index exactly when an index of
  // its size exists; the crclist names no SHA-256 to find it by.
  std::vector<uint64_t> indexed_sizes;               // sorted
  std::vector<std::pair<uint64_t, uint32_t>> chunks; // hash and length, sorted, no repeats
  std::vector<EL_PageHash> pages;                    // sorted, no repeats
};

// Reads release_dir/crclist and every chunk index in release_dir/chunks/. False, with the
// reason and the path on errors, when the folder, its list or one of its indexes is missing,
// unreadable or damaged.
bool LoadPreviousRelease(const std::filesystem::path& release_dir, PreviousRelease& out,
                         std::ostream& errors);

struct FileCost {
  std::string name;
  uint64_t size = 0;
  uint64_t fetched = 0;
};

struct ReleaseCost {
  uint64_t unchanged_files = 0;
  uint64_t whole_files = 0; // new or changed, fetched whole
  uint64_t whole_bytes = 0;
  std::vector<FileCost> partial; // changed big files indexed in both releases, in name order
  uint64_t changed_bytes = 0;    // the sizes of every new or changed file
  uint64_t fetched_bytes = 0;    // what a player fetches of them
};

// Files gone from the new release cost nothing; they are not counted.
ReleaseCost CompareReleases(const PreviousRelease& previous,
                            const std::vector<PublishedFile>& published);
