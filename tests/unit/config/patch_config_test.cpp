/*
 * Tests how patch configuration documents are read and combined. ParsePatchConfig reads the root
 * element's attributes into an EL_PatchConfig, appends delete_info entries to a shared list and,
 * when lists are passed, appends foreground and background patch entries. MergePatchConfig
 * combines default, local and remote records into an effective one, with every path resolved
 * inside the launcher folder. ResolveDeletePath does the same for single deletion names. Most
 * tests are case tables run through ParseRoot. They rely on the parser leaving a field alone when
 * its attribute is absent, so each expected value is either a parsed value or the record's
 * default.
 */
#include "config/patch_config.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// These are the saturation bounds: decimal attributes that overflow int32_t clamp to these values
// instead of wrapping, as the eleven-digit cases below show.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Parses a root element carrying the given attribute text into a new record.
EL_PatchConfig ParseRoot(const std::string& attributes) {
  EL_PatchConfig config;
  // Deletions are collected but thrown away, because callers of this helper only look at root
  // attributes.
  std::vector<EL_DeleteInfo> deletions;
  // For example, "notice_ver='12'" becomes "<torrent_config notice_ver='12'/>".
  const std::string text = "<torrent_config " + attributes + "/>";
  // With a null message list and null patch lists, a failure stays silent and patch elements are
  // not collected; the streamed text names the document that failed.
  EXPECT_TRUE(ParsePatchConfig(nullptr, text, deletions, config, nullptr, nullptr)) << text;
  return config;
}

// Absent attributes keep these values, so they are also what ParseRoot("") returns; the port cases
// below rely on 6881 and 6891.
TEST(PatchConfigTest, NewRecordHoldsTheDefaults) {
  EL_PatchConfig c;
  EXPECT_EQ(c.save_dir, u"./");
  EXPECT_TRUE(c.run_path_enable);
  EXPECT_FALSE(c.post_patch_enable);
  EXPECT_TRUE(c.web_seed_enable);
  EXPECT_EQ(c.notice_width, 640);
  EXPECT_EQ(c.notice_height, 480);
  EXPECT_EQ(c.port_min, 6881);
  EXPECT_EQ(c.port_max, 6891);
  EXPECT_EQ(c.max_connections_per_session, 200);
  // A new record has no bandwidth steps, yet a parsed document without bandwidth_range yields five
  // steps, so that default comes from the parser and not from the record.
  EXPECT_TRUE(c.bandwidth_list.empty());
}

