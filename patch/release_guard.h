// EL_ReleaseGuard: decides whether a signed statement of the publisher may be acted on. It holds
// the trust root of the launcher program and the launcher's memory of what it accepted before,
// and refuses what an attacker on the way to the server could serve: an unsigned or badly signed
// statement, one signed by a key the launcher does not trust, one for another product or of
// another kind, one whose document does not hash to what it states, an older release than one
// already accepted (rollback), and an expired one (a frozen server). A statement may introduce a
// successor key (next-key): it is trusted beside the current keys until the first statement it
// signs is accepted, and from then on only the successor's signatures count.
//
// The memory lives in the launcher's private folder (".ostrel/release-state" below the launcher's
// folder, mode 0700): the serial accepted last per configuration and per file set, and the keys
// that took over. It is read on first use and written after every statement that changes it.
//
// Patch thread only. Nothing throws; refusals come with one localized message naming what was
// refused and why.
#pragma once

#include "base/message_list.h"
#include "config/publisher_trust.h"
#include "config/signed_statement.h"
#include "patch/launcher_files.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


class EL_ReleaseGuard {
public:
  enum class Verdict {
    Accepted,
    Expired, // signed and current, but past its expiry: nothing may be updated from it
    Refused,
  };

  // now: seconds since 1970 UTC (tests set the clock); empty takes the system's.
  EL_ReleaseGuard(EL_PublisherTrust trust, std::filesystem::path launcher_folder,
                  std::function<int64_t()> now = {});

  // The launcher program carries the publisher's key: every configuration and file set must then
  // come with a statement that passes Check.
  bool Active() const { return trust_.Carried(); }

  // Checks statement_text (as fetched from statement_location) for document (the configuration
  // document or the crclist, as fetched). identity names what the serial belongs to: "config" for
  // the configuration, the file set's location for a set. out holds the statement for Accepted and
  // Expired.
  Verdict Check(EL_StatementKind kind, std::string_view identity,
                std::u16string_view statement_location, std::string_view statement_text,
                std::string_view document, EL_SignedStatement& out, EL_MessageList* messages);

  // The program a run may start (run_path, absolute): it must be a file that an accepted file set
  // statement of this run lists. Call before the file sets are checked.
  void ExpectProgram(const std::filesystem::path& program);
  // An accepted file set statement for the files under save_folder (absolute).
  void NoteFileSet(const std::filesystem::path& save_folder, const EL_SignedStatement& statement);
  bool ProgramSigned() const { return program_signed_; }
  const std::filesystem::path& Program() const { return program_; }
  // The entry of statement (a file set's, for the files under save_folder) that names the
  // expected program, or nullptr.
  const EL_ManifestFile* ProgramEntry(const std::filesystem::path& save_folder,
                                      const EL_SignedStatement& statement) const;

private:
  bool LoadState(EL_MessageList* messages);
  // Takes the state file's text; false, changing nothing, for text that is not ours.
  bool ParseState(std::string_view text);
  bool SaveState(EL_MessageList* messages);
  std::vector<EL_PublicKey> TrustedKeys() const;

  EL_PublisherTrust trust_;
  std::filesystem::path launcher_folder_;
  std::function<int64_t()> now_;
  bool state_loaded_ = false;
  std::vector<EL_PublicKey> rotated_keys_;    // empty: the program's own keys
  std::optional<EL_PublicKey> successor_;     // introduced by next-key, trusted beside them
  std::map<std::string, uint64_t> serials_; // identity -> highest serial accepted
  std::filesystem::path program_;
  bool program_signed_ = false;
};

// "RELEASE_EXPIRED": what location served is past its expiry (shown as a UTC time).
void AddReleaseExpired(EL_MessageList* messages, std::u16string_view location, int64_t expires);
