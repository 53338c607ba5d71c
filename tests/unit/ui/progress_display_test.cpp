// What the window shows of the patch progress: labels only when their value changed (the download
// rate on every event), percentages, and gauge values.
#include "ui/progress_display.h"

#include "base/locale_strings.h"

#include <gtest/gtest.h>

namespace {

// The four labels are inserted so the rate and count texts have known prefixes.
class ProgressDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    EL_LocaleStrings::Release();
    EL_LocaleStrings& strings = EL_LocaleStrings::Get();
    strings.Insert(u"TORRENT_DOWNLOAD_SPEED", u"Download:");
    strings.Insert(u"TORRENT_UPLOAD_SPEED", u"Upload:");
    strings.Insert(u"TORRENT_PEERS_COUNT", u"Peers:");
    strings.Insert(u"TORRENT_SEEDS_COUNT", u"Seeds:");
  }
  void TearDown() override { EL_LocaleStrings::Release(); }

  // Keeps the values last shown between Update calls, so each test starts from none.
  EL_ProgressDisplay display;
};

TEST_F(ProgressDisplayTest, FirstEventShowsTextsWithPercentAndMovesGauges) {
  EL_PatchProgress p;
  p.main_text = u"Checking";
  p.main_progress = 0.5f;
  p.main_percent = 1;
  p.sub_text = u"maps/plains.map";
  p.sub_progress = 0.25f;
  p.detail_text = u"data";
  const EL_ProgressChanges c = display.Update(p);
  // Percent flag and 0.5 give "50.0%"; gauges use 10000 steps, so 0.25 gives 2500.
  EXPECT_EQ(c.main_text, u"Checking 50.0%");
  EXPECT_EQ(c.sub_text, u"maps/plains.map"); // no percent flag
  EXPECT_EQ(c.detail_text, u"data");
  EXPECT_EQ(c.main_gauge, 5000);
  EXPECT_EQ(c.sub_gauge, 2500);
  EXPECT_EQ(c.download_rate, u"Download: 0.0 MB/s"); // -1: not measured
  // Rates and counts still at their initial -1: unchanged, so not set.
  EXPECT_FALSE(c.upload_rate.has_value());
  EXPECT_FALSE(c.peers.has_value());
  EXPECT_FALSE(c.seeds.has_value());
}

TEST_F(ProgressDisplayTest, SetsOnlyWhatChangedExceptTheDownloadRate) {
  EL_PatchProgress p;
  p.main_text = u"Downloading";
  p.main_progress = 0.1f;
  p.main_percent = 1;
  p.download_rate = 2049;
  display.Update(p);

  // The same progress again: only the download rate is set, every other value is left out.
  const EL_ProgressChanges same = display.Update(p);
  EXPECT_FALSE(same.main_text.has_value());
  EXPECT_FALSE(same.sub_text.has_value());
  EXPECT_FALSE(same.detail_text.has_value());
  EXPECT_FALSE(same.main_gauge.has_value());
  EXPECT_FALSE(same.sub_gauge.has_value());
  // 2049 bytes per second is 2049 / 1024 = 2.0009 KB, shown with two decimals as 2.00.
  EXPECT_EQ(same.download_rate, u"Download: 2.00 KB/s");

  // Only the fraction moves: the label follows it, as it shows the percentage.
  p.main_progress = 0.2f;
  const EL_ProgressChanges moved = display.Update(p);
  // 0.2 gives 20.0% and 2000 gauge steps; the sub fraction did not move, so its gauge is not set.
  EXPECT_EQ(moved.main_text, u"Downloading 20.0%");
  EXPECT_EQ(moved.main_gauge, 2000);
  EXPECT_FALSE(moved.sub_gauge.has_value());
}

TEST_F(ProgressDisplayTest, FullGaugeAndUnknownFractionWithoutPercent) {
  EL_PatchProgress p;
  p.main_text = u"Done";
  p.main_progress = 1.0f;
  p.main_percent = 1;
  p.sub_text = u"Waiting";
  p.sub_progress = -1.0f; // unknown: the text alone
  p.sub_percent = 1;
  const EL_ProgressChanges c = display.Update(p);
  EXPECT_EQ(c.main_text, u"Done 100.0%");
  // 1.0 fills the gauge's 10000 steps.
  EXPECT_EQ(c.main_gauge, 10000);
  // A negative fraction drops the percentage even with the percent flag set.
  EXPECT_EQ(c.sub_text, u"Waiting");
}

TEST_F(ProgressDisplayTest, RatesAndCountsShowWhenTheyChange) {
  EL_PatchProgress p;
  p.upload_rate = 3 * 1048576;
  p.peer_counts = {2, 5};
  p.seed_counts = {-1, 0};
  const EL_ProgressChanges c = display.Update(p);
  // 3 * 1048576 bytes per second is 3.00 MB/s.
  EXPECT_EQ(c.upload_rate, u"Upload: 3.00 MB/s");
  EXPECT_EQ(c.peers, u"Peers: 2/5");
  // Counts are shown as "first/second", and -1 is printed as it is.
  EXPECT_EQ(c.seeds, u"Seeds: -1/0");
  const EL_ProgressChanges again = display.Update(p);
  // A second Update with nothing changed sets none of the rates or counts.
  EXPECT_FALSE(again.upload_rate.has_value());
  EXPECT_FALSE(again.peers.has_value());
  EXPECT_FALSE(again.seeds.has_value());
}

} // namespace