// Decimal fields skip leading white space, accept a sign, stop at the first non-digit and give 0
// when no digit is read. For example, '0x10' reads only the leading zero.
TEST(PatchConfigTest, DecimalAttributes) {
  struct Case {
    const char* attributes;
    // This is a pointer to member, so one loop can check a different int32_t field in each case.
    int32_t EL_PatchConfig::*field;
    int32_t expected;
  } cases[] = {
      {"notice_ver='12'", &EL_PatchConfig::notice_ver, 12},
      {"notice_ver=' \t\n42'", &EL_PatchConfig::notice_ver, 42},
      {"notice_ver='-7'", &EL_PatchConfig::notice_ver, -7},
      {"notice_ver='+9'", &EL_PatchConfig::notice_ver, 9},
      {"notice_ver='12abc'", &EL_PatchConfig::notice_ver, 12},
      {"notice_width='abc'", &EL_PatchConfig::notice_width, 0},
      {"notice_width=''", &EL_PatchConfig::notice_width, 0},
      {"notice_height='0x10'", &EL_PatchConfig::notice_height, 0},
      {"foreground_speed='99999999999'", &EL_PatchConfig::foreground_speed, kIntMax},
      {"background_speed='-99999999999'", &EL_PatchConfig::background_speed, kIntMin},
      {"background_speed='2147483647'", &EL_PatchConfig::background_speed, kIntMax},
      {"background_speed='-2147483648'", &EL_PatchConfig::background_speed, kIntMin},
      {"max_half_open_connections='8'", &EL_PatchConfig::max_half_open_connections, 8},
      {"max_uploads_per_session='9'", &EL_PatchConfig::max_uploads_per_session, 9},
      {"max_connections_per_session='10'", &EL_PatchConfig::max_connections_per_session, 10},
      {"max_uploads_per_torrent='11'", &EL_PatchConfig::max_uploads_per_torrent, 11},
      {"max_connections_per_torrent='12'", &EL_PatchConfig::max_connections_per_torrent, 12},
      {"seeding_duration='13'", &EL_PatchConfig::seeding_duration, 13},
      // The field is never read from a document.
      {"speed_limit='500'", &EL_PatchConfig::speed_limit, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRoot(c.attributes).*c.field, c.expected) << c.attributes;
}

// port_range is split at '~': the first piece sets port_min and the second sets port_max, and with
// no '~' both take the same value. Later pieces are ignored, and '-' is not a separator, so
// '6881-6891' gives 6881 for both. An empty value leaves both defaults untouched, while an empty
// first piece parses as 0.
TEST(PatchConfigTest, PortRangeSplitsAtTilde) {
  struct Case {
    const char* attributes;
    int32_t min, max;
  } cases[] = {
      {"port_range='7000'", 7000, 7000},
      {"port_range='7000~7010'", 7000, 7010},
      {"port_range='7000~7010~7020'", 7000, 7010},
      {"port_range='6881-6891'", 6881, 6881},
      {"port_range=''", 6881, 6891},
      {"port_range='~7010'", 0, 7010},
      {"", 6881, 6891},
  };
  for (const Case& c : cases) {
    EL_PatchConfig config = ParseRoot(c.attributes);
    EXPECT_EQ(config.port_min, c.min) << c.attributes;
    EXPECT_EQ(config.port_max, c.max) << c.attributes;
  }
}

// Flags are parsed as decimals and set when the number is not zero. Words such as 'true' or 'yes'
// read as 0 and clear the flag, while ' -1' is true once the white space is skipped.
TEST(PatchConfigTest, FlagsAreDecimalsThatAreNotZero) {
  struct Case {
    const char* attributes;
    bool EL_PatchConfig::*field;
    bool expected;
  } cases[] = {
      {"web_seed_enable='true'", &EL_PatchConfig::web_seed_enable, false},
      {"web_seed_enable='yes'", &EL_PatchConfig::web_seed_enable, false},
      {"web_seed_enable=''", &EL_PatchConfig::web_seed_enable, false},
      {"web_seed_enable='2'", &EL_PatchConfig::web_seed_enable, true},
      {"run_path_enable='0'", &EL_PatchConfig::run_path_enable, false},
      {"run_path_enable=' -1'", &EL_PatchConfig::run_path_enable, true},
      {"post_patch_enable='1'", &EL_PatchConfig::post_patch_enable, true},
      {"", &EL_PatchConfig::run_path_enable, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRoot(c.attributes).*c.field, c.expected) << c.attributes;
}

// new_patcher_crc32 reads hex after a 0x or 0X prefix and decimal otherwise, saturating at
// 0xFFFFFFFF; '-1' also lands there, and '0x' with no digits gives 0. Unlike the int32 fields, it
// does not skip leading white space.
TEST(PatchConfigTest, PatcherCrcIsHexAfterPrefixElseDecimal) {
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"0x1f", 31},
      {"0X10", 16},
      {"0xDEADbeef", 0xDEADBEEF},
      {"12abc", 12},
      {"0x", 0},
      {"0x123456789", 0xFFFFFFFF},
      {"4294967295", 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF},
      {" 5", 0}, // no white space is skipped here
      {"-1", 0xFFFFFFFF},
      {"+7", 7},
      {"zz", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRoot(std::string("new_patcher_crc32='") + c.value + "'").new_patcher_crc32,
              c.expected)
        << c.value;
}

// new_patcher_size is all or nothing: only an unsigned run of digits that fits in uint64_t is
// taken. A sign, white space, a hex prefix, a trailing unit or overflow each give 0; for example,
// UINT64_MAX plus one gives 0.
TEST(PatchConfigTest, NewPatcherSizeIsPlainDecimalOrNothing) {
  struct Case {
    const char* value;
    uint64_t expected;
  };
  const Case cases[] = {
      {"5242880", 5242880},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0}, // one more does not fit
      {"", 0},
      {"-1", 0},
      {"+7", 0},
      {" 5", 0},
      {"0x10", 0},
      {"12kB", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRoot(std::string("new_patcher_size='") + c.value + "'").new_patcher_size,
              c.expected)
        << c.value;
}

// bandwidth_range is split at every ':' and each piece is parsed as a decimal, so an empty piece
// gives 0 and 'abc' gives a single 0. A present but empty value yields an empty list, while an
// absent attribute gets the five-step default.
TEST(PatchConfigTest, BandwidthRangeSplitsAtColon) {
  struct Case {
    const char* attributes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"", {10, 30, 50, 80, 100}},
      {"bandwidth_range=''", {}},
      {"bandwidth_range='64:128:'", {64, 128, 0}},
      {"bandwidth_range='abc'", {0}},
      {"bandwidth_range='256'", {256}},
      {"bandwidth_range=':5'", {0, 5}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRoot(c.attributes).bandwidth_list, c.expected) << c.attributes;
}

// Text attributes are decoded from UTF-8 into UTF-16 and XML entities are resolved, so '&amp;'
// becomes '&'. Otherwise values are kept verbatim, letter case included.
TEST(PatchConfigTest, TextAttributesAreDecoded) {
  EL_PatchConfig c = ParseRoot("save_dir='Spiele/Gr\xC3\xB6\xC3\x9F"
                               "e/' run_path='a&amp;b.exe' "
                               "new_patcher_url='http://127.0.0.1/p.exe' "
                               "new_patcher_sha256='0aFF' new_patcher_version='2.7.0' "
                               "new_patcher_path='new.exe' cur_patcher_path='cur.exe' "
                               "config_url='http://127.0.0.1/c.xml' "
                               "notice_url='http://127.0.0.1/n.html'");
  EXPECT_EQ(c.save_dir, u"Spiele/Größe/");
  EXPECT_EQ(c.run_path, u"a&b.exe");
  EXPECT_EQ(c.new_patcher_url, u"http://127.0.0.1/p.exe");
  EXPECT_EQ(c.new_patcher_sha256, u"0aFF");
  EXPECT_EQ(c.new_patcher_version, u"2.7.0");
  EXPECT_EQ(c.new_patcher_path, u"new.exe");
  EXPECT_EQ(c.cur_patcher_path, u"cur.exe");
  EXPECT_EQ(c.config_url, u"http://127.0.0.1/c.xml");
  EXPECT_EQ(c.notice_url, u"http://127.0.0.1/n.html");
  // Present but empty still replaces the default.
  EXPECT_EQ(ParseRoot("save_dir=''").save_dir, u"");
}

// A 2000-character value shrinks to its first 1023 characters, and a value of exactly 1023 passes
// through whole.
TEST(PatchConfigTest, NoticeUrlKeepsAtMost1023Characters) {
  const std::string long_url(2000, 'u');
  EXPECT_EQ(ParseRoot("notice_url='" + long_url + "'").notice_url, std::u16string(1023, u'u'));
  const std::string exact(1023, 'v');
  EXPECT_EQ(ParseRoot("notice_url='" + exact + "'").notice_url, std::u16string(1023, u'v'));
}

// A second parse into the same record only overwrites the attributes it finds, and only on the
// root element; the nested c element's save_dir is ignored. So save_dir and the port range survive
// from the first document, while notice_ver goes from 4 to 5.
TEST(PatchConfigTest, AbsentAttributesLeaveAFilledRecordAlone) {
  EL_PatchConfig config;
  std::vector<EL_DeleteInfo> deletions;
  ASSERT_TRUE(ParsePatchConfig(nullptr, "<a save_dir='game/' notice_ver='4' port_range='1~2'/>",
                               deletions, config, nullptr, nullptr));
  ASSERT_TRUE(ParsePatchConfig(nullptr, "<b notice_ver='5'><c save_dir='ignored/'/></b>", deletions,
                               config, nullptr, nullptr));
  EXPECT_EQ(config.notice_ver, 5);
  EXPECT_EQ(config.save_dir, u"game/");
  EXPECT_EQ(config.port_min, 1);
  EXPECT_EQ(config.port_max, 2);
}

// Builds an entry with only the CRC patch fields set, so every other field keeps its default and
// whole-entry equality can be used.
EL_PatchEntry CrcEntry(std::u16string url, std::u16string version) {
  EL_PatchEntry e;
  e.crcpatch_url = std::move(url);
  e.crcversion = std::move(version);
  return e;
}

// Builds a torrent patch entry and leaves the webseed trigger fields at their defaults, which the
// last two checks of the list test pin at 10 and 4096.
EL_PatchEntry TorrentEntry(std::u16string url, int32_t random_start,
                           std::vector<std::string> webseeds) {
  EL_PatchEntry e;
  e.torrent_url = std::move(url);
  e.random_start = random_start;
  e.webseeds = std::move(webseeds);
  return e;
}

// Each patch element yields up to two entries in document order: one for torrent_url, then one for
// crcpatch_url. An element with neither attribute adds nothing, but a present empty crcpatch_url
// still adds an entry. A present random_start below 10 is raised to 10 (both 3 and -5 give 10), 25
// is kept, and an absent one stays 0.
TEST(PatchConfigTest, PatchListsKeepDocumentOrderAndEntryKinds) {
  const char* text = R"(<?xml version="1.0"?>
<!-- a publisher's comment -->
<torrent_config>
  <foreground_patch crcpatch_url="http://127.0.0.1/game" crcversion="v1"/>
  <background_patch crcpatch_url="http://127.0.0.1/music"/>
  <foreground_patch torrent_url="t1" random_start="3" webseed_url="ws0"
                    webseed_trigger_time="20" webseed_trigger_bandwidth="100"
                    crcpatch_url="http://127.0.0.1/both" crcversion="v2">
    <webseed url="ws1"/><webseed/><webseed url="ws2"/>
  </foreground_patch>
  <foreground_patch/>
  <foreground_patch crcpatch_url=""/>
  <background_patch torrent_url="t2" random_start="-5"/>
  <background_patch torrent_url="t3" random_start="25"/>
  <background_patch torrent_url="t4"/>
</torrent_config>)";
  EL_PatchConfig config;
  std::vector<EL_DeleteInfo> deletions;
  // fg starts with one entry, to show that parsing appends to the lists instead of replacing them.
  std::vector<EL_PatchEntry> fg{CrcEntry(u"kept", u"")}, bg;
  ASSERT_TRUE(ParsePatchConfig(nullptr, text, deletions, config, &fg, &bg));

  // The webseeds are the element's webseed_url followed by each child webseed that has a url; the
  // bare webseed child is skipped.
  EL_PatchEntry both = TorrentEntry(u"t1", 10, {"ws0", "ws1", "ws2"});
  both.webseed_trigger_time = 20;
  both.webseed_trigger_bandwidth = 100;
  const std::vector<EL_PatchEntry> expected_fg{
      CrcEntry(u"kept", u""), CrcEntry(u"http://127.0.0.1/game", u"v1"), both,
      CrcEntry(u"http://127.0.0.1/both", u"v2"), CrcEntry(u"", u"")};
  const std::vector<EL_PatchEntry> expected_bg{
      CrcEntry(u"http://127.0.0.1/music", u""), TorrentEntry(u"t2", 10, {}),
      TorrentEntry(u"t3", 25, {}), TorrentEntry(u"t4", 0, {})};
  EXPECT_EQ(fg, expected_fg);
  EXPECT_EQ(bg, expected_bg);
  // These check the defaults that TorrentEntry leaves in place, which the parsed t4 entry has to
  // match.
  EXPECT_EQ(expected_bg[3].webseed_trigger_time, 10);
  EXPECT_EQ(expected_bg[3].webseed_trigger_bandwidth, 4096);
}

