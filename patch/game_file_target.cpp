#include "patch/game_file_target.h"

#include "base/crc32.h"
#include "base/loaders.h"
#include "base/locale_strings.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "patch/lzo_payload.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// The record beside a partial file: one "key value" line each, in this order. Values are
// escaped so that a line break in a name (legal on Linux) cannot forge another line.
constexpr std::string_view kRecordFormat = "ostrel-partial 1";
constexpr std::string_view kRecordPrefix = ".ostrel-";
constexpr std::string_view kRecordSuffix = ".rec";
constexpr size_t kNameDigits = 16;
// A record is a few lines; anything larger is not one of ours and is not read into memory.
constexpr uint64_t kRecordMaxBytes = 16 * 1024;
// Below this many bytes a transfer keeps no record: a later run fetches such a file anew.
constexpr uint64_t kResumableBytes = 64 * 1024;
// Read-back of held bytes on resume.
constexpr size_t kReadBufferBytes = 256 * 1024;
// From this many bytes still to come on, a file is written and hashed beside the receiving
// thread; below, threads cost more than they save.
constexpr uint64_t kBackgroundFromBytes = 1024 * 1024;

struct Record {
  std::string url;
  uint64_t size = 0;
  uint64_t total = 0;
  std::string validator;
  std::string name;
};

// The same name always gives the same partial file, so a later run finds it.
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325ull; // 64-bit FNV-1a
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string RecordNameFor(uint64_t number) {
  char name[32];
  snprintf(name, sizeof name, ".ostrel-%016llx.rec", static_cast<unsigned long long>(number));
  return name;
}

// The number in a temporary or record name (both have the same fixed layout).
std::optional<uint64_t> NameNumber(std::string_view name) {
  if (name.size() < kRecordPrefix.size() + kNameDigits)
    return std::nullopt;
  uint64_t number = 0;
  for (char c : name.substr(kRecordPrefix.size(), kNameDigits)) {
    if (c >= '0' && c <= '9')
      number = number << 4 | uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      number = number << 4 | uint64_t(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return number;
}

bool IsRecordName(std::string_view name) {
  return name.size() == kRecordPrefix.size() + kNameDigits + kRecordSuffix.size() &&
         name.starts_with(kRecordPrefix) && name.ends_with(kRecordSuffix) && NameNumber(name);
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0A";
    else if (c == '\r')
      out += "%0D";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "25")
      out += '%';
    else if (code == "0A")
      out += '\n';
    else if (code == "0D")
      out += '\r';
    else
      return std::nullopt;
    i += 2;
  }
  return out;
}

std::string FormatRecord(const Record& record) {
  return std::string(kRecordFormat) + "\nurl " + Escape(record.url) + "\nsize " +
         std::to_string(record.size) + "\ntotal " + std::to_string(record.total) + "\nvalidator " +
         Escape(record.validator) + "\nname " + Escape(record.name) + "\n";
}

std::optional<Record> ParseRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos)
      return std::nullopt; // cut short: written by a run that was killed meanwhile
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  constexpr std::string_view kKeys[] = {"url ", "size ", "total ", "validator ", "name "};
  if (lines.size() != 1 + std::size(kKeys) || lines[0] != kRecordFormat)
    return std::nullopt;
  std::string_view values[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (!lines[i + 1].starts_with(kKeys[i]))
      return std::nullopt;
    values[i] = lines[i + 1].substr(kKeys[i].size());
  }
  Record record;
  std::optional<std::string> url = Unescape(values[0]);
  std::optional<uint64_t> size = ParseStrictDecimal(values[1]);
  std::optional<uint64_t> total = ParseStrictDecimal(values[2]);
  std::optional<std::string> validator = Unescape(values[3]);
  std::optional<std::string> name = Unescape(values[4]);
  if (!url || !size || !total || !validator || !name)
    return std::nullopt;
  return Record{std::move(*url), *size, *total, std::move(*validator), std::move(*name)};
}

