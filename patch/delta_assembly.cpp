#include "patch/delta_assembly.h"

#include "base/crc32.h"
#include "base/replace_file.h"
#include "base/sha256.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <new>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// The check reads the new file once, front to back, in pieces of this size.
constexpr size_t kCheckPieceBytes = 1 << 20;

struct HashStateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

} // namespace

EL_DeltaAssembly::EL_DeltaAssembly(const platform::Folder& folder, fs::path name,
                                   const EL_CrcEntry& entry)
    : folder_(folder), name_(std::move(name)), entry_(entry) {}

EL_DeltaAssembly::~EL_DeltaAssembly() {
  file_.Close();
  if (!temporary_.empty() && !placed_) {
    std::error_code ignored;
    folder_.Remove(temporary_, ignored);
  }
}

bool EL_DeltaAssembly::Create(std::error_code& ec) {
  temporary_ = NewTemporaryName();
  if (!folder_.CreateNewFile(temporary_, file_, ec)) {
    temporary_.clear();
    return false;
  }
  return file_.Resize(entry_.size, ec);
}

bool EL_DeltaAssembly::Copy(const platform::NativeFile& source, uint64_t source_offset,
                            uint64_t offset, uint64_t length, std::error_code& ec) {
  if (offset > entry_.size || length > entry_.size - offset) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  const std::optional<uint64_t> copied =
      platform::CopyFileRange(source, source_offset, file_, offset, length, ec);
  if (copied && *copied != length)
    ec = std::make_error_code(std::errc::invalid_argument); // the source is shorter than planned
  return copied && *copied == length;
}

bool EL_DeltaAssembly::Write(uint64_t offset, const char* data, size_t size, std::error_code& ec) {
  if (offset > entry_.size || size > entry_.size - offset) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return file_.WriteAllAt(data, size, offset, ec);
}

std::optional<EL_DeltaAssembly::Verdict>
EL_DeltaAssembly::Check(std::span<const EL_ChunkRecord> chunks,
                        const std::function<bool()>& keep_running, std::error_code& ec) {
  const std::optional<uint64_t> size = file_.Size(ec);
  if (!size)
    return std::nullopt;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCheckPieceBytes]);
  std::unique_ptr<XXH3_state_t, HashStateDeleter> chunk_hash(XXH3_createState());
  if (!buffer || !chunk_hash) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return std::nullopt;
  }
  Verdict verdict;
  uint32_t crc = 0;
  EL_Sha256 sha;
  size_t chunk = 0;
  uint64_t chunk_left = chunks.empty() ? 0 : chunks[0].length;
  XXH3_64bits_reset(chunk_hash.get());
  // A chunk is judged once its last byte has been hashed; the pieces read need not line up with
  // chunks.
  auto hash_into_chunks = [&](const char* data, size_t count) {
    while (count > 0 && chunk < chunks.size()) {
      const size_t take = size_t(std::min<uint64_t>(count, chunk_left));
      XXH3_64bits_update(chunk_hash.get(), data, take);
      data += take;
      count -= take;
      chunk_left -= take;
      if (chunk_left == 0) {
        if (XXH3_64bits_digest(chunk_hash.get()) != chunks[chunk].hash)
          verdict.bad_chunks.push_back(chunk);
        XXH3_64bits_reset(chunk_hash.get());
        if (++chunk < chunks.size())
          chunk_left = chunks[chunk].length;
      }
    }
  };
  for (uint64_t at = 0; at < *size;) {
    if (keep_running && !keep_running()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return std::nullopt;
    }
    const size_t want = size_t(std::min<uint64_t>(kCheckPieceBytes, *size - at));
    const std::optional<size_t> got = file_.ReadAt(buffer.get(), want, at, ec);
    if (!got)
      return std::nullopt;
    if (*got == 0)
      break; // shortened meanwhile: the size check below fails
    crc = Crc32Update(crc, buffer.get(), *got);
    sha.Update(buffer.get(), *got);
    hash_into_chunks(buffer.get(), *got);
    at += *got;
  }
  // Chunks the file's bytes did not reach (records that promise more than the file holds).
  for (; chunk < chunks.size(); ++chunk)
    verdict.bad_chunks.push_back(chunk);
  const EL_Sha256Digest digest = sha.Finish();
  verdict.whole =
      *size == entry_.size && crc == entry_.crc && (!entry_.sha256 || digest == *entry_.sha256);
  ec.clear();
  return verdict;
}

std::optional<platform::FileFacts> EL_DeltaAssembly::PutInPlace(std::error_code& ec) {
  std::error_code ignored;
  const std::optional<platform::FileFacts> old = folder_.Facts(name_, ignored);
  if (!file_.Sync(ec) || (old && old->kind == platform::FileFacts::Kind::File &&
                          !file_.SetPermissions(old->mode & 0777, ec)))
    return std::nullopt;
  // A time the file system cannot hold is refused and the file keeps its own: it is still the
  // verified file, and the next check confirms it by CRC.
  file_.SetWriteTime(ListedTime(entry_), ignored);
  file_.Close();
  // rename replaces a link of that name with the file itself; the link's target is not touched.
  if (!folder_.Rename(temporary_, name_, ec))
    return std::nullopt;
  placed_ = true;
  return folder_.Facts(name_, ec);
}