// Deletions from every parsed document go into one list, in document order and across calls. A
// delete_info without a path is dropped, and entities in the path are resolved.
TEST(PatchConfigTest, DeletionsOfBothDocumentsAppendInOrder) {
  const char* local = R"(<torrent_config notice_ver="1">
    <foreground_patch crcpatch_url="http://127.0.0.1/local"/>
    <delete_info path="old.dll"/>
    <delete_info after_patch="1"/>
    <delete_info path="sub/&amp;x.tmp" after_patch="0"/>
  </torrent_config>)";
  const char* remote = R"(<r><delete_info path="late.log" after_patch=""/></r>)";
  std::vector<EL_DeleteInfo> deletions;
  EL_PatchConfig local_config, remote_config;
  // The local document's patch lists are not read at all.
  ASSERT_TRUE(ParsePatchConfig(nullptr, local, deletions, local_config, nullptr, nullptr));
  std::vector<EL_PatchEntry> fg, bg;
  // The remote root is named r, which shows that the root element's name is not checked.
  ASSERT_TRUE(ParsePatchConfig(nullptr, remote, deletions, remote_config, &fg, &bg));
  const std::vector<EL_DeleteInfo> expected{
      {"old.dll", false}, {"sub/&x.tmp", true}, {"late.log", true}};
  EXPECT_EQ(deletions, expected);
  EXPECT_TRUE(fg.empty());
  EXPECT_EQ(local_config.notice_ver, 1);
}

