/*
 * Checks EL_MultipartReader, which reads a multipart/byteranges body fed to it in pieces and
 * reports each part's Content-Range and data to a Handler. It also checks how the boundary is
 * taken from a Content-Type. Recorder turns the callbacks into "first-last:data" strings.
 * ReadPieces cuts a body at given offsets, feeds the pieces in turn and then calls Finish. The
 * tests feed bodies split at every offset, lenient forms, broken bodies under two different
 * cuttings, a handler that stops the reader, and a range of Content-Type values.
 */
#include "net/multipart_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Records what the reader reports as "first-last:bytes" per part.
class Recorder final : public EL_MultipartReader::Handler {
public:
  // The part is pushed before the comparison, so stop_at_part = n returns false on the nth part.
  // The default 0 never matches, because the size is at least 1 after the push, so it never stops.
  bool OnPart(const EL_ContentRange& range) override {
    parts.push_back(std::to_string(range.first) + "-" + std::to_string(range.last) + ":");
    return stop_at_part != parts.size();
  }
  // One part's data can come in several calls when the body is cut inside it, so each call appends
  // to the latest entry. Data arriving before any OnPart fails the test and is dropped.
  bool OnPartData(const char* data, size_t size) override {
    EXPECT_FALSE(parts.empty());
    if (!parts.empty())
      parts.back().append(data, size);
    return true;
  }
  std::vector<std::string> parts;
  size_t stop_at_part = 0;
};

// The state after feeding body in the given pieces, then Finish when still reading.
struct Read {
  EL_MultipartReader::State state;
  bool finished;
  std::vector<std::string> parts;
  std::string error;
};

Read ReadPieces(const std::string& body, const std::vector<size_t>& cuts,
                const std::string& boundary = "XyZ") {
  Recorder recorder;
  EL_MultipartReader reader(boundary, recorder);
  size_t at = 0;
  // Cuts must be non-decreasing offsets, since end - at is unsigned. Adding body.size() lets the
  // last piece run to the end. A cut of 0 or of body.size() feeds an empty piece, so empty Feeds
  // get exercised too.
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    reader.Feed(body.data() + at, end - at);
    at = end;
  }
  // The && means Finish is called only while the reader is still Reading. A body already Malformed
  // or Stopped therefore counts as not finished.
  const bool finished = reader.state() == EL_MultipartReader::State::Reading && reader.Finish();
  return {reader.state(), finished, recorder.parts, reader.error()};
}

// As nginx sends it: a line end before the first boundary, a Content-Type per part.
const std::string kTwoParts = "\r\n--XyZ\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "Content-Range: bytes 0-4/100\r\n"
                              "\r\n"
                              "hello"
                              "\r\n--XyZ\r\n"
                              "Content-Range: bytes 50-52/100\r\n"
                              "\r\n"
                              "a\r\n"
                              "\r\n--XyZ--\r\n";

TEST(MultipartReaderTest, ReadsThePartsWhereverTheBodyIsSplit) {
  // Content-Range 50-52 is 3 bytes, so the second part is "a\r\n" with its own line end. Only the
  // "\r\n" before the next boundary belongs to the delimiter.
  const std::vector<std::string> expected = {"0-4:hello", "50-52:a\r\n"};
  // The cut goes from 0 up to the full size inclusive, covering every split point and both empty
  // ends. The loop after this one then feeds a single byte per call.
  for (size_t cut = 0; cut <= kTwoParts.size(); ++cut) {
    const Read read = ReadPieces(kTwoParts, {cut});
    ASSERT_TRUE(read.finished) << "split at " << cut << ": " << read.error;
    ASSERT_EQ(read.parts, expected) << "split at " << cut;
  }
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < kTwoParts.size(); ++i)
    every_byte.push_back(i);
  const Read read = ReadPieces(kTwoParts, every_byte);
  EXPECT_TRUE(read.finished) << read.error;
  EXPECT_EQ(read.parts, expected);
}

TEST(MultipartReaderTest, AcceptsTheFormsOtherServersSend) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"no line end before the first boundary, none after the last",
       "--XyZ\r\nContent-Range: bytes 1-1/2\r\n\r\nb\r\n--XyZ--"},
      {"bare line feeds in the part header, blanks after boundaries, a short preamble and epilogue",
       "preamble\r\n--XyZ  \nCONTENT-RANGE:bytes 1-1/2\n\nb\r\n--XyZ-- \r\nepilogue\r\n"},
  };
  for (const Case& c : cases) {
    const Read read = ReadPieces(c.body, {});
    EXPECT_TRUE(read.finished) << c.what << ": " << read.error;
    EXPECT_EQ(read.parts, std::vector<std::string>{"1-1:b"}) << c.what;
  }
}

