/*
 * Reads, checks and writes the signed statement format. A LineReader walks the text strictly in
 * the header's field order, and ParseBody fills a statement from everything before the signature
 * line. ReadSignedStatement then verifies the Ed25519 signature over exactly those bytes with
 * libsodium, but only for a key in the trusted list. WriteSignedStatement emits the fields in the
 * same order, so its output reads back. The chunk-index helpers look a file's content digest up in
 * a chunks statement.
 */
#include "config/signed_statement.h"

#include "base/text.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::string_view kFirstLine = "ostrel-signed 1";
constexpr size_t kSignatureBytes = 64;

// The function-local static runs sodium_init once, on the first call from any thread; later calls
// reuse its result.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Reads the statement line by line; every field is "<name> <value>" on a line of its own.
class LineReader {
public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return text_.empty(); }
  // Where the next line starts, as an offset into the original text.
  size_t Offset(std::string_view original) const { return text_.data() - original.data(); }

  // The next line without its LF; false at the end or for a line without LF, or one with a CR.
  bool Next(std::string_view& line) {
    // A last line without LF returns false, so a statement must end in a line end. A line holding
    // a CR is still consumed, and Field puts it back.
    const size_t end = text_.find('\n');
    if (end == std::string_view::npos)
      return false;
    line = text_.substr(0, end);
    text_.remove_prefix(end + 1);
    return line.find('\r') == std::string_view::npos;
  }

  // The value of the next line when it is the field name; the line is taken only then.
  bool Field(std::string_view name, std::string_view& value) {
    // Restoring the text on a mismatch lets the caller probe an optional field (next-key), or the
    // end of a repeated one (file, index), without losing the line. A line of just the name, or
    // the name followed by anything but a blank, is no match; "kind " gives an empty value.
    std::string_view rest = text_;
    std::string_view line;
    if (!Next(line) || line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ') {
      text_ = rest;
      return false;
    }
    value = line.substr(name.size() + 1);
    return true;
  }

private:
  std::string_view text_;
};

template <typename T> bool ParseDecimal(std::string_view text, T& value) {
  // Leading zeros are refused except for "0" itself, so each number has one spelling. from_chars
  // fails on overflow and on a sign for the unsigned types used here, and the end check refuses
  // trailing text such as "12a".
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseFileLine(std::string_view value, EL_ManifestFile& file) {
  // <sha256> <size> <crc32> <name>: the name is the rest of the line and may hold blanks.
  const size_t a = value.find(' ');
  // Only the first three blanks split the line, so the name keeps any further blanks: "<sha> 10
  // 0000abcd my file.txt" gives size 10 and name "my file.txt". A missing blank leaves c at npos.
  const size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
  const size_t c = b == std::string_view::npos ? b : value.find(' ', b + 1);
  if (c == std::string_view::npos)
    return false;
  std::array<uint8_t, 4> crc{};
  if (!HexToBytes(value.substr(0, a), file.sha256) ||
      !ParseDecimal(value.substr(a + 1, b - a - 1), file.size) ||
      !HexToBytes(value.substr(b + 1, c - b - 1), crc))
    return false;
  // The four CRC bytes are joined most significant first, so "0000abcd" becomes 0x0000abcd,
  // matching what the writer prints with %08x.
  file.crc = uint32_t(crc[0]) << 24 | uint32_t(crc[1]) << 16 | uint32_t(crc[2]) << 8 | crc[3];
  file.name = std::string(value.substr(c + 1));
  return !file.name.empty();
}

bool ParseIndexLine(std::string_view value, EL_SignedChunkIndex& index) {
  // <index sha256> <size> <file sha256> <head size> <head sha256>, nothing more.
  std::vector<std::string_view> fields;
  // The split stops once a sixth field is taken, so a line with extra fields yields six and is
  // refused. Double blanks yield empty fields, which the hex and decimal checks refuse.
  for (size_t start = 0;;) {
    const size_t end = value.find(' ', start);
    fields.push_back(value.substr(start, end - start));
    if (end == std::string_view::npos || fields.size() > 5)
      break;
    start = end + 1;
  }
  return fields.size() == 5 && HexToBytes(fields[0], index.sha256) &&
         ParseDecimal(fields[1], index.size) && HexToBytes(fields[2], index.file_sha256) &&
         ParseDecimal(fields[3], index.head_size) && HexToBytes(fields[4], index.head_sha256) &&
         index.head_size <= index.size;
}

// Everything but the signature line; detail says what is wrong when it fails.
bool ParseBody(LineReader& lines, EL_SignedStatement& out, std::string& detail) {
  std::string_view line, value;
  // Each field is probed in its fixed place. A line out of order fails its own probe here, or is
  // left unread, so that ReadSignedStatement finds no signature line after the body.
  if (!lines.Next(line) || line != kFirstLine)
    return (detail = "the first line is not \"ostrel-signed 1\""), false;
  if (!lines.Field("kind", value) || (value != "config" && value != "files" && value != "chunks"))
    return (detail = "no kind line (config, files or chunks)"), false;
  out.kind = value == "config"  ? EL_StatementKind::Config
             : value == "files" ? EL_StatementKind::Files
                                : EL_StatementKind::Chunks;
  if (!lines.Field("product", value) || value.empty())
    return (detail = "no product line"), false;
  out.product = std::string(value);
  if (!lines.Field("serial", value) || !ParseDecimal(value, out.serial))
    return (detail = "no serial line"), false;
  std::optional<int64_t> expires;
  if (!lines.Field("expires", value) || !(expires = ParseUtcTime(value)))
    return (detail = "no expires line (YYYY-MM-DDTHH:MM:SSZ)"), false;
  out.expires = *expires;
  if (!lines.Field("sha256", value) || !HexToBytes(value, out.document_sha256))
    return (detail = "no sha256 line"), false;
  if (lines.Field("next-key", value)) {
    out.next_key.emplace();
    if (!HexToBytes(value, *out.next_key))
      return (detail = "a next-key line that is not a key"), false;
  }
  // A file line is read in a statement of any kind, but the kind check makes one in a config or
  // chunks statement malformed, rather than leaving it for the signature probe.
  while (lines.Field("file", value)) {
    EL_ManifestFile file;
    if (out.kind != EL_StatementKind::Files || !ParseFileLine(value, file))
      return (detail = "a file line that cannot be read"), false;
    out.files.push_back(std::move(file));
  }
  while (lines.Field("index", value)) {
    EL_SignedChunkIndex index;
    if (out.kind != EL_StatementKind::Chunks || !ParseIndexLine(value, index))
      return (detail = "an index line that cannot be read"), false;
    out.indexes.push_back(index);
  }
  return true;
}

const char* KindLine(EL_StatementKind kind) {
  switch (kind) {
  case EL_StatementKind::Config:
    return "kind config\n";
  case EL_StatementKind::Files:
    return "kind files\n";
  case EL_StatementKind::Chunks:
    return "kind chunks\n";
  }
  return "";
}

} // namespace