// Unreadable XML gives XML_PARSING_ERROR, and a document without an element gives
// XML_FIRST_ELEMENT_ERROR, each ending in CR LF. Outputs are compared with their state before the
// call, so the parser must write nothing into the record or the lists until the whole document is
// accepted.
TEST(PatchConfigTest, BadDocumentsFailWithTheirMessageAndChangeNothing) {
  struct Case {
    std::string text;
    std::u16string message;
  } cases[] = {
      {"", u"XML_PARSING_ERROR\r\n"},
      {"   ", u"XML_PARSING_ERROR\r\n"},
      {"<torrent_config notice_ver='3'>", u"XML_PARSING_ERROR\r\n"},
      {"<a notice_ver='3'><delete_info path='x'/></b>", u"XML_PARSING_ERROR\r\n"},
      {"<!-- only a comment -->", u"XML_FIRST_ELEMENT_ERROR\r\n"},
      {"<?xml version='1.0'?>", u"XML_FIRST_ELEMENT_ERROR\r\n"},
  };
  for (const Case& c : cases) {
    EL_PatchConfig config;
    // A non-default value makes any reset of the record show up in the comparison with before.
    config.notice_ver = 77;
    const EL_PatchConfig before = config;
    std::vector<EL_DeleteInfo> deletions{{"keep", false}};
    std::vector<EL_PatchEntry> fg{CrcEntry(u"keep", u"")}, bg;
    EL_MessageList messages;
    EXPECT_FALSE(ParsePatchConfig(&messages, c.text, deletions, config, &fg, &bg)) << c.text;
    EXPECT_EQ(messages.GetText(), c.message) << c.text;
    EXPECT_EQ(config, before);
    EXPECT_EQ(deletions.size(), 1u);
    EXPECT_EQ(fg.size(), 1u);
    EXPECT_TRUE(bg.empty());
    // Without a list the failure is silent.
    EXPECT_FALSE(ParsePatchConfig(nullptr, c.text, deletions, config, &fg, &bg));
  }
}