// present: whether anything lies under the name, readable or not.
std::optional<Record> ReadRecord(const platform::Folder& folder, const std::string& name,
                                 bool* present = nullptr) {
  // Only a small regular file: a fifo or device planted under the name is never opened.
  std::error_code ec;
  const std::optional<platform::FileFacts> facts = folder.Facts(name, ec);
  if (present)
    *present = facts.has_value();
  if (!facts || facts->kind != platform::FileFacts::Kind::File || facts->size > kRecordMaxBytes)
    return std::nullopt;
  platform::NativeFile file;
  if (!folder.OpenFile(name, platform::FileAccess::Read, file, ec))
    return std::nullopt;
  std::string text;
  if (!ReadSmallFile(file, kRecordMaxBytes, text))
    return std::nullopt;
  return ParseRecord(text);
}

// A new record in place of any earlier one. A link planted under the name is removed, not
// followed. The URL may carry a token in its query, so only the owner may read the record.
bool WriteRecord(const platform::Folder& folder, const std::string& name, const Record& record,
                 std::error_code& ec) {
  folder.Remove(name, ec);
  platform::NativeFile file;
  const std::string text = FormatRecord(record);
  return folder.CreateNewFile(name, file, ec, 0600) && file.WriteAll(text.data(), text.size(), ec);
}

std::u16string CheckFailedText() {
  return LocalizedOr(u"FILE_CHECK_FAILED",
                     u"A file arrived damaged: its size or CRC-32 differs from the file list");
}

std::u16string HashFailedText() {
  return LocalizedOr(u"FILE_HASH_FAILED",
                     u"A file arrived altered: its SHA-256 differs from the signed file list");
}

// The longest LZO1X stream that a file of size bytes packs into (incompressible content), plus
// the header: a longer payload cannot be the listed file.
uint64_t PayloadBound(uint64_t size) {
  return 4 + size + size / 16 + 64 + 3;
}

// True when the name in folder is a partial file or record that belongs to a file in keep.
bool PartialWanted(const platform::Folder& folder, uint64_t number,
                   const std::set<std::string>& present, const std::set<std::string>& keep) {
  const std::string partial = TemporaryNameFor(number);
  const std::string record_name = RecordNameFor(number);
  if (!present.contains(partial) || !present.contains(record_name))
    return false;
  const std::optional<Record> record = ReadRecord(folder, record_name);
  return record && keep.contains(record->name) && NameHash(record->name) == number;
}

} // namespace

EL_GameFileTarget::EL_GameFileTarget(const platform::Folder& folder, fs::path name,
                                     const EL_CrcEntry& entry, std::u16string url)
    : name_(std::move(name)), entry_(entry), url_(std::move(url)) {
  // A handle of our own, so the target stays valid whatever the caller does with its folder.
  std::error_code ignored;
  folder_.OpenBelow(folder, fs::path(), false, ignored);
  packed_ = HasLzSuffix(url_) && !HasLzSuffix(FromPath(name_));
  // A payload's hash covers the unpacked bytes, which exist only once it is complete.
  hashing_ = entry_.sha256.has_value() && !packed_;
  const uint64_t number = NameHash(name_.string());
  partial_name_ = TemporaryNameFor(number);
  record_name_ = RecordNameFor(number);
  if (!folder_.IsOpen()) {
    create_error_ = std::make_error_code(std::errc::bad_file_descriptor);
    return;
  }

  bool record_present = false;
  const std::optional<Record> record = ReadRecord(folder_, record_name_, &record_present);
  std::error_code ec;
  const std::optional<platform::FileFacts> facts = folder_.Facts(partial_name_, ec);
  // Bytes without a validator cannot be checked against the server's file by If-Range, and a
  // partial as long as its payload cannot be continued by a range request: both start over.
  const bool trusted = record && facts && record->url == WideToUtf8(url_) &&
                       record->size == entry_.size && record->name == name_.string() &&
                       (packed_ || record->total == entry_.size) && !record->validator.empty() &&
                       facts->kind == platform::FileFacts::Kind::File && facts->size > 0 &&
                       facts->size < record->total;
  partial_on_disk_ = facts.has_value();
  record_on_disk_ = record_present;
  if (trusted) {
    held_ = facts->size;
    total_ = record->total;
    validator_ = record->validator;
  } else if (record_present || facts) {
    Drop();
  }
}