EL_StatementCheck ReadSignedStatement(std::string_view text, std::span<const EL_PublicKey> keys,
                                      EL_SignedStatement& out, std::string* detail) {
  std::string reason;
  EL_SignedStatement statement;
  LineReader lines(text);
  std::string_view value;
  // When ParseBody fails it has already set reason, so the empty branch falls through to
  // Malformed. Otherwise the offset is taken before the signature line is read, so signed_length
  // covers every byte before that line, and AtEnd refuses anything after it.
  if (!ParseBody(lines, statement, reason)) {
  } else if (const size_t signed_length = lines.Offset(text);
             !lines.Field("signature", value) || !lines.AtEnd()) {
    reason = "no signature line at the end";
  } else {
    std::array<uint8_t, kSignatureBytes> signature{};
    // The value is 64 hex digits of key, one blank and 128 hex digits of signature, 193 characters
    // in all.
    if (value.size() != 64 + 1 + 2 * kSignatureBytes || value[64] != ' ' ||
        !HexToBytes(value.substr(0, 64), statement.signing_key) ||
        !HexToBytes(value.substr(65), signature)) {
      reason = "a signature line that cannot be read";
    } else {
      // The key must be trusted before any verification. UnknownKey and BadSignature return
      // without setting detail, and out is untouched on every result but Valid.
      bool known = false;
      for (const EL_PublicKey& key : keys)
        known = known || key == statement.signing_key;
      if (!known)
        return EL_StatementCheck::UnknownKey;
      if (!SodiumReady() ||
          crypto_sign_verify_detached(signature.data(),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      signed_length, statement.signing_key.data()) != 0)
        return EL_StatementCheck::BadSignature;
      out = std::move(statement);
      return EL_StatementCheck::Valid;
    }
  }
  if (detail)
    *detail = reason;
  return EL_StatementCheck::Malformed;
}

