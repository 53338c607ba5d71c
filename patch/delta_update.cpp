#include "patch/delta_update.h"

#include "base/crc32.h"
#include "base/locale_strings.h"
#include "base/text.h"
#include "delta/delta_planner.h"
#include "patch/delta_assembly.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
namespace platform = ostrel::platform;

namespace {

// Other installed files searched for moved data, at most; each costs its local index in memory.
constexpr size_t kMaxOtherSources = 16;
// A head is a few KiB per GiB of file; a signed one larger than this is not read into memory.
constexpr uint64_t kMaxHeadBytes = uint64_t(64) << 20;

std::u16string Reason(std::u16string_view key, std::u16string_view english) {
  return LocalizedOr(key, english);
}

std::u16string IndexDamaged(std::string_view detail) {
  return FormatArgs(Reason(u"DELTA_INDEX_DAMAGED", u"its chunk index is damaged (%s)"),
                    EL_FormatArgs{EL_FormatArg(Utf8ToWide(detail))});
}

std::u16string NotPutTogether(const std::error_code& ec) {
  return FormatArgs(
      Reason(u"DELTA_LOCAL_FAILED", u"its new copy could not be put together on disk (%s)"),
      EL_FormatArgs{EL_FormatArg(Utf8ToWide(ec.message()))});
}

// The messages a failed fetch left, as one line.
std::u16string FetchFailure(EL_MessageList& messages) {
  return TrimTrailingSpace(messages.GetText(), kNoLimit);
}

} // namespace

// Hands arriving bytes to a function and counts them for the observer.
class EL_DeltaUpdate::BytesSink : public EL_RangeSink {
public:
  using Put = std::function<bool(uint64_t offset, const char* data, size_t size)>;
  BytesSink(EL_DeltaObserver& observer, Put put) : observer_(observer), put_(std::move(put)) {}

  bool OnRangeBytes(uint64_t offset, const char* data, size_t size) override {
    observer_.OnArrived(size);
    if (put_(offset, data, size))
      return true;
    refused_ = true;
    return false;
  }
  bool KeepRunning() override { return observer_.KeepRunning(); }
  bool refused() const { return refused_; }

private:
  EL_DeltaObserver& observer_;
  Put put_;
  bool refused_ = false;
};

namespace {

// Reads a source's bytes for the planner, counting them; false (which ends the planning) once a
// read fails or the update is to stop.
EL_SourceReader ReaderOf(const platform::NativeFile& file, EL_DeltaObserver& observer,
                         uint64_t& count) {
  return [&file, &observer, &count](uint64_t offset, std::span<uint8_t> out) {
    std::error_code ec;
    count += out.size();
    return observer.KeepRunning() && file.ReadAt(out.data(), out.size(), offset, ec) == out.size();
  };
}

std::optional<EL_ChunkIndex> ParseIndex(std::string_view bytes) {
  EL_ChunkIndex index;
  if (ReadChunkIndex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, index) !=
      EL_ChunkIndexError::None)
    return std::nullopt;
  return index;
}

bool SameCopy(const platform::FileFacts& a, const platform::FileFacts& b) {
  return a.kind == b.kind && a.size == b.size && a.write_time == b.write_time &&
         a.identity == b.identity;
}

} // namespace

struct EL_DeltaUpdate::Work {
  explicit Work(const EL_DeltaTarget& of) : target(of) {}

  const EL_DeltaTarget& target;
  platform::Folder folder; // the file's, our own handle
  fs::path name;
  platform::FileFacts old_facts;
  // Every source's open file and local index; the old copy first. Deques would do too: these are
  // filled before the planner takes pointers into them and never grow afterwards.
  std::vector<std::unique_ptr<platform::NativeFile>> files;
  std::vector<std::unique_ptr<EL_ChunkIndex>> indexes;
  std::string head;
  EL_ChunkIndexHeader header;
  std::unique_ptr<EL_DeltaPlanner> planner;
  EL_DeltaPlan plan;
  std::optional<EL_DeltaAssembly> assembly;
  std::string index_validator;
  std::string file_validator;
};

