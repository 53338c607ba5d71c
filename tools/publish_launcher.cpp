/*
 * Turns a released launcher program and a publisher's folder into a branded program.
 * CheckPublisherFolder runs every check on the folder and gathers the files that passed;
 * FolderFiles reads each name at most once and remembers both contents and failures, so the checks
 * and the final packing share one read. MakeBrandedLauncher then keeps the program's bytes up to
 * where its appended archive starts, appends a new archive of the gathered files, writes the
 * result with the program's permission bits, and reports its size, CRC-32 and SHA-256.
 */
#include "tools/publish_launcher.h"

#include "base/crc32.h"
#include "base/locale_strings.h"
#include "base/replace_file.h"
#include "base/sfx_zip_reader.h"
#include "base/sha256.h"
#include "base/text.h"
#include "config/launcher_settings.h"
#include "config/publisher_trust.h"
#include "config/web_origin.h"
#include "tools/publish_file_io.h"
#include "tools/publish_skin_check.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace {

// Far above any skin, far below what a launcher should ever carry.
constexpr uintmax_t kMaxFileBytes = 64ull * 1024 * 1024;
constexpr std::string_view kIcon = "Ostrel.ico";
constexpr std::string_view kKeys = "publisher.keys";

// A message list's text as terminal lines.
std::string Lines(EL_MessageList& messages) {
  std::string text = WideToUtf8(messages.GetText());
  std::erase(text, '\r');
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  return text;
}

// Reads the folder's files by bare name, each once.
class FolderFiles {
public:
  FolderFiles(const fs::path& folder, std::ostream& errors) : folder_(folder), errors_(errors) {}

  std::optional<std::string> Read(std::string_view name) {
    // A name already tried gives the remembered result, a remembered failure included, so its
    // error is printed only once.
    if (const auto known = read_.find(std::string(name)); known != read_.end())
      return known->second;
    // The map entry exists before any check, so every early return below leaves nullopt recorded
    // for this name.
    std::optional<std::string>& content = read_[std::string(name)];
    const fs::path path = folder_ / std::string(name);
    std::error_code ec;
    // A link could bring any file of the machine into a program the publisher hands out.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) {
      errors_ << name << ": missing from " << folder_.string() << "\n";
      return content;
    }
    if (!fs::is_regular_file(status)) {
      errors_ << name << ": not a plain file (a link or a folder) in " << folder_.string() << "\n";
      return content;
    }
    const uintmax_t size = fs::file_size(path, ec);
    // A file past kMaxFileBytes is refused from its size alone, before any of it is read.
    if (ec || size > kMaxFileBytes) {
      errors_ << name << ": " << (ec ? ec.message() : "larger than 64 MiB") << "\n";
      return content;
    }
    std::string bytes;
    if (ReadWholeFile(path, bytes, errors_))
      content = std::move(bytes);
    return content;
  }

  fs::path PathOf(std::string_view name) const { return folder_ / std::string(name); }

private:
  fs::path folder_;
  std::ostream& errors_;
  std::map<std::string, std::optional<std::string>> read_;
};

// A name usable directly under the folder: not empty, not . or .., and free of both slash kinds.
bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// "Ostrel.url.xml" by the launcher's own parser, then what that parser leaves to the server.
// locale receives the locale file's name.
bool CheckSettings(FolderFiles& files, const fs::path& folder, std::string& locale,
                   std::ostream& errors) {
  const std::string name = WideToUtf8(kLauncherSettingsFile);
  // Reading through files first reports a missing or linked settings file in the folder's own
  // terms and keeps the bytes that are later packed.
  if (!files.Read(name))
    return false;
  EL_LauncherSettings settings;
  EL_MessageList messages;
  // The prefix is glued on as text: the folder and a separator.
  if (!LoadLauncherSettings(FromPath(folder) + u"/", settings, &messages)) {
    errors << name << ": " << Lines(messages);
    return false;
  }
  // Both checks below run even when the first fails, so one run reports every settings problem.
  bool ok = true;
  const std::string remote = WideToUtf8(settings.remoteConfigPath);
  if (!ParseWebOrigin(remote)) {
    errors << name << ": remoteConfigPath \"" << remote
           << "\" is not an http or https address (scheme://host/path)\n";
    ok = false;
  }
  locale = WideToUtf8(settings.languagePath);
  if (!IsBareName(locale)) {
    errors << name << ": languagePath \"" << locale
           << "\" must name a file of the folder by its name alone\n";
    ok = false;
  }
  return ok;
}

bool CheckLocale(FolderFiles& files, const std::string& name, EL_LocaleStrings& strings,
                 std::ostream& errors) {
  if (!files.Read(name))
    return false;
  // The locale is parsed from disk by path, after Read has confirmed a plain file of bounded size.
  if (!strings.LoadFile(FromPath(files.PathOf(name)), nullptr)) {
    errors << name << ": not a locale document (well-formed XML of <string key=...> texts)\n";
    return false;
  }
  return true;
}

