/*
 * Signs publisher documents with the secret key of a key file. Both entry points load the key,
 * read the document to bind, build a statement from the options plus the document's SHA-256, and
 * write it signed beside the document. For a file set, the crclist is parsed strictly and each
 * listed file is read back and checked against its listed size and CRC-32. The chunk indexes found
 * for those files are then validated and described. The manifest is written first; chunks/list
 * follows only when at least one index exists. Any failure stops at once with a message on errors,
 * and the key is wiped when its holder goes out of scope.
 */
#include "tools/publish_sign.h"

#include "base/file_crc.h"
#include "base/text.h"
#include "delta/chunk_index.h"
#include "patch/crc_list.h"
#include "tools/publish_file_io.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The secret key, wiped when it goes.
class SecretKey {
public:
  // Runs on every exit path, including a Load that failed partway, so whatever Load put into
  // bytes_ is wiped too.
  ~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
  std::span<const uint8_t> Bytes() const { return bytes_; }

  // The file is refused before it is read if group or others hold any permission bit: mode 640
  // fails, 600 passes. The hex text is wiped as soon as decoding ends, whether or not it
  // succeeded.
  bool Load(const fs::path& key_file, std::ostream& errors) {
    std::error_code ec;
    const fs::perms perms = fs::status(key_file, ec).permissions();
    if (ec) {
      errors << "cannot read the key file \"" << key_file.string() << "\": " << ec.message()
             << "\n";
      return false;
    }
    if ((perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
      errors << "the key file \"" << key_file.string()
             << "\" may be read by other users; make it private first (chmod 600)\n";
      return false;
    }
    std::string text;
    if (!ReadWholeFile(key_file, text, errors))
      return false;
    // Trailing line ends left by an editor, such as "\r\n", would otherwise make the hex text fail
    // to decode.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    const bool read = HexToBytes(text, bytes_);
    sodium_memzero(text.data(), text.size());
    if (!read)
      errors << "\"" << key_file.string()
             << "\" is not a key file of ostrel-publish keygen (128 hex digits)\n";
    return read;
  }

private:
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> bytes_{};
};

// Fills the fields every statement kind shares. The document is bound only through its SHA-256;
// the files and indexes lists stay empty until the caller fills them.
EL_SignedStatement StatementOf(const SignOptions& options, EL_StatementKind kind,
                               std::string_view document) {
  EL_SignedStatement statement;
  statement.kind = kind;
  statement.product = options.product;
  statement.serial = options.serial;
  statement.expires = options.expires;
  statement.document_sha256 = Sha256Of(document);
  statement.next_key = options.next_key;
  return statement;
}

bool WriteStatement(const SecretKey& key, const EL_SignedStatement& statement, const fs::path& out,
                    std::ostream& errors) {
  // An empty result is reported as a multi-line product name, the only cause this message names.
  const std::optional<std::string> text = WriteSignedStatement(statement, key.Bytes());
  if (!text) {
    errors << "cannot sign: the product name must be one line\n";
    return false;
  }
  return WriteWholeFile(out, *text, errors);
}

// Size, CRC-32 and SHA-256 of a published copy, in one read.
bool DescribeFile(const fs::path& path, EL_ManifestFile& file, std::ostream& errors) {
  ostrel::platform::NativeFile in;
  std::error_code ec;
  if (!in.Open(path, ostrel::platform::FileAccess::Read, ec) ||
      !ComputeFileCrc32AndSha256(&file.crc, &file.sha256, &file.size, in)) {
    errors << "cannot read the published file \"" << path.string() << "\"\n";
    return false;
  }
  return true;
}

// The chunk indexes that crclist wrote for the set's files, each checked as a launcher will read
// it and against the file it is named after.
bool DescribeChunkIndexes(const fs::path& set_dir, const std::vector<EL_ManifestFile>& files,
                          std::vector<EL_SignedChunkIndex>& indexes, std::ostream& errors) {
  for (const EL_ManifestFile& file : files) {
    // Indexes are named by the hex SHA-256 of the content they index. Two listed names with the
    // same content share one index, and the duplicate test keeps it once.
    const fs::path path = set_dir / "chunks" / Sha256Hex(file.sha256);
    std::error_code ec;
    const bool duplicate =
        std::any_of(indexes.begin(), indexes.end(), [&](const EL_SignedChunkIndex& index) {
          return index.file_sha256 == file.sha256;
        });
    // A listed file with no index file is skipped, not refused; only an index that exists must be
    // valid.
    if (duplicate || !fs::is_regular_file(path, ec))
      continue;
    std::string bytes;
    if (!ReadWholeFile(path, bytes, errors))
      return false;
    EL_ChunkIndex index;
    const EL_ChunkIndexError error =
        ReadChunkIndex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, index);
    // A header size that differs from the file's listed size means the index belongs to other
    // content, even when it parses cleanly.
    if (error != EL_ChunkIndexError::None || index.header.file_size != file.size) {
      errors << "\"" << path.string() << "\" is not the chunk index of \"" << file.name << "\" ("
             << (error != EL_ChunkIndexError::None ? ChunkIndexErrorText(error)
                                                   : "it describes a file of another size")
             << "); publish the set again\n";
      return false;
    }
    // The head is the first ChunkIndexHeadSize bytes. Its size and SHA-256 are signed beside the
    // whole index's size and SHA-256 and the SHA-256 of the indexed file.
    const std::string_view head =
        std::string_view(bytes).substr(0, ChunkIndexHeadSize(index.header));
    indexes.push_back({Sha256Of(bytes), bytes.size(), file.sha256, head.size(), Sha256Of(head)});
  }
  // One order whatever the order of the list: by the content they index.
  std::sort(indexes.begin(), indexes.end(),
            [](const auto& a, const auto& b) { return a.file_sha256 < b.file_sha256; });
  return true;
}

} // namespace