EL_GameFileTarget::~EL_GameFileTarget() {
  // What is still on its way to the disk goes there, for a later run to continue from.
  if (background_.running())
    background_.Finish();
}

uint64_t EL_GameFileTarget::Held() const {
  return held_;
}

std::string EL_GameFileTarget::HeldValidator() const {
  return validator_;
}

uint64_t EL_GameFileTarget::TemporaryBytes() const {
  const uint64_t payload = packed_ ? (total_ ? total_ : PayloadBound(entry_.size)) : entry_.size;
  return payload - std::min(held_, payload) + (packed_ ? entry_.size : 0);
}

void EL_GameFileTarget::StartBackground() {
  if (total_ - held_ >= kBackgroundFromBytes)
    background_.Start(partial_, hashing_ ? &sha_ : nullptr);
}

void EL_GameFileTarget::ClosePartial() {
  background_.Stop();
  partial_.Close();
}

void EL_GameFileTarget::Drop() {
  ClosePartial();
  receiving_ = false;
  held_ = 0;
  total_ = 0;
  validator_.clear();
  crc_ = 0;
  if (folder_.IsOpen()) {
    // Remove never follows a link: a link planted under either name goes, its target stays.
    std::error_code ec;
    if (partial_on_disk_)
      folder_.Remove(partial_name_, ec);
    if (record_on_disk_)
      folder_.Remove(record_name_, ec);
  }
  partial_on_disk_ = record_on_disk_ = false;
}

bool EL_GameFileTarget::Begin(uint64_t start, uint64_t total, const std::string& validator) {
  receiving_ = false;
  // A plain file must be as long as listed; a payload longer than the listed file could pack
  // into is not that file, and would only fill the disk.
  const bool length_ok = packed_ ? total <= PayloadBound(entry_.size) : total == entry_.size;
  if (!folder_.IsOpen())
    return true; // Write and Complete report why nothing can be stored
  if (!length_ok || start > total) {
    Drop();
    return false;
  }
  if (start == 0)
    return StartOver(total, validator);
  const bool same_file = validator.empty() || validator_.empty() || validator == validator_;
  if (start != held_ || total != total_ || !same_file || !ResumeHeld()) {
    Drop();
    return false;
  }
  receiving_ = true;
  return true;
}

bool EL_GameFileTarget::StartOver(uint64_t total, const std::string& validator) {
  Drop();
  create_error_.clear();
  total_ = total;
  validator_ = validator;
  // The record goes first: a partial file without one is never trusted, so a kill in between
  // leaves nothing that a later run would misread. A small file gets none: fetching it again
  // costs less than keeping a record of it.
  const Record record{WideToUtf8(url_), entry_.size, total, validator, name_.string()};
  const bool resumable = total >= kResumableBytes;
  record_on_disk_ = resumable;
  partial_on_disk_ = true;
  std::error_code ec;
  if ((resumable && !WriteRecord(folder_, record_name_, record, ec)) ||
      !folder_.CreateNewFile(partial_name_, partial_, ec)) {
    create_error_ = ec;
    Drop();
    total_ = total;
    // The reply itself is fine: the first Write or Complete reports the reason, which fails the
    // job at once instead of asking the server again.
    return true;
  }
  sha_.Finish(); // starts over
  StartBackground();
  receiving_ = true;
  return true;
}