// The header of an icon file: two zero bytes, type 1, at least one image and its directory.
bool CheckIcon(FolderFiles& files, std::ostream& errors) {
  const std::optional<std::string> icon = files.Read(kIcon);
  if (!icon)
    return false;
  auto word = [&](size_t at) {
    return uint16_t(uint8_t((*icon)[at]) | (uint8_t((*icon)[at + 1]) << 8));
  };
  // word reads a little-endian 16-bit value; the short-circuit keeps every read inside the string.
  // One image needs at least 6 + 16 = 22 bytes: the 6-byte header and one 16-byte directory entry.
  if (icon->size() < 6 || word(0) != 0 || word(2) != 1 || word(4) == 0 ||
      icon->size() < 6 + size_t{16} * word(4)) {
    errors << kIcon << ": not an icon file (.ico)\n";
    return false;
  }
  return true;
}

bool CheckKeys(FolderFiles& files, std::ostream& errors) {
  const std::optional<std::string> text = files.Read(kKeys);
  if (!text)
    return false;
  EL_PublisherTrust trust;
  EL_MessageList messages;
  if (!ParsePublisherTrust(*text, trust, &messages)) {
    errors << kKeys << ": " << Lines(messages);
    return false;
  }
  return true;
}

} // namespace

bool CheckPublisherFolder(const fs::path& folder, std::vector<ZipFile>& out, std::ostream& errors) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    errors << folder.string() << ": not a folder\n";
    return false;
  }
  FolderFiles files(folder, errors);
  std::vector<std::string> names;
  std::string locale;
  EL_LocaleStrings strings;
  // The locale check depends on settings, because the locale's name comes from languagePath.
  bool ok = CheckSettings(files, folder, locale, errors);
  if (ok)
    ok = CheckLocale(files, locale, strings, errors);
  names.push_back(WideToUtf8(kLauncherSettingsFile));
  if (!locale.empty())
    names.push_back(locale);
  // lookup gives nothing when settings or locale failed, so the skin is still checked and its own
  // problems reported, only without locale texts.
  const bool have_locale = ok;
  const LookupText lookup = [&](std::string_view key) -> std::optional<std::string> {
    if (!have_locale)
      return std::nullopt;
    return WideToUtf8(strings.Lookup(Utf8ToWide(key)));
  };
  const ReadPublisherFile read = [&](std::string_view name) { return files.Read(name); };
  // Each check runs even after an earlier one failed, since ok stands last in the &&, so one run
  // lists every problem in the folder.
  ok = CheckSkin(read, lookup, names, errors) && ok;
  ok = CheckIcon(files, errors) && ok;
  ok = CheckKeys(files, errors) && ok;
  names.push_back(std::string(kIcon));
  names.push_back(std::string(kKeys));
  if (!ok)
    return false;
  out.clear();
  for (const std::string& name : names) {
    // A name listed more than once is packed once, at its first position.
    if (std::any_of(out.begin(), out.end(), [&](const ZipFile& f) { return f.name == name; }))
      continue;
    // Read returns cached results, so packing uses the bytes the checks saw.
    out.push_back({name, *files.Read(name)});
  }
  return true;
}

bool MakeBrandedLauncher(const fs::path& program, const fs::path& folder, const fs::path& out,
                         BrandedLauncher& made, std::ostream& errors) {
  std::vector<ZipFile> files;
  if (!CheckPublisherFolder(folder, files, errors))
    return false;
  uint64_t program_bytes = 0;
  {
    EL_SfxZipReader reader;
    // The archive reader is opened only to learn where the program's own bytes end, and is closed
    // at the end of this block before the file is read whole.
    if (!reader.Open(FromPath(program))) {
      errors << program.string()
             << ": carries no resource archive; give a released ostrel or ostrel-patch\n";
      return false;
    }
    program_bytes = reader.GetArchiveStart();
  }
  std::string content;
  if (!ReadWholeFile(program, content, errors))
    return false;
  // A zero start means nothing precedes the archive, and a start past the end cannot be cut at;
  // both are refused.
  if (program_bytes == 0 || program_bytes > content.size()) {
    errors << program.string()
           << ": holds nothing but an archive; give a released ostrel or "
              "ostrel-patch\n";
    return false;
  }
  std::error_code ec;
  // The permission bits are carried over so a runnable input gives a runnable output; only the
  // 0777 bits are passed on.
  const fs::perms mode = fs::status(program, ec).permissions();
  if (ec) {
    errors << program.string() << ": " << ec.message() << "\n";
    return false;
  }
  // The old archive goes whole: what follows the program's own bytes is the new archive alone.
  content.resize(program_bytes);
  content += BuildZipArchive(files);
  EL_MessageList messages;
  if (!ReplaceFileContent(out, content, &messages, EL_ReplaceMode::kFlushToDisk,
                          static_cast<uint32_t>(mode) & 0777)) {
    errors << Lines(messages);
    return false;
  }
  made.program_bytes = program_bytes;
  made.size = content.size();
  // CRC-32 starting from 0 and SHA-256 are taken over the whole written content, program and new
  // archive together.
  made.crc32 = Crc32Update(0, content.data(), content.size());
  made.sha256 = Sha256Hex(Sha256Of(content));
  made.files.clear();
  for (const ZipFile& file : files)
    made.files.push_back(file.name);
  return true;
}