EL_DeltaUpdate::EL_DeltaUpdate(EL_GameFolders& folders, EL_LocalIndexStore& store,
                               fs::path game_below_root, size_t connections,
                               EL_DeltaObserver& observer)
    : folders_(folders), store_(store), game_below_root_(std::move(game_below_root)),
      connections_(std::max<size_t>(connections, 1)), observer_(observer) {}

EL_DeltaUpdate::~EL_DeltaUpdate() = default;

EL_DeltaOutcome EL_DeltaUpdate::FallBack(std::u16string reason) {
  if (stopped_ || !observer_.KeepRunning()) {
    stopped_ = true;
    return EL_DeltaOutcome::Stopped;
  }
  reason_ = std::move(reason);
  return EL_DeltaOutcome::FallBack;
}

EL_DeltaOutcome EL_DeltaUpdate::Run(const EL_DeltaTarget& target,
                                    std::span<const EL_DeltaOtherFile> others) {
  reason_.clear();
  reused_ = fetched_ = planning_reads_ = 0;
  Work work(target);
  work.name = target.relative.filename();
  std::error_code ec;
  const platform::Folder* holder = folders_.Open(target.relative.parent_path(), false, ec);
  platform::NativeFile old_file;
  if (!holder || !work.folder.OpenBelow(*holder, fs::path(), false, ec) ||
      !work.folder.OpenFile(work.name, platform::FileAccess::Read, old_file, ec))
    return FallBack(NotPutTogether(ec));
  const std::optional<platform::FileFacts> facts = old_file.Facts(ec);
  if (!facts || facts->kind != platform::FileFacts::Kind::File)
    return FallBack(NotPutTogether(ec));
  work.old_facts = *facts;
  work.files.push_back(std::make_unique<platform::NativeFile>(std::move(old_file)));
  if (target.index.head_size > std::min(target.index.size, kMaxHeadBytes))
    return FallBack(IndexDamaged("head larger than the index"));

  const EL_IndexRange head_range{0, target.index.head_size};
  if (!FetchIndexPart(work, {&head_range, 1}, work.head))
    return FallBack(reason_);
  // The head decides what is fetched next: it must be the signed one before anything of it is
  // used, even the lengths the old copy is cut by.
  if (Sha256Of(work.head) != target.index.head_sha256)
    return FallBack(
        Reason(u"DELTA_INDEX_NOT_SIGNED", u"its chunk index is not the one the publisher signed"));
  const std::span<const uint8_t> head_bytes(reinterpret_cast<const uint8_t*>(work.head.data()),
                                            work.head.size());
  if (const EL_ChunkIndexError error =
          ReadChunkIndexHeader(head_bytes, target.index.size, work.header);
      error != EL_ChunkIndexError::None)
    return FallBack(IndexDamaged(ChunkIndexErrorText(error)));
  if (work.header.file_size != target.entry->size)
    return FallBack(IndexDamaged("it describes a file of another size"));
  if (!OpenSources(work, others))
    return FallBack(reason_);
  return Steps(work);
}

// The old copy's local index (made now when the launcher keeps none, or none cut the way the new
// index is), and those of the other installed files that have one.
bool EL_DeltaUpdate::OpenSources(Work& work, std::span<const EL_DeltaOtherFile> others) {
  const fs::path old_key = game_below_root_ / work.target.relative;
  if (std::optional<std::string> kept = store_.Find(old_key, work.old_facts)) {
    if (std::optional<EL_ChunkIndex> index = ParseIndex(*kept);
        index && index->header.params == work.header.params)
      work.indexes.push_back(std::make_unique<EL_ChunkIndex>(std::move(*index)));
  }
  if (work.indexes.empty() && !IndexOldCopy(work))
    return false;

  for (const EL_DeltaOtherFile& other : others) {
    if (work.files.size() > kMaxOtherSources)
      break;
    std::error_code ec;
    const platform::Folder* holder = folders_.Open(other.relative.parent_path(), false, ec);
    const fs::path name = other.relative.filename();
    std::optional<platform::FileFacts> facts =
        holder ? holder->Facts(name, ec) : std::optional<platform::FileFacts>();
    // Only a copy that is what its list entry says, by the same rule the scan trusts.
    if (!facts || facts->kind != platform::FileFacts::Kind::File ||
        facts->size != other.entry->size || facts->write_time != ListedTime(*other.entry))
      continue;
    const std::optional<std::string> kept =
        store_.Find(game_below_root_ / other.relative, *facts, other.entry->crc);
    std::optional<EL_ChunkIndex> index = kept ? ParseIndex(*kept) : std::nullopt;
    auto file = std::make_unique<platform::NativeFile>();
    if (!index || index->header.params != work.header.params ||
        !holder->OpenFile(name, platform::FileAccess::Read, *file, ec))
      continue;
    work.files.push_back(std::move(file));
    work.indexes.push_back(std::make_unique<EL_ChunkIndex>(std::move(*index)));
  }
  return true;
}

