/*
 * Loads a previously published release into lookup tables and prices the new release against them.
 * LoadPreviousRelease reads the crclist into a name map of size and CRC-32, then every chunk index
 * into sorted, deduplicated lists of file sizes, chunk hash and length pairs and page hashes.
 * CompareReleases checks each new file against those tables with map lookups and binary searches,
 * which rely on that sorting being done first.
 */
#include "tools/publish_release_cost.h"

#include "base/sha256.h"
#include "base/text.h"
#include "patch/crc_list.h"
#include "tools/publish_file_io.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool Damaged(std::ostream& errors, const fs::path& path, std::string_view why) {
  errors << "error: previous release: " << path.string() << ": " << why << "\n";
  return false;
}

bool LoadList(const fs::path& release_dir, PreviousRelease& out, std::ostream& errors) {
  const fs::path path = release_dir / "crclist";
  std::string text;
  if (!ReadWholeFile(path, text, errors))
    return Damaged(errors, path, "cannot read the file list of that release");
  EL_CrcTable table;
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  reading.unreadable_lines = &unreadable;
  ParseCrcList(text, table, reading);
  if (!unreadable.empty())
    return Damaged(errors, path, "line " + std::to_string(unreadable.front()) + " cannot be read");
  for (const EL_CrcEntry& entry : table.Entries())
    out.files[WideToUtf8(entry.name)] = {entry.size, entry.crc};
  return true;
}

// The folder may also hold the signed list of the indexes; only names that are a SHA-256 are
// indexes.
bool LoadIndexes(const fs::path& release_dir, PreviousRelease& out, std::ostream& errors) {
  const fs::path folder = release_dir / "chunks";
  std::error_code error;
  if (!fs::exists(folder, error))
    return !error || Damaged(errors, folder, error.message());
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!ParseSha256Hex(it->path().filename().string()))
      continue;
    std::string bytes;
    if (!ReadWholeFile(it->path(), bytes, errors))
      return Damaged(errors, it->path(), "cannot read this chunk index");
    EL_ChunkIndex index;
    const EL_ChunkIndexError problem =
        ReadChunkIndex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, index);
    if (problem != EL_ChunkIndexError::None)
      return Damaged(errors, it->path(), ChunkIndexErrorText(problem));
    // Only the indexed file's size is kept; a file of the previous release counts as indexed when
    // its size appears in this list.
    out.indexed_sizes.push_back(index.header.file_size);
    for (const EL_ChunkRecord& chunk : index.chunks)
      out.chunks.emplace_back(chunk.hash, chunk.length);
    for (const EL_PageRecord& page : index.pages)
      out.pages.push_back(page.hash);
  }
  if (error)
    return Damaged(errors, folder, error.message());
  std::sort(out.indexed_sizes.begin(), out.indexed_sizes.end());
  std::sort(out.chunks.begin(), out.chunks.end());
  // Chunks repeated across files or indexes collapse to one entry; binary_search needs only their
  // presence.
  out.chunks.erase(std::unique(out.chunks.begin(), out.chunks.end()), out.chunks.end());
  std::sort(out.pages.begin(), out.pages.end());
  out.pages.erase(std::unique(out.pages.begin(), out.pages.end()), out.pages.end());
  return true;
}

// Every launcher reads the head; the pages and the chunks it lacks come on top.
uint64_t FetchedOf(const PreviousRelease& previous, const PublishedFile& file) {
  // A file with 3 pages, one of them unknown and covering 40 chunks, costs the header, 3 page
  // records and 40 chunk records, plus the length of each chunk whose hash and length pair the
  // previous release lacks.
  uint64_t fetched = kChunkIndexHeaderSize + kPageRecordSize * file.pages.size();
  for (const EL_PageRecord& page : file.pages)
    if (!std::binary_search(previous.pages.begin(), previous.pages.end(), page.hash))
      fetched += kChunkRecordSize * page.count;
  for (const EL_ChunkRecord& chunk : file.chunks)
    if (!std::binary_search(previous.chunks.begin(), previous.chunks.end(),
                            std::make_pair(chunk.hash, chunk.length)))
      fetched += chunk.length;
  return fetched;
}

} // namespace

bool LoadPreviousRelease(const fs::path& release_dir, PreviousRelease& out, std::ostream& errors) {
  std::error_code error;
  if (!fs::is_directory(release_dir, error))
    return Damaged(errors, release_dir, "no such release was published there");
  return LoadList(release_dir, out, errors) && LoadIndexes(release_dir, out, errors);
}

ReleaseCost CompareReleases(const PreviousRelease& previous,
                            const std::vector<PublishedFile>& published) {
  ReleaseCost cost;
  for (const PublishedFile& file : published) {
    const auto old = previous.files.find(file.name);
    // A file is unchanged only when both its size and CRC-32 match the old entry of the same name;
    // a renamed file counts as new.
    if (old != previous.files.end() && old->second == std::make_pair(file.size, file.crc)) {
      cost.unchanged_files += 1;
      continue;
    }
    cost.changed_bytes += file.size;
    // The old entry's size is looked up among the indexed sizes; a file that is new, or unindexed
    // in either release, is fetched whole.
    const bool old_indexed =
        old != previous.files.end() &&
        std::binary_search(previous.indexed_sizes.begin(), previous.indexed_sizes.end(),
                           uint64_t(old->second.first));
    if (!file.indexed || !old_indexed) {
      cost.whole_files += 1;
      cost.whole_bytes += file.size;
      cost.fetched_bytes += file.size;
      continue;
    }
    const FileCost partial{file.name, file.size, FetchedOf(previous, file)};
    cost.fetched_bytes += partial.fetched;
    cost.partial.push_back(partial);
  }
  return cost;
}