// MakeLocalConfigText writes a root carrying only notice_ver, and parsing it must give back the
// same value, including -1 and INT32_MAX.
TEST(PatchConfigTest, LocalDocumentRemembersTheNoticeVersion) {
  for (int32_t version : {0, 5, -1, kIntMax}) {
    const std::string text = MakeLocalConfigText(version);
    EL_PatchConfig config;
    std::vector<EL_DeleteInfo> deletions;
    ASSERT_TRUE(ParsePatchConfig(nullptr, text, deletions, config, nullptr, nullptr));
    EXPECT_EQ(config.notice_ver, version) << text;
  }
  EXPECT_EQ(MakeLocalConfigText(5), "<torrent_config notice_ver='5'/>");
}

// IsNewerNotice compares the versions as unsigned, so -1 counts as the largest. -1 is newer than
// 3, 3 is not newer than -1, and equal versions are never newer.
TEST(PatchConfigTest, NoticeVersionsCompareUnsigned) {
  struct Case {
    int32_t remote, local;
    bool newer;
  } cases[] = {{5, 3, true},    {3, 3, false},  {3, 5, false}, {-1, 3, true},
               {-1, -1, false}, {3, -1, false}, {1, 0, true}};
  for (const Case& c : cases) {
    EL_PatchConfig remote, local;
    remote.notice_ver = c.remote;
    local.notice_ver = c.local;
    EXPECT_EQ(IsNewerNotice(remote, local), c.newer) << c.remote << " vs " << c.local;
  }
}

