// The update of one file set: brings the files that a CRC list names under the game folder up to
// date, in phases that each do one thing:
//   scan        one stat per listed file; what size and write time settle is never opened
//   plan        what is to be fetched (and from where), what to confirm by CRC-32 first, the
//               bytes to count, and which partial files of an earlier run are still wanted
//   delete      partial files no longer wanted and temporary files a killed run left behind
//   make room   refuses the whole update before any transfer when the disk cannot hold it
//   fetch       confirms the doubtful files, updates the big files that have a signed chunk index
//               by delta (patch/delta_update.h), and fetches the rest (and every delta that
//               falls back) whole over the patcher's connections
//
// Ownership: the patcher, the table and the messages outlive the object, which is run once.
// Threads: Run works on the calling thread (the patch thread). The scan of a large list also
// runs on helper threads, and with more than one connection the fetch phase confirms doubtful
// files on a thread of its own; each has its own folder handles and is joined before its phase
// returns. Only the calling thread talks to the patcher's owner (progress, the stop check).
// Failure: Run returns false, with localized messages in messages when given (none for a stop).
#pragma once

#include "base/message_list.h"
#include "config/signed_statement.h"
#include "net/http_transfers.h"
#include "patch/crc_list.h"
#include "patch/crc_patcher.h"
#include "patch/file_work.h"
#include "patch/game_folders.h"
#include "patch/launcher_files.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class EL_TransferProgress;

// The chunk indexes a signed file set offers, from its accepted chunks list.
struct EL_SetChunkIndexes {
  std::u16string location; // the set's "chunks/": an index is there under its file's SHA-256 hex
  std::vector<EL_SignedChunkIndex> indexes;
};

class EL_FileSetUpdate {
public:
  // See CheckAndUpdateFiles (patch/crc_check.h) for the arguments and the result. chunks (may be
  // null: no delta updates) outlives the object.
  EL_FileSetUpdate(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                   std::u16string_view base_location, std::u16string_view local_folder,
                   EL_MessageList* messages, const std::filesystem::path& root,
                   const EL_SetChunkIndexes* chunks = nullptr);
  EL_FileSetUpdate(const EL_FileSetUpdate&) = delete;
  EL_FileSetUpdate& operator=(const EL_FileSetUpdate&) = delete;

  // Every phase in order. True when every listed file is up to date.
  bool Run();

private:
  // A listed file that size and time did not settle.
  struct Finding {
    const EL_CrcEntry* entry;
    std::filesystem::path relative; // below the game folder
    bool same_size;                 // a regular file of the listed size: it may still match
    bool present;                   // a regular file that is not empty: a delta may reuse it
  };
  // What the scan found in one block of the list, kept apart so that blocks can be scanned on
  // several threads and still be reported in the order of the list.
  // A listed name refused by the scan: one that reaches outside the game folder (no link), or
  // one below a folder that is a link. Turned into messages on the calling thread.
  struct Refusal {
    const EL_CrcEntry* entry;
    std::filesystem::path link; // below the game folder; empty for a name reaching outside
    bool launcher_file = false; // names one of the launcher's own files
  };
  struct ScanBlock {
    std::vector<Finding> findings;
    std::vector<std::filesystem::path> folders; // the folders its names are in, first seen first
    std::vector<Refusal> refusals;
  };
  // The scan's place in a block: the folder of the last name, opened once for its files.
  struct ScanCursor {
    std::string name_storage; // the parts of the current name
    bool entered = false;     // the folder of a listed name has been looked up
    std::string folder_text;  // as listed
    std::filesystem::path folder;
    const ostrel::platform::Folder* holder = nullptr; // null: missing
    bool folder_is_link = false;
  };
  // The share of the list examined that was last published.
  struct ScanShare {
    uint64_t percent = 0;
    size_t examined = 0;
  };

  // Resets the patcher's counters, confines and opens the game folder. False: nothing to do.
  bool Start();
  // False on a stop request.
  bool Scan();
  // Takes blocks until none is left or the scan stops; only the calling thread (publishing)
  // asks the patcher whether to go on and publishes the share examined.
  void ScanBlocks(EL_GameFolders& folders, bool publishing, ScanShare& share);
  void ScanEntry(const EL_CrcEntry& entry, EL_GameFolders& folders, ScanCursor& at,
                 ScanBlock& block);
  void EnterFolder(std::string_view folder_text, EL_GameFolders& folders, ScanCursor& at,
                   ScanBlock& block);
  void PublishScanShare(size_t examined, ScanShare& share);
  void MergeScanBlocks();
  void Plan();
  void DeleteUnwantedPartials();
  // False when the files to fetch do not fit on the disk.
  bool MakeRoom();
  bool Fetch();
  // The files that have a signed chunk index and an old copy, one after the other on the calling
  // thread (each spreads its ranges over the connections). One that falls back is left to be
  // fetched whole, with a warning.
  void FetchByDelta(EL_TransferProgress& progress);
  void FetchInListOrder(EL_TransferPool& pool, EL_MessageList& failures);
  void FetchBesideCheck(EL_TransferPool& pool, EL_MessageList& failures);
  // Confirms the doubtful files by their CRC-32 with game's folder handles; those that differ
  // are marked late and, with pool, queued at once.
  void ConfirmDoubtful(EL_GameFolders& game, EL_MessageList& reasons, EL_TransferPool* pool);
  // Makes the file's folder levels (with game, the calling thread's handles) and queues it.
  // False when the folder cannot be made; the reason is then in reasons.
  bool Queue(EL_TransferPool& pool, EL_GameFolders& game, EL_FileWork& file, size_t id,
             EL_MessageList& reasons);

  EL_CrcPatcher& patcher_;
  const EL_CrcTable& table_;
  const std::u16string base_location_;
  const std::u16string local_folder_;
  EL_MessageList* messages_;
  const std::filesystem::path root_;
  const EL_SetChunkIndexes* chunks_;
  std::filesystem::path folder_;    // the game folder, normalized
  std::filesystem::path root_path_; // the launcher's folder, or the game folder without one
  std::filesystem::path local_below_root_;
  std::optional<EL_GameFolders> folders_; // the calling thread's
  EL_LauncherNamesBelow launcher_names_;  // the launcher's files below the game folder
  bool refused_ = false;                  // a listed name or folder was refused

  std::vector<ScanBlock> scan_blocks_;
  std::atomic<size_t> next_scan_block_{0};
  std::atomic<size_t> examined_{0}; // names in blocks scanned to their end
  std::atomic<bool> scan_stopped_{false};
  std::vector<Finding> findings_;
  std::vector<std::filesystem::path> listed_folders_; // every folder the list names, each once
  std::vector<EL_FileWork> work_;
  std::map<std::filesystem::path, std::set<std::string>> keep_; // partial files still wanted

  std::atomic<bool> stopped_{false};
  std::atomic<uint32_t> confirmed_{0};
  std::atomic<uint32_t> unqueued_{0};
};