// Opens the partial file of an earlier run (or keeps the one open from the last request) and,
// for a plain file, reads the CRC (and the hash) of what it holds back, so the whole file is
// still verified.
bool EL_GameFileTarget::ResumeHeld() {
  std::error_code ec;
  if (partial_.IsOpen())
    return background_.running() || partial_.Position(ec) == held_;
  if (!folder_.OpenFile(partial_name_, platform::FileAccess::ReadWrite, partial_, ec))
    return false;
  const std::optional<platform::FileFacts> facts = partial_.Facts(ec);
  if (!facts || facts->kind != platform::FileFacts::Kind::File || facts->size != held_)
    return false;
  crc_ = 0;
  sha_.Finish(); // starts over
  if (!packed_) {
    // read() into a buffer, not a mapping: a file shortened meanwhile is a failed resume, never
    // a crash.
    std::vector<char> buffer(kReadBufferBytes);
    uint64_t done = 0;
    while (done < held_) {
      const size_t want = size_t(std::min<uint64_t>(buffer.size(), held_ - done));
      const std::optional<size_t> count = partial_.Read(buffer.data(), want, ec);
      if (!count || *count == 0)
        return false;
      crc_ = Crc32Update(crc_, buffer.data(), *count);
      if (hashing_)
        sha_.Update(buffer.data(), *count);
      done += *count;
    }
  }
  if (partial_.Seek(held_, ec) != held_)
    return false;
  StartBackground();
  return true;
}

bool EL_GameFileTarget::Write(const char* data, size_t size, EL_MessageList* messages) {
  if (!receiving_) {
    AddWriteError(messages, entry_.name,
                  create_error_ ? create_error_
                                : std::make_error_code(std::errc::bad_file_descriptor));
    return false;
  }
  if (size > total_ - held_) {
    // More than the reply announced: not the file we asked for.
    AddDamaged(messages, CheckFailedText());
    Drop();
    return false;
  }
  std::error_code ec;
  bool stored = false;
  if (background_.running()) {
    // The last piece waits for the disk, so that a failed write fails the transfer here.
    stored = background_.Put(data, size) && (size < total_ - held_ || background_.Finish());
    ec = background_.error();
  } else {
    stored = partial_.WriteAll(data, size, ec);
    if (stored && hashing_)
      sha_.Update(data, size);
  }
  if (!stored) {
    // What reached the disk stays with its record: the next run continues from it.
    ClosePartial();
    receiving_ = false;
    AddWriteError(messages, entry_.name, ec);
    return false;
  }
  if (!packed_)
    crc_ = Crc32Update(crc_, data, size);
  held_ += size;
  return true;
}

bool EL_GameFileTarget::Complete(EL_MessageList* messages) {
  if (!receiving_) {
    if (create_error_)
      AddWriteError(messages, entry_.name, create_error_);
    else
      AddDamaged(messages, CheckFailedText());
    Drop();
    return false;
  }
  receiving_ = false;
  if (background_.running() && !background_.Finish()) {
    AddWriteError(messages, entry_.name, background_.error());
    Drop();
    return false;
  }
  const bool placed = packed_ ? CompletePacked(messages) : CompletePlain(messages);
  // In place or refused, the partial file and its record have served.
  Drop();
  return placed;
}

bool EL_GameFileTarget::CompletePlain(EL_MessageList* messages) {
  if (held_ != total_ || held_ != entry_.size || crc_ != entry_.crc) {
    AddDamaged(messages, CheckFailedText());
    return false;
  }
  if (hashing_ && !HashMatches(sha_.Finish(), messages))
    return false;
  return PutInPlace(partial_, partial_name_, messages);
}