bool SignConfig(const fs::path& key_file, const fs::path& config, const SignOptions& options,
                std::ostream& errors) {
  SecretKey key;
  std::string document;
  // Short-circuits, so the config is not read when the key cannot be loaded.
  if (!key.Load(key_file, errors) || !ReadWholeFile(config, document, errors))
    return false;
  return WriteStatement(key, StatementOf(options, EL_StatementKind::Config, document),
                        fs::path(config.native() + ".sig"), errors);
}

bool SignFileSet(const fs::path& key_file, const fs::path& set_dir, const SignOptions& options,
                 uint64_t& files, uint64_t& indexes, std::ostream& errors) {
  SecretKey key;
  std::string list;
  if (!key.Load(key_file, errors) || !ReadWholeFile(set_dir / "crclist", list, errors))
    return false;
  EL_CrcTable table;
  std::vector<size_t> unreadable;
  EL_CrcListReading reading;
  // Unreadable lines are collected rather than dropped, so a list a launcher would read
  // differently is refused, naming the first such line.
  reading.unreadable_lines = &unreadable;
  ParseCrcList(list, table, reading);
  if (!unreadable.empty()) {
    errors << "line " << unreadable.front() << " of \"" << (set_dir / "crclist").string()
           << "\" cannot be read; a launcher would skip it\n";
    return false;
  }
  // The manifest binds the exact crclist text as read, before any file is examined.
  EL_SignedStatement statement = StatementOf(options, EL_StatementKind::Files, list);
  for (const EL_CrcEntry& entry : table.Entries()) {
    EL_ManifestFile file;
    file.name = WideToUtf8(entry.name);
    // Entry names are converted to UTF-8 and resolved inside set_dir; each file is read once for
    // size, CRC-32 and SHA-256.
    if (!DescribeFile(set_dir / fs::path(file.name), file, errors))
      return false;
    // Size and CRC-32 must both equal the list's, so a copy changed after crclist was written is
    // refused.
    if (file.size != entry.size || file.crc != entry.crc) {
      errors << "\"" << (set_dir / file.name).string()
             << "\" is not the file the crclist lists (size or CRC-32 differs); publish the set "
                "again\n";
      return false;
    }
    statement.files.push_back(std::move(file));
  }
  // The chunks statement binds the same crclist text as the manifest.
  EL_SignedStatement chunks = StatementOf(options, EL_StatementKind::Chunks, list);
  if (!DescribeChunkIndexes(set_dir, statement.files, chunks.indexes, errors))
    return false;
  // The counts are set before anything is written, so they hold values even when a write then
  // fails.
  files = statement.files.size();
  indexes = chunks.indexes.size();
  if (!WriteStatement(key, statement, set_dir / "manifest", errors))
    return false;
  // With no indexes no chunks/list is written, and success rests on the manifest alone.
  return indexes == 0 || WriteStatement(key, chunks, set_dir / "chunks" / "list", errors);
}
