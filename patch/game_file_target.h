// Receives one listed game file straight to disk: the bytes go to a temporary file beside the
// target (the fixed-length hidden name of base/replace_file.h), its CRC-32 is computed as they
// arrive (for an ".lz" payload over the unpacked bytes), and only a file whose size and CRC match
// its list entry is renamed over the target, with the listed write time. When the entry carries
// a SHA-256 (from a signed manifest), the same bytes must hash to it too: a CRC-32 is easily
// forged, the hash is not. A file of a MiB or more is written and hashed on two threads of its
// own (patch/background_write.h), so the thread that drives the transfers only copies its bytes;
// peak memory does not grow with the file's size.
//
// Resume across runs: while a transfer is under way the temporary file keeps a small record
// beside it (the URL, the size, the server's validator and the listed file's name). A later run
// that fetches the same file from the same URL continues from the bytes on disk; a partial file
// whose record does not match is dropped.
#pragma once

#include "base/crc_entry.h"
#include "base/message_list.h"
#include "net/http_transfers.h"
#include "patch/background_write.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

class EL_GameFileTarget : public EL_TransferTarget {
public:
  // folder: the target's folder (the target keeps its own handle to it); name: the file's name
  // in it; entry: the listed size, CRC-32 and write time; url: where the file is served (an
  // ".lz" url for a name without ".lz" is a packed payload). Finds the partial file of an
  // earlier run, if one is there and its record matches.
  EL_GameFileTarget(const ostrel::platform::Folder& folder, std::filesystem::path name,
                    const EL_CrcEntry& entry, std::u16string url);
  ~EL_GameFileTarget() override;

  uint64_t Held() const override;
  std::string HeldValidator() const override;
  bool Begin(uint64_t start, uint64_t total, const std::string& validator) override;
  bool Write(const char* data, size_t size, EL_MessageList* messages) override;
  bool Complete(EL_MessageList* messages) override;

  // The largest temporary space this file needs at once beyond what is held (the file itself,
  // and for a packed payload the payload too, as far as the list tells).
  uint64_t TemporaryBytes() const;

private:
  void Drop();
  bool StartOver(uint64_t total, const std::string& validator);
  bool ResumeHeld();
  bool CompletePlain(EL_MessageList* messages);
  bool CompletePacked(EL_MessageList* messages);
  bool PutInPlace(ostrel::platform::NativeFile& file, const std::string& temporary,
                  EL_MessageList* messages);
  void AddDamaged(EL_MessageList* messages, std::u16string_view reason);
  // True when the entry has no SHA-256 or digest matches it; else adds the refusal.
  bool HashMatches(const std::optional<EL_Sha256Digest>& digest, EL_MessageList* messages);
  // Hands a large file's writing (and hashing) to threads of their own.
  void StartBackground();
  // Closes the partial file, after the threads that write it have ended.
  void ClosePartial();

  ostrel::platform::Folder folder_; // our own handle; not open when the caller's was not
  std::filesystem::path name_;
  EL_CrcEntry entry_;
  std::u16string url_;
  bool packed_ = false;
  std::string partial_name_;
  std::string record_name_;
  ostrel::platform::NativeFile partial_; // open from Begin until Complete or a failed write
  uint64_t held_ = 0;                    // bytes in the partial file, all from one reply chain
  uint64_t total_ = 0;                   // the payload's length, once a reply or record told it
  std::string validator_;
  uint32_t crc_ = 0;     // of the held bytes, for a plain file
  bool hashing_ = false; // a plain file whose entry has a SHA-256: sha_ follows the held bytes
  EL_Sha256 sha_;        // background_'s while it runs
  EL_BackgroundWrite background_; // writes partial_: stopped before it is closed
  bool receiving_ = false;        // Begin accepted the reply and the partial file is open
  std::error_code create_error_;  // why the partial file could not be made at Begin
  // What may lie on disk under the two names, so that a small file costs no needless removals.
  bool partial_on_disk_ = false;
  bool record_on_disk_ = false;
};

// Removes from folder the temporary files a killed run left behind, and every partial file (and
// its record) whose listed name is not in keep, and every record without its partial file. keep
// holds names of files in this folder, as the system spells them (fs::path::string()). Call only
// while holding the launcher folder's lock.
void RemoveUnwantedPartials(const ostrel::platform::Folder& folder,
                            const std::set<std::string>& keep);