// The merge of the configuration stage: a launcher in /opt/game.
class MergeTest : public ::testing::Test {
protected:
  // Runs the merge on this fixture's three input records and its folder, and writes the result
  // into effective.
  bool Merge(EL_MessageList* messages = nullptr) {
    return MergePatchConfig(defaults, local, remote, folder, effective, messages);
  }
  // The folder is absolute and has no trailing separator; the path tests also try it with one.
  const fs::path folder = "/opt/game";
  EL_PatchConfig defaults, local, remote, effective;
};

// For speeds and ports, a local value wins only where it differs from the default.
// Background_speed 50 and port_max 9000 win, while foreground_speed 0 and port_min 6881 equal the
// defaults, so the remote 100 and 7000 stay.
TEST_F(MergeTest, LocalOverridesOnlyWhereItDiffersFromTheDefaults) {
  remote.foreground_speed = 100;
  remote.background_speed = 200;
  remote.port_min = 7000;
  remote.port_max = 7010;
  local.foreground_speed = 0; // the default value: cannot override
  local.background_speed = 50;
  local.port_min = 6881;
  local.port_max = 9000;
  ASSERT_TRUE(Merge());
  EXPECT_EQ(effective.foreground_speed, 100);
  EXPECT_EQ(effective.background_speed, 50);
  EXPECT_EQ(effective.port_min, 7000);
  EXPECT_EQ(effective.port_max, 9000);
}

