// The shipped locale and settings files: every key the code looks up is present, and every
// format text carries the placeholders its caller fills, in the caller's order (a text with a
// missing or reordered placeholder would show the wrong value or the raw placeholder).
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// A macro given at compile time: every asset and source path below is resolved against the source
// tree, so the tests read the checked-in files themselves.
const fs::path kSource = OSTREL_SOURCE_DIR;

using ostrel::test::ReadFile;

// key -> text of the shipped locale file, read the way the launcher reads it (white space
// condensed).
std::map<std::string, std::string> LoadLocale() {
  // The true keeps entities processed, and COLLAPSE_WHITESPACE trims each text and turns runs of
  // blanks and line breaks into one space, so a text wrapped over lines in the file compares as a
  // single line.
  tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
  std::map<std::string, std::string> texts;
  // A missing or unparsable file gives an empty map, which each test turns into its first failing
  // assertion.
  if (doc.LoadFile((kSource / "assets/Ostrel.locale.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return texts;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  // A document with any other root is treated exactly like a missing file.
  if (!root || std::string(root->Name()) != "torrent_locale")
    return texts;
  for (auto* e = root->FirstChildElement("string"); e; e = e->NextSiblingElement("string")) {
    const char* key = e->Attribute("key");
    // GetText gives null for an element without text, and such entries are skipped rather than
    // stored.
    const char* text = e->GetText();
    if (key && text)
      texts.emplace(key, text); // the first entry of a key wins, as in the launcher
  }
  return texts;
}

// The placeholders of a format text as a string of kinds: 's' for text, 'd' for a number.
std::string PlaceholderKinds(const std::string& text) {
  // Group 1 takes flags, width, precision and a length prefix (hh, h, ll, l, I64, z), and group 4
  // the conversion letter or a second percent sign for a literal "%%". Built once as a static,
  // since every shipped text runs through it.
  static const std::regex placeholder(
      R"(%([-+ 0#]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|I64|z)?)([a-zA-Z%]))");
  std::string kinds;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    // Group 4 always matches exactly one character, so its first character is the whole
    // conversion.
    char conversion = (*it)[4].str()[0];
    if (conversion == '%')
      continue;
    // Any other letter, such as f or c, becomes '?', which no expected string contains, so such a
    // text always fails. Example: "%-5.2lu left, 50%%" gives "d": the flags, width, precision and
    // l are absorbed and %% is skipped.
    kinds += (conversion == 's')                                             ? 's'
             : (std::string("diuxXo").find(conversion) != std::string::npos) ? 'd'
                                                                             : '?';
  }
  return kinds;
}

TEST(LocaleFile, EveryKeyTheLauncherLooksUpIsShipped) {
  const auto texts = LoadLocale();
  ASSERT_FALSE(texts.empty()) << "assets/Ostrel.locale.xml missing or not a torrent_locale";
  // Keys are compared byte for byte with the file's key attributes, so a key spelled differently
  // here and in the locale file fails.
  const char* required[] = {"CHECK_PROTOCOL_ERROR",
                            "CONFIG_APPYING",
                            "CONFIG_LOADING",
                            "ERROR_EXECUTE_PROCESS",
                            "ERROR_LZO_DECOMPRESS",
                            "ERROR_NO_SKIN",
                            "FAILED_CREATE_FILE",
                            "FAILED_DOWNLOAD_FILE",
                            "FAILED_WRITE_FILE",
                            "HTTP_OPEN_REQUEST_ERROR",
                            "HTTP_QUERY_CONTENT_LENGTH_ERROR",
                            "HTTP_QUERY_STATUS_CODE_ERROR",
                            "HTTP_QUERY_STATUS_NOT_OK",
                            "HTTP_SEND_REQUEST_ERROR",
                            "INTERNET_CONNECT_ERROR",
                            "INTERNET_OPEN_ERROR",
                            "INTERNET_READ_FILE_ERROR",
                            "INVALID_CRC_TABLE",
                            "LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES",
                            "LOAD_FILE_FROM_SFX_ZIP_FAILED",
                            "NEW_PATCHER_MANUAL_CHANGING",
                            "NEW_PATCHER_RUNNING",
                            "NEW_PATCHER_START",
                            "NOTICE",
                            "NOT_SUPPORT_UAC",
                            "REMOTE_CONFIG_OPEN_ERROR",
                            "RUN_PATH_EMPTY",
                            "SET_ICON_ERROR",
                            "TORRENT_DOWNLOAD_SPEED",
                            "TORRENT_NOTICE_ACCEPT",
                            "TORRENT_NOTICE_REFUSE",
                            "TORRENT_NOTICE_TITLE",
                            "OSTREL",
                            "OSTREL_CANCEL",
                            "OSTREL_ERROR",
                            "OSTREL_INIT",
                            "TORRENT_PEERS_COUNT",
                            "TORRENT_SEEDS_COUNT",
                            "TORRENT_START",
                            "TORRENT_STATE_CANCELING",
                            "TORRENT_STATE_CHECKING",
                            "TORRENT_STATE_DOWNLOADING",
                            "TORRENT_STATE_DOWNLOADING_METADATA",
                            "TORRENT_STATE_FINISHED",
                            "TORRENT_TOTAL_PROGRESS",
                            "TORRENT_TRAY_BANDWIDTH_ALLOCATION",
                            "TORRENT_TRAY_BANDWIDTH_UNLIMITED",
                            "TORRENT_TRAY_EXIT",
                            "TORRENT_TRAY_SHOWHIDE",
                            "TORRENT_UPLOAD_SPEED",
                            "XML_FIRST_ELEMENT_ERROR",
                            "XML_PARSING_ERROR",
                            "_WFOPEN_S_ERROR",
                            "URL_REGISTER",
                            "LAUNCHER_IFRAME",
                            "CRC_NAME_REFUSED"};
  // On a map, count is 0 or 1, so it serves as the presence test.
  for (const char* key : required)
    EXPECT_TRUE(texts.count(key)) << key;
  // Keys that are meant to show as themselves (or to be filled at run time) stay out of the file.
  for (const char* key : {"terminate", "OSTREL_START", "LauncherSkin", "TORRENT_MAIN",
                          "TORRENT_SUB", "TEXT_PATCHER_VER"})
    EXPECT_FALSE(texts.count(key)) << key;
  // Catches a key whose stored text ended up empty.
  for (const auto& [key, text] : texts)
    EXPECT_FALSE(text.empty()) << key;
}

// Scans the sources for literal keys handed to the lookup helpers, so a key added to the code
// without a text in the shipped file is caught here and not by a player seeing the key.
TEST(LocaleFile, KeysUsedInTheSourcesAreShipped) {
  // This scan goes from the code to the file, while the required list above goes from a fixed
  // list, so a new lookup is caught without editing this test.
  const auto texts = LoadLocale();
  ASSERT_FALSE(texts.empty());
  const std::set<std::string> shown_as_key = {"terminate", "OSTREL_START", "LauncherSkin", "./",
                                              "/",         "TORRENT_MAIN", "TORRENT_SUB"};
  // Group 1 is the key in the u"..." literal right after Localized(, LocalizedOr( or Lookup(, or
  // after the first argument of AddLocalizedError or AddKeyedError, where [^,;]* skips to that
  // argument's comma. A key built at run time or passed in a variable is not seen.
  static const std::regex lookup(
      R"((?:\b(?:Localized|LocalizedOr|Lookup)\(|\b(?:AddLocalizedError|AddKeyedError)\([^,;]*,)\s*u"([^"]*)\")");
  // A key handed straight to a message box or an error event reaches the player as the key.
  static const std::regex bare_key(
      R"(\b(?:ShowNoticeBox|ShowMessageBox|PostError)\(\s*u"([A-Z_]+)\")");
  std::set<std::string> used;
  for (const char* folder : {"base", "net", "config", "patch", "launch", "ui", "app", "cli"}) {
    // A folder absent from the tree is skipped, not a failure; the assertion after the scan
    // catches the case where nothing was found at all.
    if (!fs::exists(kSource / folder))
      continue;
    for (const auto& file : fs::recursive_directory_iterator(kSource / folder)) {
      const auto ext = file.path().extension();
      // Only .cpp and .h files are read; a lookup in a file with any other extension goes
      // unchecked.
      if (ext != ".cpp" && ext != ".h")
        continue;
      const std::string code = ReadFile(file.path());
      for (auto it = std::sregex_iterator(code.begin(), code.end(), lookup);
           it != std::sregex_iterator(); ++it) {
        std::string key = (*it)[1].str();
        // An empty literal u"" matches with an empty group 1 and is dropped rather than looked up.
        if (!key.empty())
          used.insert(key);
      }
      for (auto it = std::sregex_iterator(code.begin(), code.end(), bare_key);
           it != std::sregex_iterator(); ++it)
        ADD_FAILURE() << (*it)[1].str() << " is shown as a bare key in " << file.path();
    }
  }
  // Without this, a lookup pattern that stopped matching would let the checks below pass with
  // nothing to check.
  ASSERT_FALSE(used.empty()) << "the source scan found no lookup at all";
  for (const auto& key : used) {
    // Besides the keys shown as themselves, the path literals "./" and "/" are excluded because
    // the lookup pattern also picks them up.
    if (!shown_as_key.count(key)) {
      EXPECT_TRUE(texts.count(key)) << key << " is looked up but not in Ostrel.locale.xml";
    }
  }
}

TEST(LocaleFile, FormatTextsCarryTheCallersPlaceholdersInOrder) {
  const auto texts = LoadLocale();
  ASSERT_FALSE(texts.empty());
  // What the callers pass, in order; every other text must have no placeholder at all.
  const std::map<std::string, std::string> expected = {
      {"CHECK_PROTOCOL_ERROR", "ss"},
      {"HTTP_OPEN_REQUEST_ERROR", "sd"},
      {"HTTP_QUERY_CONTENT_LENGTH_ERROR", "sd"},
      {"HTTP_QUERY_STATUS_CODE_ERROR", "sd"},
      {"HTTP_QUERY_STATUS_NOT_OK", "sdd"},
      {"HTTP_SEND_REQUEST_ERROR", "sd"},
      {"INTERNET_CONNECT_ERROR", "sd"},
      {"INTERNET_OPEN_ERROR", "d"},
      {"INTERNET_READ_FILE_ERROR", "sddd"},
      {"RANGES_IGNORED", "s"},
      {"RANGES_FILE_CHANGED", "s"},
      {"RANGES_REPLY_MALFORMED", "ss"},
      {"RANGES_OUTSIDE_FILE", "ss"},
      {"_WFOPEN_S_ERROR", "ss"},
      {"FAILED_CREATE_FILE", "ss"},
      {"FAILED_WRITE_FILE", "ss"},
      {"CRC_NAME_REFUSED", "s"},
      {"CONFIG_PATH_REFUSED", "ss"},
      {"DELETE_PATH_REFUSED", "s"},
      {"LINK_REFUSED", "s"},
      {"CUR_PATCHER_SELF_OPEN_ERROR", "s"},
      {"PRIVATE_FOLDER_ERROR", "ss"},
      {"UPDATE_TARGET_REFUSED", "s"},
      {"FOLDER_IN_USE", "s"},
      {"FOLDER_LOCK_ERROR", "ss"},
      {"CRC_LINE_UNREADABLE", "ss"},
      {"NO_ROOM_FOR_FILES", "sss"},
      {"DELTA_FALLBACK", "ss"},
      {"DELTA_INDEX_DAMAGED", "s"},
      {"DELTA_LOCAL_FAILED", "s"},
      {"TORRENT_DOWNLOAD_ERROR", "s"},
      {"TORRENT_SESSION_LISTEN_ERROR", "dd"},
      {"RELEASE_REFUSED", "ss"},
      {"RELEASE_OTHER_PRODUCT", "ss"},
      {"RELEASE_ROLLBACK", "ss"},
      {"RELEASE_EXPIRED", "ss"},
      {"RELEASE_STATE_DAMAGED", "s"},
      {"MANIFEST_MISMATCH", "ss"},
      {"RUN_PATH_NOT_SIGNED", "s"},
      {"LAUNCHER_FILE_REFUSED", "s"},
      {"SERVER_BUSY_RETRY", "d"},
  };
  // Each shipped text is checked both ways: a key in expected must give exactly its kinds, and
  // every other key must give "", so a stray %s in a plain text fails too. Example: "%d %s" under
  // INTERNET_CONNECT_ERROR gives "ds" against "sd" and fails on order.
  for (const auto& [key, text] : texts) {
    auto it = expected.find(key);
    EXPECT_EQ(PlaceholderKinds(text), it == expected.end() ? "" : it->second)
        << key << ": \"" << text << "\"";
  }
  // A key missing from the file never reaches the first loop, so without this check an expected
  // key could vanish unnoticed.
  for (const auto& [key, kinds] : expected)
    EXPECT_TRUE(texts.count(key)) << key;
}

TEST(LocaleFile, PlaceholderScanSeesLengthPrefixesAndLiteralPercent) {
  // Traced: %s gives s; %ld, %I64u and %-5d each give d through their length prefix, flags or
  // width; %% is skipped.
  EXPECT_EQ(PlaceholderKinds("%s at %ld of %I64u, 100%% %-5d"), "sddd");
  EXPECT_EQ(PlaceholderKinds("no placeholder"), "");
}

TEST(SettingsFile, NamesTheThreeDocuments) {
  tinyxml2::XMLDocument doc;
  // Parsed with tinyxml2's default white-space handling, unlike the locale file, since only
  // attributes are read.
  ASSERT_EQ(doc.LoadFile((kSource / "assets/Ostrel.url.xml").c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  ASSERT_NE(root, nullptr);
  // EXPECT_STREQ treats a null attribute as unequal to the text, so a missing attribute fails the
  // check rather than crashing.
  EXPECT_STREQ(root->Attribute("localConfigPath"), "torrent.config.xml");
  EXPECT_STREQ(root->Attribute("remoteConfigPath"), "http://127.0.0.1:8787/ostrel/config.xml");
  EXPECT_STREQ(root->Attribute("languagePath"), "Ostrel.locale.xml");
}

} // namespace
