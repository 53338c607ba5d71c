// Unpacking the ".lz" payloads a publisher serves: what a damaged or lying payload gives.
#include "patch/lzo_payload.h"

#include "support/lz_payload.h"
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ostrel::test;

namespace {

constexpr uint64_t kLimit = uint64_t(1) << 30;

struct PayloadCase {
  const char* what;
  std::string payload;
  std::optional<std::string> content; // nullopt: refused
};

std::string Pattern() {
  return PatternBytes(100000, 7) + std::string(50000, 'z');
}

TEST(UnpackLzo, GivesTheContentOrRefusesAndLeavesItAlone) {
  const PayloadCase cases[] = {
      {"a packed file", LzPayload(Pattern()), Pattern()},
      {"header above what the stream gives", LzPayload("short", 1000), "short"},
      {"an empty file packed", LzPayload(""), ""},
      {"header below what the stream gives", LzPayload("longer than four", 4), std::nullopt},
      {"payload shorter than its header", "abc", std::nullopt},
      {"stream cut short", LzPayload(Pattern()).substr(0, 500), std::nullopt},
      {"a header that cannot be allocated", LzPayload("x", 0xFFFFFFFF).substr(0, 6),
       std::nullopt},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string unpacked = "untouched";
    EXPECT_EQ(UnpackLzo(c.payload, kLimit, unpacked), c.content.has_value());
    EXPECT_EQ(unpacked, c.content.value_or("untouched"));
  }
}

// The stated size decides how much memory is taken before the stream is read: one above the
// caller's limit is refused however short the stream, one at the limit is unpacked.
TEST(UnpackLzo, AStatedSizeAboveTheLimitIsRefused) {
  const std::string content = "content of twenty-six bytes";
  struct Case {
    std::optional<uint32_t> stated;
    uint64_t limit;
    bool ok;
  };
  for (const Case& c : {Case{std::nullopt, content.size(), true},
                        Case{std::nullopt, content.size() - 1, false}, Case{1000, 1000, true},
                        Case{1001, 1000, false}, Case{0xFFFFFFFF, uint64_t(1) << 30, false}}) {
    SCOPED_TRACE(c.limit);
    std::string unpacked = "untouched";
    EXPECT_EQ(UnpackLzo(LzPayload(content, c.stated), c.limit, unpacked), c.ok);
    EXPECT_EQ(unpacked, c.ok ? content : "untouched");
  }
}

} // namespace
