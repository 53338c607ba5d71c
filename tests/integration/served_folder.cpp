/*
 * Sets up and tears down the servers shared by the HTTP tests. StartServers gives each listed
 * locale key a format that echoes its arguments, writes the files into a fresh temporary folder
 * and starts the fault server and nginx on it. The folder and both servers stay in static members
 * until TearDownTestSuite deletes them and releases the strings. ShortenTimeouts and TearDown work
 * per test: the session's timeouts are saved before they are changed, and restored only if they
 * were changed.
 */
#include "integration/served_folder.h"

#include "base/locale_strings.h"

namespace ostrel::test {

void ServedFolderTest::StartServers(const std::map<std::string, std::string>& files,
                                    std::initializer_list<std::u16string_view> formats) {
  // The arguments each message of the HTTP code is given.
  static const std::map<std::u16string_view, std::u16string_view> kArguments = {
      {u"HTTP_QUERY_STATUS_NOT_OK", u" %s %d %d"},
      {u"HTTP_QUERY_CONTENT_LENGTH_ERROR", u" %s %d"},
      {u"INTERNET_READ_FILE_ERROR", u" %s %d %ld %ld"},
      {u"INTERNET_CONNECT_ERROR", u" %s %d"},
      {u"HTTP_SEND_REQUEST_ERROR", u" %s %d"},
      {u"HTTP_QUERY_STATUS_CODE_ERROR", u" %s %d"},
      {u"CHECK_PROTOCOL_ERROR", u" %s %s"},
  };
  auto& strings = EL_LocaleStrings::Get();
  for (const std::u16string_view key : formats) {
    const auto arguments = kArguments.find(key);
    // ASSERT returns from StartServers at once, so an unknown key also leaves the folder and both
    // servers unstarted.
    ASSERT_NE(arguments, kArguments.end()) << "no arguments known for a message key";
    // Example: HTTP_SEND_REQUEST_ERROR becomes "HTTP_SEND_REQUEST_ERROR %s %d", so the resulting
    // text shows the key followed by each argument.
    strings.Insert(std::u16string(key), std::u16string(key) + std::u16string(arguments->second));
  }
  folder_ = new TempFolder;
  for (const auto& [name, bytes] : files)
    WriteFile(folder_->path() / name, bytes);
  server_ = new FaultServer;
  ASSERT_TRUE(server_->Start(folder_->path())) << server_->error();
  nginx_ = new NginxServer;
  ASSERT_TRUE(nginx_->Start(folder_->path())) << nginx_->error();
}

void ServedFolderTest::TearDownTestSuite() {
  delete nginx_;
  delete server_;
  delete folder_;
  nginx_ = nullptr;
  server_ = nullptr;
  folder_ = nullptr;
  EL_LocaleStrings::Release();
}

void ServedFolderTest::ShortenTimeouts(uint32_t header_ms, uint32_t low_speed_ms) {
  // Saved before any change so that TearDown can restore it; shortened_ tells TearDown whether
  // saved_ holds a value at all.
  saved_ = HttpTimeouts();
  shortened_ = true;
  EL_HttpTimeouts quick = saved_;
  quick.header_ms = header_ms;
  quick.low_speed_ms = low_speed_ms;
  quick.retry_pause_ms = 10;
  // The backoff of a busy server grows with every busy reply of the test program, whichever test
  // met it: its ceiling stays short.
  quick.backoff_cap_ms = 40;
  SetHttpTimeouts(quick);
}

void ServedFolderTest::TearDown() {
  if (shortened_)
    SetHttpTimeouts(saved_);
}

std::vector<LoggedRequest> ServedFolderTest::RequestsFor(std::string_view faults,
                                                         std::string_view name) {
  std::string target;
  for (char c : "/x/" + std::string(faults) + "/" + std::string(name))
    target += c == '=' ? "%3D" : c == ',' ? "%2C" : std::string(1, c);
  std::vector<LoggedRequest> found;
  for (LoggedRequest& request : server_->Requests())
    if (request.target == target)
      found.push_back(std::move(request));
  return found;
}

} // namespace ostrel::test
