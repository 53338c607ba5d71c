// The target of one listed file in a file set, made when its transfer starts and dropped when it
// ends, so a set of many thousand files never holds more open files than it has transfers.
// Used only on the thread that runs the transfers, with that thread's folder handles.
#pragma once

#include "base/crc_entry.h"
#include "net/http_transfers.h"
#include "patch/game_file_target.h"
#include "patch/game_folders.h"

#include <filesystem>
#include <memory>
#include <string>

class EL_LazyFileTarget : public EL_TransferTarget {
public:
  // folders: the transfer thread's; relative: the file below the game folder, whose folder was
  // made when the file was queued. folders and entry outlive the target.
  EL_LazyFileTarget(EL_GameFolders& folders, std::filesystem::path relative,
                    const EL_CrcEntry& entry, std::u16string url);
  ~EL_LazyFileTarget() override;

  uint64_t Held() const override;
  std::string HeldValidator() const override;
  bool Begin(uint64_t start, uint64_t total, const std::string& validator) override;
  // Without the file's folder (someone removed it meanwhile) Write and Complete fail with
  // "FAILED_CREATE_FILE".
  bool Write(const char* data, size_t size, EL_MessageList* messages) override;
  bool Complete(EL_MessageList* messages) override;
  // Closes the files of a transfer that has ended.
  void Drop();

private:
  EL_GameFileTarget* Real() const;

  EL_GameFolders& folders_;
  std::filesystem::path relative_;
  const EL_CrcEntry& entry_;
  std::u16string url_;
  mutable std::unique_ptr<EL_GameFileTarget> real_;
};
