#include "patch/crc_check.h"

#include "base/file_crc.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "net/http_fetch.h"
#include "net/http_url.h"
#include "patch/file_set_update.h"
#include "patch/release_guard.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Skipped lines leave files unchecked, so a run that says "up to date" must say which.
std::u16string UnreadableLinesWarning(std::u16string_view list_location,
                                      const std::vector<size_t>& lines) {
  constexpr size_t kShown = 20;
  std::u16string numbers;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i)
    numbers += (i ? u", " : u"") + Utf8ToWide(std::to_string(lines[i]));
  if (lines.size() > kShown)
    numbers += u" (" + Utf8ToWide(std::to_string(lines.size())) + u" lines in all)";
  return FormatArgs(LocalizedOr(u"CRC_LINE_UNREADABLE",
                                u"Lines of the file list %s cannot be read and were skipped: %s"),
                    EL_FormatArgs{EL_FormatArg(list_location), EL_FormatArg(numbers)});
}

// One of a set's documents (its list or manifest), for as long as the patcher runs; a busy server
// is waited for on the progress line.
bool FetchDocument(EL_CrcPatcher& patcher, std::u16string_view location, std::string& text,
                   EL_MessageList* messages) {
  return HttpDownloadToMemory(
      text, location, messages, [&patcher] { return patcher.IsRunning(); },
      ServerBusyNotice(patcher.owner));
}

// Every listed file must be one the manifest vouches for, with the same size and CRC-32; each then
// carries the manifest's SHA-256, which its fetched bytes must match.
bool ApplyManifest(const EL_SignedStatement& manifest, std::u16string_view manifest_location,
                   EL_CrcTable& table, EL_MessageList* messages) {
  std::unordered_map<std::string_view, const EL_ManifestFile*> files;
  files.reserve(manifest.files.size());
  for (const EL_ManifestFile& file : manifest.files)
    files.emplace(file.name, &file);
  std::string name;
  for (size_t i = 0; i < table.Entries().size(); ++i) {
    const EL_CrcEntry& entry = table.Entries()[i];
    name = WideToUtf8(entry.name);
    const auto found = files.find(name);
    if (found == files.end() || found->second->size != entry.size ||
        found->second->crc != entry.crc) {
      if (messages)
        messages->AddFormat(
            EL_MessageList::kError,
            LocalizedOr(u"MANIFEST_MISMATCH",
                        u"The publisher's manifest %s does not vouch for the listed file %s"),
            manifest_location, entry.name);
      return false;
    }
    table.SetSha256(i, found->second->sha256);
  }
  return true;
}

// The set's signed manifest, checked against the list text as fetched.
std::optional<EL_SignedStatement> FetchManifest(EL_ReleaseGuard& guard, EL_CrcPatcher& patcher,
                                                std::u16string_view set_location,
                                                std::u16string_view manifest_location,
                                                std::string_view list_text,
                                                EL_MessageList* messages) {
  std::string text;
  if (!FetchDocument(patcher, manifest_location, text, messages))
    return std::nullopt;
  EL_SignedStatement manifest;
  switch (guard.Check(EL_StatementKind::Files, WideToUtf8(set_location), manifest_location, text,
                      list_text, manifest, messages)) {
  case EL_ReleaseGuard::Verdict::Accepted:
    return manifest;
  case EL_ReleaseGuard::Verdict::Expired:
    AddReleaseExpired(messages, manifest_location, manifest.expires);
    return std::nullopt;
  case EL_ReleaseGuard::Verdict::Refused:
    return std::nullopt;
  }
  return std::nullopt;
}

// The set's signed chunks list, when the server has one. Any reply but the list means the set
// has no indexes (a host answers a missing file with 404, or 403 when it hides what it holds),
// and the files are fetched whole as before; a list that is served but does not pass the guard
// is refused as the manifest would be. False for a refusal or a stop.
bool FetchChunksList(EL_ReleaseGuard& guard, EL_CrcPatcher& patcher,
                     std::u16string_view set_location, std::u16string_view location,
                     std::string_view list_text, std::optional<EL_SignedStatement>& out,
                     EL_MessageList* messages) {
  std::string text;
  EL_MessageList unavailable;
  if (!FetchDocument(patcher, location, text, &unavailable))
    return patcher.IsRunning();
  EL_SignedStatement chunks;
  switch (guard.Check(EL_StatementKind::Chunks, WideToUtf8(set_location), location, text, list_text,
                      chunks, messages)) {
  case EL_ReleaseGuard::Verdict::Accepted:
    out = std::move(chunks);
    return true;
  case EL_ReleaseGuard::Verdict::Expired:
    AddReleaseExpired(messages, location, chunks.expires);
    return false;
  case EL_ReleaseGuard::Verdict::Refused:
    return false;
  }
  return false;
}