std::optional<std::string> WriteSignedStatement(const EL_SignedStatement& statement,
                                                std::span<const uint8_t> secret_key) {
  auto one_line = [](std::string_view text) {
    return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos;
  };
  // statement.signing_key is not consulted; one_line refuses an empty product or one holding CR or
  // LF.
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES || !SodiumReady() ||
      !one_line(statement.product))
    return std::nullopt;
  std::string text = std::string(kFirstLine) + "\n";
  text += KindLine(statement.kind);
  text += "product " + statement.product + "\n";
  text += "serial " + std::to_string(statement.serial) + "\n";
  text += "expires " + FormatUtcTime(statement.expires) + "\n";
  text += "sha256 " + Sha256Hex(statement.document_sha256) + "\n";
  if (statement.next_key)
    text += "next-key " + PublicKeyHex(*statement.next_key) + "\n";
  for (const EL_ManifestFile& file : statement.files) {
    if (statement.kind != EL_StatementKind::Files || !one_line(file.name))
      return std::nullopt;
    // %08x pads to eight lowercase digits, so crc 0xabcd is written as "0000abcd".
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", file.crc);
    text += "file " + Sha256Hex(file.sha256) + " " + std::to_string(file.size) + " " + crc + " " +
            file.name + "\n";
  }
  // The kind checks sit inside the loops, so a statement of another kind with an empty list still
  // writes, while one with entries gives nullopt. A head_size above size is refused, as the reader
  // does.
  for (const EL_SignedChunkIndex& index : statement.indexes) {
    if (statement.kind != EL_StatementKind::Chunks)
      return std::nullopt;
    if (index.head_size > index.size)
      return std::nullopt;
    text += "index " + Sha256Hex(index.sha256) + " " + std::to_string(index.size) + " " +
            Sha256Hex(index.file_sha256) + " " + std::to_string(index.head_size) + " " +
            Sha256Hex(index.head_sha256) + "\n";
  }
  std::array<uint8_t, kSignatureBytes> signature{};
  // The signature covers the text built so far, exactly the bytes the reader's signed_length
  // spans.
  if (crypto_sign_detached(signature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           secret_key.data()) != 0)
    return std::nullopt;
  // libsodium's secret key carries the public key in its second half.
  text += "signature " + BytesToHex(secret_key.subspan(32)) + " " + BytesToHex(signature) + "\n";
  return text;
}

const EL_SignedChunkIndex* FindSignedChunkIndex(const EL_SignedStatement& statement,
                                                const EL_Sha256Digest& file_sha256) {
  if (statement.kind != EL_StatementKind::Chunks)
    return nullptr;
  // When several entries list the same file digest, the first one is returned.
  for (const EL_SignedChunkIndex& signed_index : statement.indexes)
    if (signed_index.file_sha256 == file_sha256)
      return &signed_index;
  return nullptr;
}

bool IsSignedChunkIndex(const EL_SignedStatement& statement, const EL_Sha256Digest& file_sha256,
                        std::string_view index) {
  const EL_SignedChunkIndex* signed_index = FindSignedChunkIndex(statement, file_sha256);
  // The size is compared first, so a wrong-sized index is refused without hashing it.
  return signed_index && signed_index->size == index.size() &&
         signed_index->sha256 == Sha256Of(index);
}

bool IsSignedChunkIndexHead(const EL_SignedStatement& statement, const EL_Sha256Digest& file_sha256,
                            std::string_view head) {
  const EL_SignedChunkIndex* signed_index = FindSignedChunkIndex(statement, file_sha256);
  return signed_index && signed_index->head_size == head.size() &&
         signed_index->head_sha256 == Sha256Of(head);
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ, every digit in its place.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // The shape check fixes every separator and digit position, so signs, blanks and short fields
  // are refused before any number is read.
  if (text.size() != kShape.size())
    return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i])
      return std::nullopt;
  }
  auto number = [&](size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  using namespace std::chrono;
  const year_month_day date{year(number(0, 4)), month(unsigned(number(5, 2))),
                            day(unsigned(number(8, 2)))};
  const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
  // date.ok rejects days such as February 30, and seconds above 59 are refused. Example:
  // "1970-01-02T00:00:01Z" gives 86400 + 1 = 86401.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59)
    return std::nullopt;
  return sys_days(date).time_since_epoch() / std::chrono::seconds(1) + hours * 3600 + minutes * 60 +
         seconds;
}

std::string FormatUtcTime(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // Flooring to days keeps the time of day within 0..86399 for negative inputs too: -1 gives
  // 1969-12-31 with 86399 seconds, printed as 23:59:59.
  const sys_days days = floor<std::chrono::days>(time);
  const year_month_day date{days};
  const int64_t of_day = (time - days).count();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(of_day / 3600),
                int(of_day / 60 % 60), int(of_day % 60));
  return text;
}

std::optional<EL_PublicKey> ParsePublicKey(std::string_view hex) {
  EL_PublicKey key{};
  if (!HexToBytes(hex, key))
    return std::nullopt;
  return key;
}

std::string PublicKeyHex(const EL_PublicKey& key) {
  return BytesToHex(key);
}
