// The fixture of the tests of the HTTP code (fetch, download, transfer pool): one folder served
// by our fault server and by nginx for a whole test suite, message formats that show every
// argument, and bounds far below the defaults for each test, so a request that ends early was
// ended by its bound (the fault server's holds and drips last 20 s and more).
#pragma once

#include "integration/servers.h"
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test {

class ServedFolderTest : public testing::Test {
protected:
  // For a suite's SetUpTestSuite: the files (name, bytes) in a fresh folder, both servers on it,
  // and for each message key of formats a format that shows every argument ("KEY %s %d"); the
  // other keys keep their texts.
  static void StartServers(const std::map<std::string, std::string>& files,
                           std::initializer_list<std::u16string_view> formats);
  static void TearDownTestSuite();

  // For a test's SetUp: the bounds of the test (a retry comes at once); TearDown puts back the
  // previous ones.
  void ShortenTimeouts(uint32_t header_ms, uint32_t low_speed_ms);
  void TearDown() override;

  // The fault server's requests for /x/<faults>/<name>, which the HTTP code sends with "=" and
  // "," escaped.
  static std::vector<LoggedRequest> RequestsFor(std::string_view faults, std::string_view name);

  static inline TempFolder* folder_ = nullptr;
  static inline FaultServer* server_ = nullptr;
  static inline NginxServer* nginx_ = nullptr;

private:
  EL_HttpTimeouts saved_;
  bool shortened_ = false;
};

} // namespace ostrel::test