// Reads the old copy through once to cut it as the publisher would, and keeps the index for the
// next update, keyed on the CRC-32 taken in the same read. A copy that changes meanwhile is not
// indexed: what was read of it describes no copy at all.
bool EL_DeltaUpdate::IndexOldCopy(Work& work) {
  const platform::NativeFile& file = *work.files.front();
  uint32_t crc = 0;
  uint64_t crc_end = 0; // the CRC-32 covers [0, crc_end) while the reads come in order
  const EL_SourceReader read = ReaderOf(file, observer_, planning_reads_);
  const EL_SourceReader read_and_sum = [&](uint64_t offset, std::span<uint8_t> out) {
    if (!read(offset, out))
      return false;
    if (offset == crc_end) {
      crc = Crc32Update(crc, out.data(), out.size());
      crc_end += out.size();
    }
    return true;
  };
  const std::optional<std::string> built =
      BuildLocalIndex(read_and_sum, work.old_facts.size, work.header.params);
  if (!built) {
    reason_ = NotPutTogether(std::make_error_code(std::errc::io_error));
    return false;
  }
  if (!OldCopyUnchanged(work))
    return false;
  std::optional<EL_ChunkIndex> index = ParseIndex(*built);
  if (!index) {
    reason_ = IndexDamaged("the local index of the old copy");
    return false;
  }
  if (crc_end == work.old_facts.size && work.old_facts.write_time)
    store_.Store(game_below_root_ / work.target.relative,
                 {work.old_facts.size, *work.old_facts.write_time, crc}, *built);
  work.indexes.push_back(std::make_unique<EL_ChunkIndex>(std::move(*index)));
  return true;
}

bool EL_DeltaUpdate::OldCopyUnchanged(const Work& work) {
  std::error_code ec;
  const std::optional<platform::FileFacts> now = work.folder.Facts(work.name, ec);
  if (now && SameCopy(*now, work.old_facts))
    return true;
  reason_ = Reason(u"DELTA_COPY_CHANGED", u"the copy on disk changed while it was read");
  return false;
}

