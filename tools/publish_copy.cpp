/*
 * Copies one source file to a new target in a single pass of 1 MiB reads. Every piece written is
 * fed to the CRC-32 and, for a file at or above the threshold, also to the SHA-256, the chunk
 * index builder and the entropy sampler. The file's size and write time are taken before the first
 * read and again after the last one. Any difference between the two, or a read total unlike the
 * first size, refuses the copy. A file written within the time-step bound of the start is also
 * read a second time and its CRC compared, because its write time alone cannot show a change.
 */
#include "tools/publish_copy.h"

#include "base/crc32.h"
#include "base/file_crc.h"
#include "delta/chunk_index_builder.h"
#include "tools/publish_entropy.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// Loaded once per copy, after the last read; atomic so it can be set and read from different
// threads without a race.
std::atomic<PublishReadHook> g_read_hook{nullptr};

// File systems keep write times in steps as coarse as a clock tick (2 s on FAT): a write that
// lands in the same step as the one before it leaves the time as it was. A file written this
// recently is therefore read a second time and compared; an older one cannot hide a change.
constexpr platform::FileTime kTimeStepBound = 2 * 10'000'000;

// The time in FileTime's units, 100 ns ticks counted from 1601, so it can be compared with a write
// time: nanoseconds since 1970 divided by 100, plus the ticks from 1601 to 1970.
platform::FileTime Now() {
  constexpr uint64_t kFrom1601To1970 = 116444736000000000ull;
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return kFrom1601To1970 +
         uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100);
}

// Writes one error line, adding the code's message only when it holds an error, and returns false
// so callers can return its result directly.
bool Fail(std::ostream& errors, const fs::path& path, const std::string& what,
          const std::error_code& ec = {}) {
  errors << "error: " << path.string() << ": " << what << (ec ? ": " + ec.message() : "") << "\n";
  return false;
}

bool Changed(std::ostream& errors, const fs::path& source) {
  return Fail(errors, source, "changed while it was read; publish again once nothing writes to it");
}

} // namespace

void SetPublishReadHookForTesting(PublishReadHook hook) {
  g_read_hook = hook;
}

bool CopyAndDescribe(const fs::path& source, const fs::path& target, uint64_t chunk_threshold,
                     PublishedCopy& out, std::ostream& errors) {
  // Taken before any read, so a file whose write time falls after this moment also counts as
  // recent below.
  const platform::FileTime started = Now();
  std::error_code ec;
  platform::NativeFile in;
  std::optional<platform::FileFacts> before;
  if (!in.Open(source, platform::FileAccess::Read, ec) || !(before = in.Facts(ec)))
    return Fail(errors, source, "cannot read", ec);
  if (!before->write_time)
    return Fail(errors, source, "its write time cannot be kept (before 1601 or far ahead)");
  // A list line stores the size as 32 bits, so 2^32 bytes or more is refused before the target is
  // created.
  if (before->size >= (uint64_t(1) << 32))
    return Fail(errors, source, "4 GiB or more, a CRC list cannot carry it");

  platform::NativeFile copy;
  if (!copy.Create(target, ec))
    return Fail(errors, target, "cannot create", ec);
  // At the threshold itself the file is indexed: with a threshold of 1048576, a file of 1048576
  // bytes gets a digest, index and entropy judgement, while one byte less gets only the CRC.
  const bool indexed = before->size >= chunk_threshold;
  EL_Sha256 sha256;
  std::unique_ptr<EL_ChunkIndexBuilder> index;
  EntropySampler entropy(indexed ? before->size : 0);
  if (indexed)
    index = std::make_unique<EL_ChunkIndexBuilder>();
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t size = 0;
  uint32_t crc = 0;
  for (;;) {
    const std::optional<size_t> got = in.Read(buffer.data(), buffer.size(), ec);
    if (!got)
      return Fail(errors, source, "cannot read", ec);
    if (*got == 0)
      break;
    size += *got;
    // A file that grows as it is read must not be read for ever.
    if (size > before->size)
      return Changed(errors, source);
    const std::span<const uint8_t> piece(buffer.data(), *got);
    if (!copy.WriteAll(piece.data(), piece.size(), ec))
      return Fail(errors, target, "cannot write", ec);
    crc = Crc32Update(crc, piece.data(), piece.size());
    if (indexed) {
      sha256.Update(piece.data(), piece.size());
      index->Update(piece);
      entropy.Update(piece);
    }
  }
  if (const PublishReadHook hook = g_read_hook)
    hook(source);

  // A file that shrank ends the loop early with fewer bytes than the first size; that case is
  // caught here along with a changed size or write time.
  const std::optional<platform::FileFacts> after = in.Facts(ec);
  if (!after || after->size != before->size || after->write_time != before->write_time ||
      size != before->size)
    return Changed(errors, source);
  uint32_t again = 0;
  // Example: a write time of 12.0 s with the start at 13.5 s gives 12.0 + 2.0 >= 13.5, so the file
  // is read again; a write time of 10.0 s skips the second pass.
  if (*before->write_time + kTimeStepBound >= started &&
      (!ComputeFileCrc32(&again, in, size) || again != crc))
    return Changed(errors, source);

  // Set after the last write to the copy, since any later write would move its write time again.
  if (!copy.SetPermissions(before->mode, ec) || !copy.SetWriteTime(*before->write_time, ec))
    return Fail(errors, target, "cannot set the permissions and write time", ec);
  out.size = size;
  out.crc = crc;
  out.time = *before->write_time;
  if (indexed) {
    out.sha256 = sha256.Finish();
    out.chunk_index = index->Finish();
    out.looks_random = entropy.LooksRandom();
    if (!out.chunk_index)
      return Fail(errors, source, "too many chunks for a chunk index");
  }
  return true;
}
