/*
 * Implements the release guard's checks. Check loads the stored state once and verifies a
 * statement's signature against the trusted keys. It then compares product, kind, document hash
 * and the serial last accepted for the identity, and only after that judges expiry. An accepted
 * statement raises its identity's serial and may advance the key hand-over; any such change is
 * written back before Accepted is returned, so a failed save turns into Refused. ExpectProgram,
 * NoteFileSet and ProgramEntry separately track whether the program to start is listed by some
 * accepted file set.
 */
#include "patch/release_guard.h"

#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <charconv>

namespace fs = std::filesystem;

namespace {

// The state file's name inside the private folder, and the marker line that ParseState requires as
// the text's very first line, followed by a newline.
constexpr char kStateFile[] = "release-state";
constexpr std::string_view kStateFirstLine = "ostrel-release-state 1";
// Far more than a launcher keeps; a larger file is not ours.
constexpr uint64_t kStateMaxBytes = 1 << 20;

// The default clock: whole seconds since 1970 from the system clock, used when the constructor
// gets an empty function.
int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Opens the launcher's folder, then its private subfolder below it; the second step is skipped
// when the first fails, and ec carries the reason either way.
bool OpenPrivateFolder(const fs::path& launcher_folder, ostrel::platform::Folder& folder,
                       std::error_code& ec) {
  ostrel::platform::Folder root;
  return root.Open(launcher_folder, ec) && folder.OpenPrivate(root, kPrivateFolderName, ec);
}

std::u16string Text(std::string_view utf8) {
  return Utf8ToWide(utf8);
}

// Formats a serial for a message, for example 42 becomes u"42".
std::u16string Number(uint64_t value) {
  return Utf8ToWide(std::to_string(value));
}

} // namespace

// An empty now is replaced by SystemNow, so now_ is always callable in Check.
EL_ReleaseGuard::EL_ReleaseGuard(EL_PublisherTrust trust, fs::path launcher_folder,
                                 std::function<int64_t()> now)
    : trust_(std::move(trust)), launcher_folder_(std::move(launcher_folder)),
      now_(now ? std::move(now) : std::function<int64_t()>(SystemNow)) {}

std::vector<EL_PublicKey> EL_ReleaseGuard::TrustedKeys() const {
  // Before any hand-over rotated_keys_ is empty and the program's own keys count; after it only
  // the rotated set does. A pending successor is appended either way: program keys {A, B} with
  // successor C give {A, B, C}, and once C has signed an accepted statement, {C}.
  std::vector<EL_PublicKey> keys = rotated_keys_.empty() ? trust_.keys : rotated_keys_;
  if (successor_)
    keys.push_back(*successor_);
  return keys;
}

