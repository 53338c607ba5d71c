/*
 * Turns what transfers report into what the owner shows: byte counts become file and total
 * fractions, positions become a download rate, and each report ends in a posted progress event. A
 * download's rate is measured from its first reported position (rate_start_tick, rate_start_bytes)
 * and refreshed at most once a second through one process-wide tick. OnFileDone clears the rate
 * start, so the next file measures afresh. Without an owner the counters still move, nothing is
 * shown, and the patcher counts as running.
 */
#include "patch/crc_patcher.h"

#include "base/locale_strings.h"
#include "base/text.h"
#include "patch/transfer_rate.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// One rate update per second for the whole process: only one patcher transfers at a time, and
// the figure is only for the eye.
std::atomic<bool> g_rate_tick_set{false};
std::atomic<uint32_t> g_last_rate_tick{0};

// The first call seeds the shared tick with now, so no rate appears until a second has passed or a
// download completes.
uint32_t LastRateTick(uint32_t now) {
  bool expected = false;
  if (g_rate_tick_set.compare_exchange_strong(expected, true))
    g_last_rate_tick = now;
  return g_last_rate_tick;
}

float Fraction(uint64_t done, uint64_t whole) {
  float value = float(done) / float(whole);
  // 0/0 before anything is known, x/0 for a download whose size was not listed.
  return std::isfinite(value) ? value : 0.0f;
}

} // namespace

void EL_CrcPatcher::CountBytes(int64_t bytes) {
  if (bytes >= 0) {
    file_bytes_done += uint64_t(bytes);
    total_bytes_done += uint64_t(bytes);
    return;
  }
  // Example: -5 gives back 4 + 1 = 5; std::min keeps each counter at 0 rather than wrapping, so
  // taking 5 from 3 leaves 0.
  const uint64_t back = uint64_t(-(bytes + 1)) + 1; // no overflow for INT64_MIN
  file_bytes_done -= std::min(back, file_bytes_done);
  total_bytes_done -= std::min(back, total_bytes_done);
}

void EL_CrcPatcher::OnProgress(uint64_t position, uint64_t total) {
  const uint32_t now = ostrel::platform::TickCount();
  if (rate_start_tick == 0 || position < rate_start_bytes) {
    // Not yet measuring, or the download started over from an earlier position.
    rate_start_tick = now ? now : 1; // 0 means "not measuring"
    rate_start_bytes = position;
  }
  const uint32_t last = LastRateTick(now);
  // Unsigned subtraction survives the tick wrapping: now 500 after last 4294967000 gives 796. A
  // finished download always gets a rate.
  if (uint32_t(now - last) >= 1000 || position == total) {
    // No bytes since the start gives no rate, not zero or a division by zero time.
    if (position > rate_start_bytes && owner)
      owner->SetDownloadRate(BytesPerSecond(position - rate_start_bytes, now - rate_start_tick),
                             -1);
    g_last_rate_tick = now;
  }
  PostProgress();
}

void EL_CrcPatcher::OnFileDone(const EL_CrcEntry&, uint64_t) {
  current_name.clear();
  rate_start_tick = 0;
  file_bytes_done = file_size;
  PostProgress();
}

void EL_CrcPatcher::OnAllDone() {
  current_name.clear();
  file_bytes_done = file_size;
  total_bytes_done = total_bytes;
  PostProgress();
}

bool EL_CrcPatcher::IsRunning() {
  return owner ? owner->KeepRunning() : true;
}

void EL_CrcPatcher::PostProgress() {
  if (!owner)
    return;
  owner->SetFractions(Fraction(file_bytes_done, file_size),
                      Fraction(total_bytes_done, total_bytes));
  owner->SetDetailText(current_name);
  owner->PostProgress();
}

std::u16string ServerBusyText(std::chrono::milliseconds left) {
  // Rounded up, so 41.2 s left shows as 42 s, never 0 while waiting.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  std::u16string text;
  AppendFormat(text, kNoLimit,
               LocalizedOr(u"SERVER_BUSY_RETRY", u"The server is busy; trying again in %d s"),
               static_cast<long long>(seconds));
  return text;
}

std::function<void(std::chrono::milliseconds)> ServerBusyNotice(EL_CrcPatcherOwner* owner) {
  if (!owner)
    return {};
  return [owner](std::chrono::milliseconds left) {
    // A zero or negative wait means it is over, and the detail text is cleared.
    owner->SetDetailText(left.count() > 0 ? ServerBusyText(left) : std::u16string());
    owner->PostProgress();
  };
}

void EL_CrcPatcher::SetStage(std::u16string_view main_key, std::u16string_view sub_key) {
  if (!owner)
    return;
  owner->SetMainText(Localized(main_key));
  owner->SetSubText(sub_key.empty() ? std::u16string() : Localized(sub_key));
  owner->SetDetailText(u"");
  owner->PostProgress();
}