// The unpacking step. liblzo2 unpacks only whole buffers: the received payload (our own
// temporary file) is mapped for reading and the new file for writing.
bool EL_GameFileTarget::CompletePacked(EL_MessageList* messages) {
  const std::u16string damaged_payload = Localized(u"ERROR_LZO_DECOMPRESS");
  if (held_ != total_ || held_ < 4) {
    AddDamaged(messages, damaged_payload);
    return false;
  }
  // The partial file was made for writing only; the mapping needs a reading handle.
  platform::NativeFile received;
  platform::MappedView view;
  std::error_code ec;
  if (!folder_.OpenFile(partial_name_, platform::FileAccess::Read, received, ec) ||
      !view.Map(received, 0, size_t(held_), ec)) {
    AddWriteError(messages, entry_.name, ec);
    return false;
  }
  const std::string_view payload(reinterpret_cast<const char*>(view.Data()), view.Size());
  // The stated size above the listed one is damage, and is refused before any memory is taken.
  const std::optional<uint32_t> stated = LzoStatedSize(payload);
  if (!stated || *stated > entry_.size) {
    AddDamaged(messages, damaged_payload);
    return false;
  }
  // The unpacked bytes go straight into the new file through a writable mapping, sized by the
  // stated size (which the listed size bounds): memory does not hold the file.
  const std::string temporary = NewTemporaryName();
  platform::NativeFile file;
  if (!folder_.CreateNewFile(temporary, file, ec)) {
    AddWriteError(messages, entry_.name, ec);
    return false;
  }
  auto fail = [&](std::error_code code) {
    file.Close();
    std::error_code ignored;
    folder_.Remove(temporary, ignored);
    if (code)
      AddWriteError(messages, entry_.name, code);
    return false;
  };
  platform::MappedView out;
  if (*stated > 0 && (!file.Resize(*stated, ec) || !out.MapWritable(file, 0, *stated, ec)))
    return fail(ec);
  unsigned char empty = 0;
  unsigned char* target = *stated > 0 ? out.WritableData() : &empty;
  const std::optional<size_t> produced = UnpackLzoStream(payload, target, *stated);
  view.Unmap();
  if (!produced) {
    fail({});
    AddDamaged(messages, damaged_payload);
    return false;
  }
  if (*produced != entry_.size || Crc32Update(0, target, *produced) != entry_.crc) {
    fail({});
    AddDamaged(messages, CheckFailedText());
    return false;
  }
  if (entry_.sha256 &&
      !HashMatches(Sha256Of({reinterpret_cast<const char*>(target), *produced}), messages)) {
    fail({});
    return false;
  }
  out.Unmap();
  return PutInPlace(file, temporary, messages);
}

// Gives the verified temporary file the old file's permission bits and the listed time, and
// renames it over the target. No flush: a game file damaged by a power loss differs from its list
// and is fetched again by the next check.
bool EL_GameFileTarget::PutInPlace(platform::NativeFile& file, const std::string& temporary,
                                   EL_MessageList* messages) {
  std::error_code ec;
  std::error_code ignored;
  const std::optional<platform::FileFacts> old = folder_.Facts(name_, ignored);
  if (old && old->kind == platform::FileFacts::Kind::File &&
      !file.SetPermissions(old->mode & 0777, ec)) {
    file.Close();
    folder_.Remove(temporary, ignored);
    AddWriteError(messages, entry_.name, ec);
    return false;
  }
  // A time the file system cannot hold is refused and the file keeps its own: it is still the
  // verified file, and the next check confirms it by CRC.
  file.SetWriteTime(ListedTime(entry_), ignored);
  file.Close();
  // rename replaces a link of that name with the file itself; the link's target is not touched.
  if (!folder_.Rename(temporary, name_, ec)) {
    folder_.Remove(temporary, ignored);
    AddWriteError(messages, entry_.name, ec);
    return false;
  }
  if (temporary == partial_name_)
    partial_on_disk_ = false;
  return true;
}

void EL_GameFileTarget::AddDamaged(EL_MessageList* messages, std::u16string_view reason) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError, u"%s: %s", reason, entry_.name);
}

bool EL_GameFileTarget::HashMatches(const std::optional<EL_Sha256Digest>& digest,
                                    EL_MessageList* messages) {
  if (!entry_.sha256 || (digest && *digest == *entry_.sha256))
    return true;
  AddDamaged(messages, HashFailedText());
  return false;
}

void RemoveUnwantedPartials(const platform::Folder& folder, const std::set<std::string>& keep) {
  std::error_code ec;
  const std::optional<std::vector<std::string>> names = folder.Names(ec);
  if (!names)
    return;
  const std::set<std::string> present(names->begin(), names->end());
  for (const std::string& name : *names) {
    const bool temporary = IsTemporaryName(name);
    if (!temporary && !IsRecordName(name))
      continue;
    // A random temporary name has no record and goes like a partial file nobody wants.
    if (PartialWanted(folder, *NameNumber(name), present, keep))
      continue;
    const std::optional<platform::FileFacts> facts = folder.Facts(name, ec);
    if (facts && facts->kind != platform::FileFacts::Kind::Folder)
      folder.Remove(name, ec);
  }
}
