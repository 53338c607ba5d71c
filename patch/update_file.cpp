#include "patch/update_file.h"

#include "base/locale_strings.h"
#include "base/stop_wait.h"
#include "base/text.h"
#include "net/http_download.h"
#include "patch/replace_file.h"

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

// payload: 32-bit little-endian unpacked size N, then one LZO1X stream. The stream may produce
// fewer than N bytes; more is an error.
bool UnpackLzo(const std::string& payload, std::string& content) {
  if (payload.size() < 4 || !LzoReady())
    return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  const uint32_t capacity = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                            uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // The size comes from the server: one that cannot be allocated is a damaged payload. The
  // buffer is not cleared, so a large stated size costs only the pages the stream writes.
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[capacity ? capacity : 1]);
  if (!out)
    return false;
  lzo_uint produced = capacity;
  const int result =
      lzo1x_decompress_safe(bytes + 4, payload.size() - 4, out.get(), &produced, nullptr);
  if (result != LZO_E_OK)
    return false;
  content.assign(reinterpret_cast<const char*>(out.get()), produced);
  return true;
}

// The download and unpack shared by both forms. kStopped: a stop request came before an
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
    if (!UnpackLzo(payload, content)) {
      if (messages)
        messages->Add(Localized(u"ERROR_LZO_DECOMPRESS"), EL_MessageList::kError);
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

bool UpdateFile(EL_CrcPatcher& patcher, std::u16string_view url,
                const ostrel::platform::Folder& folder, const fs::path& name,
                EL_MessageList* messages) {
  std::string content;
  const Fetched fetched = FetchContent(
      patcher, url, HasLzSuffix(url) && !HasLzSuffix(FromPath(name)), content, messages);
  if (fetched != Fetched::kContent)
    return fetched == Fetched::kStopped;
  return ReplaceFileContent(folder, name, content, messages, EL_ReplaceMode::kNoFlush);
}