// Where a set's list, manifest and files are served.
struct SetLocations {
  std::u16string set;  // <crcpatch_url>/<crcversion>
  std::u16string list; // its crclist
  std::u16string base; // the set with a slash: a file's location is base + name
  std::u16string manifest; // its signed manifest
  std::u16string chunks;   // the folder of its chunk indexes
};

SetLocations LocationsOf(const EL_PatchEntry& entry) {
  SetLocations at;
  at.set = JoinUrl(entry.crcpatch_url, entry.crcversion);
  at.list = JoinUrl(at.set, u"crclist");
  at.base = at.set + u"/";
  ToForwardSlashes(at.list);
  ToForwardSlashes(at.base);
  at.manifest = at.base + u"manifest";
  at.chunks = at.base + u"chunks/";
  return at;
}

} // namespace

bool ProcessCrcEntry(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                     std::u16string_view save_folder, EL_MessageList* messages,
                     const fs::path& root) {
  if (!patcher.IsRunning())
    return false;
  const SetLocations at = LocationsOf(entry);

  if (EL_CrcPatcherOwner* owner = patcher.owner) {
    owner->SetMainText(Localized(u"TORRENT_STATE_DOWNLOADING_METADATA"));
    owner->PostProgress();
  }
  std::string list_text;
  if (!FetchDocument(patcher, at.list, list_text, messages))
    return false;
  const std::u16string local_folder = std::u16string(save_folder) + u"/";
  if (!patcher.IsRunning())
    return false;
  EL_CrcTable table;
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  reading.keep_running = [&patcher] { return patcher.IsRunning(); };
  reading.unreadable_lines = &unreadable;
  if (!ParseCrcList(list_text, table, reading))
    return false;
  // Only signed indexes are used: without the publisher's key the launcher fetches files whole.
  std::optional<EL_SetChunkIndexes> chunks;
  if (EL_ReleaseGuard* guard = patcher.release_guard; guard && guard->Active()) {
    const std::optional<EL_SignedStatement> manifest =
        FetchManifest(*guard, patcher, at.set, at.manifest, list_text, messages);
    if (!manifest || !ApplyManifest(*manifest, at.manifest, table, messages))
      return false;
    std::optional<EL_SignedStatement> chunks_list;
    if (!FetchChunksList(*guard, patcher, at.set, at.chunks + u"list", list_text, chunks_list,
                         messages))
      return false;
    if (chunks_list)
      chunks = EL_SetChunkIndexes{at.chunks, std::move(chunks_list->indexes)};
    guard->NoteFileSet(ToPath(save_folder), *manifest);
  }
  list_text = std::string();
  if (!unreadable.empty() && patcher.owner)
    patcher.owner->ShowWarning(UnreadableLinesWarning(at.list, unreadable));
  return CheckAndUpdateFiles(patcher, table, at.base, local_folder, messages, root,
                             chunks ? &*chunks : nullptr);
}

bool CheckAndUpdateFiles(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                         std::u16string_view base_location, std::u16string_view local_folder,
                         EL_MessageList* messages, const fs::path& root,
                         const EL_SetChunkIndexes* chunks) {
  return EL_FileSetUpdate(patcher, table, base_location, local_folder, messages, root, chunks)
      .Run();
}

EL_ProgramCheck ConfirmSignedProgram(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                                     const fs::path& save_folder, EL_MessageList* messages) {
  EL_ReleaseGuard* guard = patcher.release_guard;
  if (!guard || !guard->Active() || entry.crcpatch_url.empty())
    return EL_ProgramCheck::NotListed;
  const SetLocations at = LocationsOf(entry);
  std::string list_text;
  if (!FetchDocument(patcher, at.list, list_text, messages))
    return EL_ProgramCheck::Failed;
  const std::optional<EL_SignedStatement> manifest =
      FetchManifest(*guard, patcher, at.set, at.manifest, list_text, messages);
  if (!manifest)
    return EL_ProgramCheck::Failed;
  const EL_ManifestFile* listed = guard->ProgramEntry(save_folder, *manifest);
  if (!listed)
    return EL_ProgramCheck::NotListed;
  // The whole file is read: a size and a time say nothing of what a stranger wrote in between.
  ostrel::platform::NativeFile file;
  std::error_code ec;
  EL_Sha256Digest digest;
  if (!file.Open(guard->Program(), ostrel::platform::FileAccess::Read, ec) ||
      !ComputeFileSha256(&digest, file, listed->size) || digest != listed->sha256)
    return EL_ProgramCheck::Differs;
  return EL_ProgramCheck::Matches;
}