TEST(MultipartReaderTest, RefusesBrokenBodies) {
  // Together with the "X-A: " before it, this line runs past kMaxLine.
  const std::string long_line(EL_MultipartReader::kMaxLine, 'a');
  struct Case {
    const char* what;
    std::string body;
    // The number of OnPart calls before Malformed. For example, 0-1 names 2 bytes, so "abc" is
    // found too long only after its part has begun.
    size_t parts_begun; // before the fault was found
  };
  const Case cases[] = {
      {"a part longer than its Content-Range",
       "--XyZ\r\nContent-Range: bytes 0-1/9\r\n\r\nabc\r\n--XyZ--\r\n", 1},
      {"a part shorter than its Content-Range",
       "--XyZ\r\nContent-Range: bytes 0-3/9\r\n\r\nab\r\n--XyZ--\r\n", 1},
      {"another boundary after a part",
       "--XyZ\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--XyW--\r\n", 1},
      {"no Content-Range", "--XyZ\r\nContent-Type: text/plain\r\n\r\nab\r\n--XyZ--\r\n", 0},
      {"two Content-Ranges",
       "--XyZ\r\nContent-Range: bytes 0-1/9\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--XyZ--", 0},
      {"a Content-Range that does not read",
       "--XyZ\r\nContent-Range: bytes 3-1/9\r\n\r\nab\r\n--XyZ--\r\n", 0},
      {"a header line without a name", "--XyZ\r\n: x\r\n\r\n", 0},
      {"a folded header line", "--XyZ\r\nContent-Range: bytes 0-1/9\r\n more\r\n\r\n", 0},
      {"a header line too long", "--XyZ\r\nX-A: " + long_line + "\r\n", 0},
      {"a header block too long",
       "--XyZ\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 100; ++i)
               lines += "X-Filler: " + std::string(60, 'f') + "\r\n";
             return lines;
           }(),
       0},
      {"a preamble too long", std::string(2000, 'p') + "\r\n--XyZ\r\n", 0},
      {"no part at all", "\r\n--XyZ--\r\n", 0},
      {"text after a boundary", "--XyZ\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--XyZ junk\r\n",
       1},
      {"an endless epilogue",
       "--XyZ\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--XyZ--\r\n" + std::string(2000, 'e'), 1},
      {"the body ends in a part", "--XyZ\r\nContent-Range: bytes 0-8/9\r\n\r\nab", 1},
      {"the body ends before the closing boundary",
       "--XyZ\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--XyZ\r\n", 1},
      {"an empty body", "", 0},
  };
  for (const Case& c : cases) {
    // Each body is fed whole (the cut at 0 only adds an empty first piece) and also split in half.
    // The refusal must not depend on where the pieces end.
    for (size_t cut : {size_t(0), c.body.size() / 2}) {
      const Read read = ReadPieces(c.body, {cut});
      EXPECT_FALSE(read.finished) << c.what;
      EXPECT_EQ(read.state, EL_MultipartReader::State::Malformed) << c.what;
      EXPECT_FALSE(read.error.empty()) << c.what;
      EXPECT_EQ(read.parts.size(), c.parts_begun) << c.what;
    }
  }
}

TEST(MultipartReaderTest, StopsWhenTheHandlerSaysSo) {
  Recorder recorder;
  recorder.stop_at_part = 1;
  EL_MultipartReader reader("XyZ", recorder);
  // With stop_at_part 1 the first OnPart returns false, so Feed reports Stopped and none of that
  // part's data reaches the recorder. Finish after a stop returns false.
  EXPECT_EQ(reader.Feed(kTwoParts.data(), kTwoParts.size()), EL_MultipartReader::State::Stopped);
  EXPECT_EQ(recorder.parts, std::vector<std::string>{"0-4:"});
  EXPECT_FALSE(reader.Finish());
}

TEST(MultipartReaderTest, TakesTheBoundaryOnlyFromAByterangesType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  // Per these cases, type and parameter names ignore case and a quoted value is unquoted. A
  // boundary of 70 characters is accepted and one of 71 is refused. An empty value, a quoted
  // trailing blank, control or non-ASCII bytes, a NUL, a stray quote, an unclosed quote or a
  // repeated boundary parameter yields nothing, and so does any other type.
  const Case cases[] = {
      {"multipart/byteranges; boundary=00000000001", "00000000001"},
      {"Multipart/ByteRanges;boundary=\"a b=c\"; q=1", "a b=c"},
      {"multipart/byteranges; charset=x; BOUNDARY=k'()+_,-./:=?", "k'()+_,-./:=?"},
      {"multipart/byteranges; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
      {"multipart/byteranges; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/byteranges; boundary=", std::nullopt},
      {"multipart/byteranges; boundary=\"\"", std::nullopt},
      {"multipart/byteranges; boundary=\"ends in a blank \"", std::nullopt},
      {"multipart/byteranges; boundary=a\r\nb", std::nullopt},
      {"multipart/byteranges; boundary=a\"b", std::nullopt},
      {"multipart/byteranges; boundary=\"unclosed", std::nullopt},
      {"multipart/byteranges; boundary=a; boundary=b", std::nullopt},
      {"multipart/byteranges; boundary=caf\xc3\xa9", std::nullopt},
      {"multipart/byteranges; boundary=a\0b"s, std::nullopt},
      {"multipart/byteranges", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/octet-stream", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ByterangesBoundary(c.content_type), c.boundary) << c.content_type;
  // Surrounding blanks and case do not matter, but the type name must match whole, not as a
  // prefix.
  EXPECT_TRUE(IsByterangesType(" multipart/BYTERANGES ; boundary=a"));
  EXPECT_FALSE(IsByterangesType("multipart/byteranges2"));
}

} // namespace