EL_ReleaseGuard::Verdict EL_ReleaseGuard::Check(EL_StatementKind kind, std::string_view identity,
                                                std::u16string_view statement_location,
                                                std::string_view statement_text,
                                                std::string_view document, EL_SignedStatement& out,
                                                EL_MessageList* messages) {
  // Adds the one localized message naming the statement's location and the reason, and always
  // yields Refused, so each failing check below is a single return.
  auto refuse = [&](std::u16string_view reason) {
    if (messages)
      messages->AddFormat(EL_MessageList::kError,
                          LocalizedOr(u"RELEASE_REFUSED",
                                      u"The publisher's signature does not vouch for %s: %s"),
                          statement_location, reason);
    return Verdict::Refused;
  };
  // Without a readable state the serial bound is unknown, so the statement is refused rather than
  // judged against an empty memory.
  if (!LoadState(messages))
    return Verdict::Refused;
  EL_SignedStatement statement;
  std::string detail;
  switch (ReadSignedStatement(statement_text, TrustedKeys(), statement, &detail)) {
  case EL_StatementCheck::Valid:
    break;
  case EL_StatementCheck::Malformed:
    return refuse(LocalizedOr(u"RELEASE_MALFORMED", u"it is not a signed statement") + u" (" +
                  Text(detail) + u")");
  case EL_StatementCheck::UnknownKey:
    return refuse(LocalizedOr(u"RELEASE_UNKNOWN_KEY", u"it is signed with a key this launcher "
                                                      u"does not trust"));
  case EL_StatementCheck::BadSignature:
    return refuse(LocalizedOr(u"RELEASE_BAD_SIGNATURE", u"its signature does not match"));
  }
  if (statement.product != trust_.product)
    return refuse(FormatArgs(
        LocalizedOr(u"RELEASE_OTHER_PRODUCT", u"it is made for %s, this launcher for %s"),
        EL_FormatArgs{EL_FormatArg(Text(statement.product)), EL_FormatArg(Text(trust_.product))}));
  if (statement.kind != kind)
    return refuse(LocalizedOr(u"RELEASE_OTHER_KIND", u"it vouches for another kind of document"));
  // The document as fetched must hash to the digest inside the signed statement, which ties the
  // statement to exactly that document.
  if (Sha256Of(document) != statement.document_sha256)
    return refuse(LocalizedOr(u"RELEASE_DOCUMENT_CHANGED",
                              u"the document served with it is not the one it vouches for"));
  // An identity seen for the first time has no bound. A lower serial is refused; an equal one
  // passes, so the same release fetched again is accepted.
  const auto known = serials_.find(std::string(identity));
  if (known != serials_.end() && statement.serial < known->second)
    return refuse(FormatArgs(
        LocalizedOr(u"RELEASE_ROLLBACK",
                    u"it is an older release (serial %s) than one accepted before (serial %s)"),
        EL_FormatArgs{EL_FormatArg(Number(statement.serial)), EL_FormatArg(Number(known->second))}));
  // Filled before the expiry check, so the caller also gets the statement for Expired.
  out = statement;
  // Strictly later than expires: at exactly the expiry second it is still current. An expired
  // statement returns before anything is recorded, so it neither raises the serial nor advances
  // the key hand-over.
  if (now_() > statement.expires)
    return Verdict::Expired;

  // Lower serials were refused above, so a different serial is a higher one; re-accepting the same
  // release leaves changed false and writes nothing.
  bool changed = known == serials_.end() || known->second != statement.serial;
  serials_[std::string(identity)] = statement.serial;
  // The first statement signed by the successor completes the hand-over: the keys before it are
  // retired, so a stolen old key signs nothing any more.
  if (successor_ && statement.signing_key == *successor_) {
    // The successor becomes the only trusted key; the program's keys and any earlier rotated keys
    // stop counting from here on.
    rotated_keys_ = {*successor_};
    successor_.reset();
    changed = true;
  }
  // Adopted only when it is new: not the pending successor and not already a rotated key. A newer
  // next key replaces a pending successor that has not signed anything yet.
  if (statement.next_key && statement.next_key != successor_ &&
      std::find(rotated_keys_.begin(), rotated_keys_.end(), *statement.next_key) ==
          rotated_keys_.end()) {
    successor_ = statement.next_key;
    changed = true;
  }
  // A release the launcher cannot remember could be rolled back next time: refuse it now.
  if (changed && !SaveState(messages))
    return Verdict::Refused;
  return Verdict::Accepted;
}

// Normalized so that ProgramEntry's lexical comparison matches. The flag is reset, so each run
// starts with the program unsigned.
void EL_ReleaseGuard::ExpectProgram(const fs::path& program) {
  program_ = program.lexically_normal();
  program_signed_ = false;
}

// Once set, the flag stays true until ExpectProgram is called again.
void EL_ReleaseGuard::NoteFileSet(const fs::path& save_folder, const EL_SignedStatement& statement) {
  if (!program_signed_ && ProgramEntry(save_folder, statement))
    program_signed_ = true;
}