// The other remote fields pass into effective whatever local holds. The notice fields, config_url
// and speed_limit are not carried over, so effective keeps its defaults for them: 0, 640, 480 and
// empty.
TEST_F(MergeTest, RemoteValuesAreCarriedAndNoticeValuesAreNot) {
  remote.max_half_open_connections = 1;
  remote.max_uploads_per_torrent = 2;
  remote.max_connections_per_torrent = 3;
  remote.max_uploads_per_session = 4;
  remote.max_connections_per_session = 5;
  remote.seeding_duration = 6;
  remote.web_seed_enable = false;
  remote.run_path_enable = false;
  remote.post_patch_enable = true;
  remote.bandwidth_list = {64, 128};
  remote.new_patcher_crc32 = 0xCAFE;
  remote.new_patcher_url = u"http://127.0.0.1/ostrel";
  remote.new_patcher_sha256 = u"0aff";
  remote.new_patcher_size = 123456;
  remote.new_patcher_version = u"2.7.0";
  remote.notice_ver = 9;
  remote.notice_width = 800;
  remote.notice_height = 600;
  remote.notice_url = u"http://127.0.0.1/notice.html";
  remote.config_url = u"http://127.0.0.1/c.xml";
  remote.speed_limit = 1000;
  local.max_half_open_connections = 99; // only the speeds and ports take local values
  ASSERT_TRUE(Merge());
  EXPECT_EQ(effective.max_half_open_connections, 1);
  EXPECT_EQ(effective.max_uploads_per_torrent, 2);
  EXPECT_EQ(effective.max_connections_per_torrent, 3);
  EXPECT_EQ(effective.max_uploads_per_session, 4);
  EXPECT_EQ(effective.max_connections_per_session, 5);
  EXPECT_EQ(effective.seeding_duration, 6);
  EXPECT_FALSE(effective.web_seed_enable);
  EXPECT_FALSE(effective.run_path_enable);
  EXPECT_TRUE(effective.post_patch_enable);
  EXPECT_EQ(effective.bandwidth_list, (std::vector<uint32_t>{64, 128}));
  EXPECT_EQ(effective.new_patcher_crc32, 0xCAFEu);
  EXPECT_EQ(effective.new_patcher_url, u"http://127.0.0.1/ostrel");
  EXPECT_EQ(effective.new_patcher_sha256, u"0aff");
  EXPECT_EQ(effective.new_patcher_size, 123456u);
  EXPECT_EQ(effective.new_patcher_version, u"2.7.0");
  EXPECT_EQ(effective.notice_ver, 0);
  EXPECT_EQ(effective.notice_width, 640);
  EXPECT_EQ(effective.notice_height, 480);
  EXPECT_EQ(effective.notice_url, u"");
  EXPECT_EQ(effective.config_url, u"");
  EXPECT_EQ(effective.speed_limit, 0);
}

// Each path is the folder joined with the text, with backslashes read as separators and dot
// segments removed; run_path is resolved against the resolved save_dir. For example,
// '..\launch\run.exe' under 'client\bin\' gives /opt/game/client/launch/run.exe. Empty patcher
// paths resolve to the folder itself with a trailing separator.
TEST_F(MergeTest, PathsBecomeAbsoluteInsideTheLauncherFolder) {
  struct Case {
    std::u16string save_dir, run_path, new_patcher_path, cur_patcher_path;
    std::u16string eff_save_dir, eff_run_path, eff_new_patcher_path, eff_cur_patcher_path;
  } cases[] = {
      {u"./", u"game.exe", u"ostrel_new", u"ostrel", u"/opt/game/", u"/opt/game/game.exe",
       u"/opt/game/ostrel_new", u"/opt/game/ostrel"},
      // Without a trailing separator the run path is glued on directly.
      {u"data", u"game.exe", u"", u"", u"/opt/game/data", u"/opt/game/datagame.exe", u"/opt/game/",
       u"/opt/game/"},
      {u"client\\bin\\", u"..\\launch\\run.exe", u"bin\\.\\new", u"a/../cur",
       u"/opt/game/client/bin/", u"/opt/game/client/launch/run.exe", u"/opt/game/bin/new",
       u"/opt/game/cur"},
      // An absolute name is glued to the folder too, so it stays inside.
      {u"/srv/data/", u"x", u"//new", u"", u"/opt/game/srv/data/", u"/opt/game/srv/data/x",
       u"/opt/game/new", u"/opt/game/"},
  };
  for (const Case& c : cases) {
    remote.save_dir = c.save_dir;
    remote.run_path = c.run_path;
    remote.new_patcher_path = c.new_patcher_path;
    remote.cur_patcher_path = c.cur_patcher_path;
    // A trailing separator on the folder must not change any result.
    for (const fs::path& f : {fs::path("/opt/game"), fs::path("/opt/game/")}) {
      ASSERT_TRUE(MergePatchConfig(defaults, local, remote, f, effective, nullptr)) << f;
      EXPECT_EQ(effective.save_dir, c.eff_save_dir);
      EXPECT_EQ(effective.run_path, c.eff_run_path);
      EXPECT_EQ(effective.new_patcher_path, c.eff_new_patcher_path);
      EXPECT_EQ(effective.cur_patcher_path, c.eff_cur_patcher_path);
    }
  }
}

