/*
 * Turns each progress event into only the label and gauge values that changed since the last
 * event, tracking what was shown in shown_.
 */
#include "ui/progress_display.h"

#include "base/format.h"
#include "base/locale_strings.h"
#include "ui/format_speed.h"

namespace {

// "text 12.5%" when the line shows a percentage and the fraction is known, else the text alone.
std::u16string LineLabel(const std::u16string& text, float fraction, int32_t percent) {
  // A fraction of 0.125 with percent set gives "text 12.5%"; a negative fraction means unknown and
  // shows the text alone.
  if (percent && fraction >= 0)
    return FormatArgs(u"%s %.1f%%", {text, static_cast<double>(fraction) * 100});
  return text;
}

int GaugeValue(float fraction) {
  // 0.125 becomes 1250 on the 0 to 10000 gauge scale.
  return static_cast<int>(fraction * 10000.0f);
}

} // namespace

EL_ProgressChanges EL_ProgressDisplay::Update(const EL_PatchProgress& p) {
  EL_ProgressChanges changes;
  // The fractions are compared with what was shown before either gauge moves.
  if (p.main_text != shown_.main_text || p.main_progress != shown_.main_progress) {
    shown_.main_text = p.main_text;
    changes.main_text = LineLabel(p.main_text, p.main_progress, p.main_percent);
  }
  if (p.sub_text != shown_.sub_text || p.sub_progress != shown_.sub_progress) {
    shown_.sub_text = p.sub_text;
    changes.sub_text = LineLabel(p.sub_text, p.sub_progress, p.sub_percent);
  }
  if (p.detail_text != shown_.detail_text) {
    shown_.detail_text = p.detail_text;
    changes.detail_text = p.detail_text;
  }

  shown_.download_rate = p.download_rate;
  // Rebuilt on every event; a rate of zero or below shows "0.0 MB/s".
  changes.download_rate =
      Localized(u"TORRENT_DOWNLOAD_SPEED") + u" " +
      (p.download_rate > 0 ? FormatSpeed(p.download_rate) : std::u16string(u"0.0 MB/s"));
  // shown_ starts at -1, so the first event always sets the upload label.
  if (p.upload_rate != shown_.upload_rate) {
    shown_.upload_rate = p.upload_rate;
    changes.upload_rate = Localized(u"TORRENT_UPLOAD_SPEED") + u" " + FormatSpeed(p.upload_rate);
  }
  if (p.peer_counts != shown_.peer_counts) {
    shown_.peer_counts = p.peer_counts;
    changes.peers = FormatArgs(
        u"%s %d/%d", {Localized(u"TORRENT_PEERS_COUNT"), p.peer_counts[0], p.peer_counts[1]});
  }
  if (p.seed_counts != shown_.seed_counts) {
    shown_.seed_counts = p.seed_counts;
    changes.seeds = FormatArgs(
        u"%s %d/%d", {Localized(u"TORRENT_SEEDS_COUNT"), p.seed_counts[0], p.seed_counts[1]});
  }

  if (p.sub_progress != shown_.sub_progress) {
    shown_.sub_progress = p.sub_progress;
    changes.sub_gauge = GaugeValue(p.sub_progress);
  }
  if (p.main_progress != shown_.main_progress) {
    shown_.main_progress = p.main_progress;
    changes.main_gauge = GaugeValue(p.main_progress);
  }
  return changes;
}