const EL_ManifestFile* EL_ReleaseGuard::ProgramEntry(const fs::path& save_folder,
                                                     const EL_SignedStatement& statement) const {
  if (program_.empty())
    return nullptr;
  // Lexical only, without consulting the disk. Program /g/bin/game with save folder /g gives
  // "bin/game", which is compared in generic form against the statement's file names. With save
  // folder /g/data it gives "../bin/game", and the leading ".." rejects it.
  const fs::path relative = program_.lexically_relative(save_folder.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    return nullptr;
  const std::string name = relative.generic_string();
  for (const EL_ManifestFile& file : statement.files)
    if (file.name == name)
      return &file;
  return nullptr;
}

// The state file: its first line, then "key <hex>" lines (the keys that took over), a "next <hex>"
// line (a successor introduced but not yet used) and "serial <decimal> <identity>" lines (the
// identity runs to the line end).
bool EL_ReleaseGuard::LoadState(EL_MessageList* messages) {
  // Read at most once per guard; after that the memory is authoritative and is only written back.
  if (state_loaded_)
    return true;
  ostrel::platform::Folder folder;
  ostrel::platform::NativeFile file;
  std::error_code ec;
  // A missing state file is no error: the file stays closed and nothing counts as accepted yet.
  // Any other failure to open the folder or the file is reported as a write error and refuses.
  if (!OpenPrivateFolder(launcher_folder_, folder, ec) ||
      (!folder.OpenFile(kStateFile, ostrel::platform::FileAccess::Read, file, ec) &&
       ec != std::errc::no_such_file_or_directory)) {
    AddWriteError(messages, FromPath(launcher_folder_ / kPrivateFolderName), ec);
    return false;
  }
  // No file yet: nothing accepted so far. A file that cannot be read whole, or read as ours, is
  // damaged: it must not silently become "nothing accepted yet" (that would reopen rollback); the
  // player or the installer removes it on purpose.
  std::string text;
  if (file.IsOpen() && (!ReadSmallFile(file, kStateMaxBytes, text) || !ParseState(text))) {
    if (messages)
      messages->AddFormat(EL_MessageList::kError,
                          LocalizedOr(u"RELEASE_STATE_DAMAGED",
                                      u"The launcher's record of accepted releases is damaged: %s"),
                          FromPath(launcher_folder_ / kPrivateFolderName / kStateFile));
    return false;
  }
  state_loaded_ = true;
  return true;
}

// Everything is parsed into locals and assigned to the members only at the end, so one bad line
// leaves the guard unchanged.
bool EL_ReleaseGuard::ParseState(std::string_view text) {
  if (!text.starts_with(std::string(kStateFirstLine) + "\n"))
    return false;
  std::vector<EL_PublicKey> keys;
  std::map<std::string, uint64_t> serials;
  std::optional<EL_PublicKey> successor;
  // Starts right after the marker line. A last line without a newline is still read; an empty line
  // in between matches no form and rejects the whole text.
  for (size_t at = kStateFirstLine.size() + 1; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    uint64_t serial = 0;
    if (line.starts_with("key ")) {
      const std::optional<EL_PublicKey> key = ParsePublicKey(line.substr(4));
      if (!key)
        return false;
      keys.push_back(*key);
    } else if (line.starts_with("next ")) {
      // A repeated "next" line overwrites the earlier one.
      if (!(successor = ParsePublicKey(line.substr(5))))
        return false;
    } else if (const size_t space = line.find(' ', 7); line.starts_with("serial ") &&
                                                      space != std::string_view::npos) {
      const auto [ptr, error] = std::from_chars(line.data() + 7, line.data() + space, serial);
      if (error != std::errc() || ptr != line.data() + space)
        return false;
      serials[std::string(line.substr(space + 1))] = serial;
    } else {
      return false;
    }
  }
  rotated_keys_ = std::move(keys);
  successor_ = successor;
  serials_ = std::move(serials);
  return true;
}

bool EL_ReleaseGuard::SaveState(EL_MessageList* messages) {
  // Rebuilds the whole file from memory in the order ParseState reads it; serial lines come out
  // sorted by identity, as the map orders them.
  std::string text = std::string(kStateFirstLine) + "\n";
  for (const EL_PublicKey& key : rotated_keys_)
    text += "key " + PublicKeyHex(key) + "\n";
  if (successor_)
    text += "next " + PublicKeyHex(*successor_) + "\n";
  for (const auto& [identity, serial] : serials_)
    text += "serial " + std::to_string(serial) + " " + identity + "\n";
  ostrel::platform::Folder folder;
  std::error_code ec;
  if (!OpenPrivateFolder(launcher_folder_, folder, ec)) {
    AddWriteError(messages, FromPath(launcher_folder_ / kPrivateFolderName), ec);
    return false;
  }
  // Replaced as a whole through ReplaceFileContent inside the private folder.
  return ReplaceFileContent(folder, kStateFile, text, messages);
}

// Does nothing without a message list; the expiry is shown through FormatUtcTime.
void AddReleaseExpired(EL_MessageList* messages, std::u16string_view location, int64_t expires) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError,
                        LocalizedOr(u"RELEASE_EXPIRED",
                                    u"The publisher's signature of %s expired on %s: the launcher "
                                    u"does not update from it until the publisher signs it anew"),
                        location, Text(FormatUtcTime(expires)));
}