// The limit applies to the full resolved path: '/opt/game/' takes 10 characters, which leaves 501
// of the 600 given.
TEST_F(MergeTest, PatcherPathIsCutTo511Characters) {
  remote.new_patcher_path = std::u16string(600, u'n');
  ASSERT_TRUE(Merge());
  EXPECT_EQ(effective.new_patcher_path.size(), 511u);
  EXPECT_EQ(effective.new_patcher_path, u"/opt/game/" + std::u16string(501, u'n'));
}

// Any path that resolves outside the folder makes the merge fail without writing effective, and
// the message names the field. The check is made on whole path components, so '../game2/' is
// refused even though its text starts with the folder's name.
TEST_F(MergeTest, PathsLeavingTheLauncherFolderAreRefused) {
  struct Case {
    std::u16string EL_PatchConfig::*field;
    std::u16string value;
    const char16_t* name;
  } cases[] = {
      {&EL_PatchConfig::save_dir, u"../", u"save_dir"},
      {&EL_PatchConfig::save_dir, u"data/../../other/", u"save_dir"},
      {&EL_PatchConfig::run_path, u"../../bin/sh", u"run_path"},
      {&EL_PatchConfig::new_patcher_path, u"..\\evil", u"new_patcher_path"},
      {&EL_PatchConfig::cur_patcher_path, u"a/../../../usr/bin/x", u"cur_patcher_path"},
      // A sibling folder whose name merely begins with the launcher folder's name.
      {&EL_PatchConfig::save_dir, u"../game2/", u"save_dir"},
  };
  for (const Case& c : cases) {
    // Only the field under test differs from the defaults, so a refusal can only come from that
    // field.
    EL_PatchConfig hostile;
    hostile.*c.field = c.value;
    effective.notice_ver = 42; // marks the record as untouched
    EL_MessageList messages;
    EXPECT_FALSE(MergePatchConfig(defaults, local, hostile, folder, effective, &messages))
        << std::string(c.value.begin(), c.value.end());
    EXPECT_EQ(effective.notice_ver, 42);
    const std::u16string text = messages.GetText();
    EXPECT_NE(text.find(c.name), std::u16string::npos) << std::string(text.begin(), text.end());
    EXPECT_FALSE(MergePatchConfig(defaults, local, hostile, folder, effective, nullptr));
  }
}

// A UTF-8 name with backslash separators becomes a path under the folder. Absolute, climbing,
// drive-letter, empty, dot and invalid UTF-8 names give nullopt and an error message.
TEST(DeletePathTest, OnlyNamesBelowTheLauncherFolderAreDeleted) {
  const fs::path folder = "/opt/game";
  EL_MessageList messages;
  EXPECT_EQ(ResolveDeletePath({"old\\Gr\xC3\xB6\xC3\x9F"
                               "e.dll",
                               false},
                              folder, &messages),
            fs::path(u"/opt/game/old/Größe.dll"));
  EXPECT_FALSE(messages.HasErrors());
  // The last two are not UTF-8 after "save.dat": cut there, they would name "game/save.dat".
  for (const char* refused : {"/etc/passwd", "../x", "a/../../x", "C:\\x.dll", "", ".",
                              "game/save.dat\xFF.bak", "game/save.dat\xC3"}) {
    EL_MessageList refusals;
    EXPECT_EQ(ResolveDeletePath({refused, true}, folder, &refusals), std::nullopt) << refused;
    EXPECT_TRUE(refusals.HasErrors()) << refused;
  }
}

} // namespace
