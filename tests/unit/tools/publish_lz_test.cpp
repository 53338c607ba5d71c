// ostrel-publish lz: the payload the launcher unpacks, made with the strongest LZO1X compressor.
#include "tools/publish_lz.h"

#include "integration/servers.h"
#include "support/lz_payload.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

// The built tool, run as a child process.
const std::string kProgram = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-publish";

// Text-like content with repeats at varying distances: what a game's data files look like.
std::string GameLikeContent() {
  // 4000 lines such as "entity 1 pos=919": names repeat every 97 lines, and positions are spread
  // by i*7919 mod 1000.
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += "entity " + std::to_string(i % 97) + " pos=" + std::to_string(i * 7919 % 1000) + "\n";
  return text;
}

std::string Unpack(const std::string& payload) {
  EXPECT_GE(payload.size(), 4u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  // The first four bytes are the unpacked size, in little-endian order; for example, 10 27 00 00
  // reads as 10000. The top byte is widened first so the shift does not land in a signed int's
  // sign bit.
  const uint32_t size = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  std::string out(size, '\0');
  // produced starts as the buffer's capacity and is replaced by the length actually written, so
  // comparing it to size catches a short stream.
  lzo_uint produced = size;
  EXPECT_EQ(lzo1x_decompress_safe(bytes + 4, payload.size() - 4,
                                  reinterpret_cast<unsigned char*>(out.data()), &produced, nullptr),
            LZO_E_OK);
  EXPECT_EQ(produced, size);
  return out;
}

// The size of content's LZO1X-1 stream, without the payload's stated size.
size_t FastLzoSize(const std::string& content) {
  // The four size bytes are dropped, so only the stream lengths are compared with PackLz.
  return LzPayload(content).size() - 4;
}

} // namespace

TEST(PackLz, UnpacksToTheSameBytesWithTheSizeUpFront) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The empty and incompressible cases must still round-trip, with the size header in front.
  const Case cases[] = {
      {"empty file", ""},
      {"one byte", "x"},
      {"game-like text", GameLikeContent()},
      {"incompressible bytes", PatternBytes(100000, 7)},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> payload = PackLz(c.content);
    ASSERT_TRUE(payload) << c.what;
    EXPECT_EQ(Unpack(*payload), c.content) << c.what;
  }
}

TEST(PackLz, PacksTighterThanTheFastCompressor) {
  const std::string content = GameLikeContent();
  const std::optional<std::string> payload = PackLz(content);
  ASSERT_TRUE(payload);
  EXPECT_LT(payload->size() - 4, FastLzoSize(content));
}

TEST(PublishLzCommand, WritesThePayloadOrNothing) {
  TempFolder scratch;
  const fs::path in = scratch.path() / "ostrel-new";
  const fs::path out = scratch.path() / "ostrel-new.lz";
  WriteFile(in, GameLikeContent());

  ChildProcess run;
  ASSERT_TRUE(
      run.Start({kProgram, "lz", in.string(), out.string()}, scratch.path() / "err", false));
  EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(Unpack(ReadFile(out)), GameLikeContent());

  const fs::path missing_out = scratch.path() / "none.lz";
  ChildProcess failing;
  ASSERT_TRUE(
      failing.Start({kProgram, "lz", (scratch.path() / "missing").string(), missing_out.string()},
                    scratch.path() / "err2", false));
  // A missing input exits with 1, names the missing file on standard error and leaves no output
  // file.
  EXPECT_EQ(failing.Wait(std::chrono::seconds(60)), 1);
  EXPECT_NE(ReadFile(scratch.path() / "err2").find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(missing_out));
}