EL_DeltaOutcome EL_DeltaUpdate::Steps(Work& work) {
  std::vector<EL_DeltaSource> sources;
  for (size_t i = 0; i < work.files.size(); ++i)
    sources.push_back(
        {work.indexes[i].get(), ReaderOf(*work.files[i], observer_, planning_reads_)});
  const EL_DeltaTarget& target = work.target;
  work.planner = std::make_unique<EL_DeltaPlanner>(
      EL_SignedIndexHead{target.index.size, target.index.head_size, target.index.head_sha256},
      std::move(sources));
  EL_DeltaPlanner& planner = *work.planner;
  auto planner_failed = [&](EL_DeltaError error) {
    if (error == EL_DeltaError::NotSigned)
      return FallBack(Reason(u"DELTA_INDEX_NOT_SIGNED",
                             u"its chunk index is not the one the publisher signed"));
    if (error == EL_DeltaError::BadIndex)
      return FallBack(IndexDamaged(ChunkIndexErrorText(planner.IndexError())));
    if (error == EL_DeltaError::SourceUnread && !observer_.KeepRunning())
      return FallBack(u"");
    return FallBack(IndexDamaged(DeltaErrorText(error)));
  };
  const std::span<const uint8_t> head(reinterpret_cast<const uint8_t*>(work.head.data()),
                                      work.head.size());
  if (const EL_DeltaError error = planner.TakeHead(head); error != EL_DeltaError::None)
    return planner_failed(error);
  std::string bytes;
  if (!FetchIndexPart(work, planner.PageRanges(), bytes))
    return FallBack(reason_);
  if (const EL_DeltaError error =
          planner.TakePages({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      error != EL_DeltaError::None)
    return planner_failed(error);
  if (!FetchIndexPart(work, planner.SubBlockRanges(), bytes))
    return FallBack(reason_);
  if (const EL_DeltaError error =
          planner.TakeSubBlocks({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      error != EL_DeltaError::None)
    return planner_failed(error);
  bytes = std::string();
  if (const EL_DeltaError error = planner.Plan(work.plan); error != EL_DeltaError::None)
    return planner_failed(error);
  if (work.plan.fetch_whole_file)
    return FallBack(Reason(u"DELTA_NOT_WORTH", u"most of it changed"));
  if (!OldCopyUnchanged(work))
    return FallBack(reason_);
  if (!Assemble(work))
    return FallBack(reason_);

  std::error_code ec;
  const std::optional<platform::FileFacts> placed = work.assembly->PutInPlace(ec);
  if (!placed)
    return FallBack(NotPutTogether(ec));
  reused_ = work.plan.reused_bytes;
  KeepNewIndex(work, *placed);
  return EL_DeltaOutcome::Placed;
}

// Fetches ranges of the index, one after the other into bytes, in the order asked. The first
// request's validator binds the later ones: an index replaced between the steps is Changed.
bool EL_DeltaUpdate::FetchIndexPart(Work& work, std::span<const EL_IndexRange> ranges,
                                    std::string& bytes) {
  std::vector<EL_ByteRange> asked;
  std::vector<uint64_t> starts; // where each asked range goes in bytes
  uint64_t total = 0;
  for (const EL_IndexRange& range : ranges) {
    if (range.size == 0)
      continue;
    asked.push_back({range.offset, range.size});
    starts.push_back(total);
    total += range.size;
  }
  bytes.assign(size_t(total), '\0');
  if (asked.empty())
    return true;
  observer_.OnAsking(total);
  // The planner asks in ascending order without overlaps, so a byte's place is found by its
  // range's start.
  BytesSink sink(observer_, [&](uint64_t offset, const char* data, size_t size) {
    auto after = std::upper_bound(asked.begin(), asked.end(), offset,
                                  [](uint64_t at, const EL_ByteRange& r) { return at < r.offset; });
    if (after == asked.begin())
      return false;
    const size_t i = size_t(after - asked.begin()) - 1;
    if (offset + size > asked[i].offset + asked[i].length)
      return false;
    std::copy(data, data + size, bytes.begin() + ptrdiff_t(starts[i] + (offset - asked[i].offset)));
    return true;
  });
  return Fetch(work.target.index_url, work.target.index.size, work.index_validator, asked, sink,
               [] { return IndexDamaged("bytes outside what was asked"); });
}

// One FetchRanges call: its bytes counted, its validator kept for the next call on the same URL,
// and a failure's reason set (refused: the reason when the sink refused the bytes).
bool EL_DeltaUpdate::Fetch(const std::string& url, uint64_t file_size, std::string& validator,
                           std::span<const EL_ByteRange> ranges, BytesSink& sink,
                           const std::function<std::u16string()>& refused) {
  const EL_RangeFetchOptions options{
      .file_size = file_size, .validator = validator, .connections = connections_};
  EL_RangeFetchStats stats;
  EL_MessageList messages;
  const EL_RangeFetchResult result = FetchRanges(url, ranges, options, sink, &stats, &messages);
  fetched_ += stats.fetched_bytes;
  if (validator.empty())
    validator = stats.validator;
  if (result == EL_RangeFetchResult::Done)
    return true;
  if (result == EL_RangeFetchResult::Stopped && !sink.refused())
    stopped_ = true;
  reason_ = sink.refused() ? refused() : FetchFailure(messages);
  return false;
}

bool EL_DeltaUpdate::FetchIntoAssembly(Work& work, const std::vector<EL_ByteRange>& ranges) {
  if (ranges.empty())
    return true;
  uint64_t total = 0;
  for (const EL_ByteRange& range : ranges)
    total += range.length;
  observer_.OnAsking(total);
  std::error_code write_error;
  BytesSink sink(observer_, [&](uint64_t offset, const char* data, size_t size) {
    return work.assembly->Write(offset, data, size, write_error);
  });
  return Fetch(work.target.file_url, work.target.entry->size, work.file_validator, ranges, sink,
               [&] { return NotPutTogether(write_error); });
}

// Copies the reused pieces, fetches the others, and checks the result. A chunk that arrives
// wrong is fetched once more whole (a server or a hop may have garbled it); wrong again, or a
// whole that still fails, and the delta is given up.
bool EL_DeltaUpdate::Assemble(Work& work) {
  const EL_CrcEntry& entry = *work.target.entry;
  work.assembly.emplace(work.folder, work.name, entry);
  EL_DeltaAssembly& assembly = *work.assembly;
  std::error_code ec;
  if (!assembly.Create(ec)) {
    reason_ = NotPutTogether(ec);
    return false;
  }
  std::vector<EL_ByteRange> ranges;
  for (const EL_DeltaPiece& piece : work.plan.pieces) {
    if (!observer_.KeepRunning()) {
      stopped_ = true;
      return false;
    }
    if (piece.kind == EL_DeltaPiece::Kind::Fetch) {
      ranges.push_back({piece.new_offset, piece.length});
    } else if (piece.source >= work.files.size() ||
               !assembly.Copy(*work.files[piece.source], piece.old_offset, piece.new_offset,
                              piece.length, ec)) {
      reason_ = NotPutTogether(ec ? ec : std::make_error_code(std::errc::invalid_argument));
      return false;
    }
  }
  if (!FetchIntoAssembly(work, ranges))
    return false;
  // The copies are done: a source changed under them shows here, or in the chunk check below.
  if (!OldCopyUnchanged(work))
    return false;
  const std::function<bool()> keep_running = [this] { return observer_.KeepRunning(); };
  std::optional<EL_DeltaAssembly::Verdict> verdict =
      assembly.Check(work.plan.chunks, keep_running, ec);
  if (verdict && !verdict->bad_chunks.empty()) {
    std::vector<EL_ByteRange> again;
    for (const size_t chunk : verdict->bad_chunks) {
      const EL_DeltaPiece piece = work.planner->FetchWholeChunk(chunk);
      again.push_back({piece.new_offset, piece.length});
    }
    if (!FetchIntoAssembly(work, again))
      return false;
    verdict = assembly.Check(work.plan.chunks, keep_running, ec);
    if (verdict && !verdict->bad_chunks.empty()) {
      reason_ = Reason(u"DELTA_CHUNK_DAMAGED", u"a part of it arrived damaged twice");
      return false;
    }
  }
  if (!verdict) {
    stopped_ = ec == std::errc::operation_canceled;
    reason_ = NotPutTogether(ec);
    return false;
  }
  if (!verdict->whole) {
    reason_ = Reason(u"DELTA_FILE_DAMAGED", u"its new copy differs from the signed file list");
    return false;
  }
  return true;
}

// The new copy's index comes from the planner (the publisher's bytes), so the file is not read
// again for it; it is keyed on the copy as it now lies on disk.
void EL_DeltaUpdate::KeepNewIndex(Work& work, const platform::FileFacts& placed) {
  const fs::path key = game_below_root_ / work.target.relative;
  std::string index;
  const bool written = work.planner->WriteNewIndex([&](std::span<const uint8_t> piece) {
    if (index.size() + piece.size() > kLocalIndexMaxBytes)
      return false;
    index.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  if (!written || !placed.write_time) {
    store_.Forget(key);
    return;
  }
  store_.Store(key, {placed.size, *placed.write_time, work.target.entry->crc}, index);
}
