// The delta update of one big file: fetches only the parts of the publisher's chunk index the
// launcher lacks and only the byte ranges of the new file that no installed file holds, puts the
// new copy together beside the old one (patch/delta_assembly.h) and, once it is verified chunk by
// chunk and against the signed SHA-256, renames it in. The local chunk indexes
// (patch/local_index_store.h) of the old copy and of the new one are kept for the next update.
//
// Anything that is not exactly as signed or as planned (an index head that is not the signed
// one, a damaged page, a server that ignores ranges or serves another file, a chunk that arrives
// wrong twice, a local copy that changes while it is read, a plan that would fetch most of the
// file anyway) ends it with FallBack and a reason: the caller then fetches the file whole. The
// old copy is only read until the verified new one takes its place, so the game stays playable
// and a stop leaves it as it was.
//
// Threads: the calling thread (the patch thread) only; the ranges go over up to `connections`
// requests at once, driven from that thread. Nothing throws.
#pragma once

#include "base/crc_entry.h"
#include "config/signed_statement.h"
#include "delta/chunk_index.h"
#include "net/range_fetch.h"
#include "patch/game_folders.h"
#include "patch/local_index_store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the caller learns of the bytes, for its gauge and rate.
class EL_DeltaObserver {
public:
  virtual ~EL_DeltaObserver() = default;
  // Bytes about to be asked of the server: the work grows by them.
  virtual void OnAsking(uint64_t bytes) = 0;
  // Asked bytes that arrived.
  virtual void OnArrived(uint64_t bytes) = 0;
  // False stops the update at once.
  virtual bool KeepRunning() = 0;
};

// One file to update, and where the publisher serves it and its index.
struct EL_DeltaTarget {
  const EL_CrcEntry* entry = nullptr; // with its signed SHA-256
  std::filesystem::path relative;     // below the game folder
  std::string file_url;               // as it is to be sent (escaped)
  std::string index_url;
  EL_SignedChunkIndex index; // what the signed chunks list says of the file's index
};

// An installed file that may hold data the new file needs (data moved between files): a listed
// file in place (its listed size and time), used when the launcher keeps its local index.
struct EL_DeltaOtherFile {
  const EL_CrcEntry* entry = nullptr;
  std::filesystem::path relative; // below the game folder
};

enum class EL_DeltaOutcome { Placed, FallBack, Stopped };

class EL_DeltaUpdate {
public:
  // folders: the calling thread's; store: the launcher's local indexes, keyed on paths below
  // the launcher's folder (game_below_root leads to the game folder from there). All outlive the
  // object.
  EL_DeltaUpdate(EL_GameFolders& folders, EL_LocalIndexStore& store,
                 std::filesystem::path game_below_root, size_t connections,
                 EL_DeltaObserver& observer);
  ~EL_DeltaUpdate();

  EL_DeltaOutcome Run(const EL_DeltaTarget& target, std::span<const EL_DeltaOtherFile> others);

  // After FallBack: why, one line.
  const std::u16string& reason() const { return reason_; }
  // After Placed: bytes of the new file copied from files on disk, and bytes that crossed the
  // network for it (index and ranges). Fetched counts after FallBack too.
  uint64_t reused_bytes() const { return reused_; }
  uint64_t fetched_bytes() const { return fetched_; }
  // Bytes read from files on disk to plan (to index an old copy that has no local index, and
  // to search for moved data): what a local index saves.
  uint64_t planning_reads() const { return planning_reads_; }

private:
  struct Work;
  class BytesSink;
  EL_DeltaOutcome Steps(Work& work);
  bool OpenSources(Work& work, std::span<const EL_DeltaOtherFile> others);
  bool IndexOldCopy(Work& work);
  bool FetchIndexPart(Work& work, std::span<const EL_IndexRange> ranges, std::string& bytes);
  bool Assemble(Work& work);
  bool FetchIntoAssembly(Work& work, const std::vector<EL_ByteRange>& ranges);
  bool Fetch(const std::string& url, uint64_t file_size, std::string& validator,
             std::span<const EL_ByteRange> ranges, BytesSink& sink,
             const std::function<std::u16string()>& refused);
  bool OldCopyUnchanged(const Work& work);
  void KeepNewIndex(Work& work, const ostrel::platform::FileFacts& placed);
  EL_DeltaOutcome FallBack(std::u16string reason);

  EL_GameFolders& folders_;
  EL_LocalIndexStore& store_;
  std::filesystem::path game_below_root_;
  size_t connections_;
  EL_DeltaObserver& observer_;
  std::u16string reason_;
  uint64_t reused_ = 0;
  uint64_t fetched_ = 0;
  uint64_t planning_reads_ = 0;
  bool stopped_ = false;
};
