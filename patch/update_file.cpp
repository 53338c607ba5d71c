#include "patch/update_file.h"

#include "base/locale_strings.h"
#include "base/replace_file.h"
#include "base/stop_wait.h"
#include "base/text.h"
#include "net/http_download.h"

#include <lzo/lzo1x.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kAttemptPauseMs = 200;
constexpr uint32_t kStopPollMs = 10;
// The self-update unpacks in memory: a launcher program stating more than this is a damaged
// payload, not a reason to take gigabytes of memory.
constexpr uint64_t kUnpackLimit = uint64_t(1) << 30;

// The pause between attempts ends early on a stop request; the next attempt then sees it.
void PauseBetweenAttempts(EL_CrcPatcher& patcher) {
  SleepWhileRunning(kAttemptPauseMs, kStopPollMs, [&patcher] { return patcher.IsRunning(); });
}

bool LzoReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
  return ready;
}

// The download and the unpacking. kStopped: a stop request came before an
// attempt, nothing is to be written.
enum class Fetched { kContent, kStopped, kFailed };

Fetched FetchContent(EL_CrcPatcher& patcher, std::u16string_view url, bool unpack,
                     std::string& content, EL_MessageList* messages) {
  std::string payload;
  int result = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!patcher.IsRunning())
      return Fetched::kStopped;
    result = HttpDownloadResumable(&patcher, payload, url, messages);
    if (result != 0)
      break;
    if (attempt + 1 < kAttempts)
      PauseBetweenAttempts(patcher);
  }
  if (result != 1)
    return Fetched::kFailed;

  if (unpack) {
    if (!UnpackLzo(payload, kUnpackLimit, content)) {
      if (messages)
        messages->Add(LocalizedOr(u"ERROR_LZO_DECOMPRESS",
                                  u"A downloaded file is damaged and could not be unpacked."),
                      EL_MessageList::kError);
      return Fetched::kFailed;
    }
  } else {
    content = std::move(payload);
  }
  return Fetched::kContent;
}

} // namespace

bool UpdateFile(EL_CrcPatcher& patcher, std::u16string_view url, std::u16string_view local_path,
                EL_MessageList* messages) {
  std::string content;
  const Fetched fetched =
      FetchContent(patcher, url, HasLzSuffix(url) && !HasLzSuffix(local_path), content, messages);
  if (fetched != Fetched::kContent)
    return fetched == Fetched::kStopped;
  // Every missing level of the file's folder is made (a file set may bring a file several new
  // folders deep). Only levels of the given path: the caller has confined it to the game folder.
  // A level that cannot be made (a file stands in its place) makes the write fail below.
  std::u16string folder;
  SplitPath(&folder, local_path, nullptr);
  if (!folder.empty()) {
    std::error_code ignored;
    fs::create_directories(ToPath(folder), ignored);
  }

  // No flush: a game file left damaged by a power loss differs from its list and is fetched again
  // by the next check, and an fsync per file would double the time of a large install.
  return ReplaceFileContent(ToPath(local_path), content, messages, EL_ReplaceMode::kNoFlush);
}

std::optional<uint32_t> LzoStatedSize(std::string_view payload) {
  if (payload.size() < 4)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

std::optional<size_t> UnpackLzoStream(std::string_view payload, unsigned char* out,
                                      size_t capacity) {
  if (payload.size() < 4 || !LzoReady())
    return std::nullopt;
  // The safe decoder checks every read and write against both ends, so a hostile stream can
  // neither overrun out nor read past the payload.
  lzo_uint produced = capacity;
  const int result =
      lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(payload.data()) + 4,
                            payload.size() - 4, out, &produced, nullptr);
  if (result != LZO_E_OK)
    return std::nullopt;
  return size_t(produced);
}

bool UnpackLzo(std::string_view payload, uint64_t limit, std::string& content) {
  const std::optional<uint32_t> stated = LzoStatedSize(payload);
  if (!stated || *stated > limit)
    return false;
  // Not cleared: a stated size above what the stream gives costs only the pages it writes.
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[*stated ? *stated : 1]);
  if (!out)
    return false;
  const std::optional<size_t> produced = UnpackLzoStream(payload, out.get(), *stated);
  if (!produced)
    return false;
  content.assign(reinterpret_cast<const char*>(out.get()), *produced);
  return true;
}
