// Reads a multipart/byteranges body as it streams in, in pieces of any size: each part's
// Content-Range, then exactly that many bytes of it. Nothing is buffered but one header line,
// so a part of many MiB costs no memory. net/ internal (FetchRanges).
//
// The reader trusts nothing: the boundary must be a valid one, every part must name its range,
// header lines and the text around the parts are bounded, and a part's bytes must be followed by
// the boundary exactly where its Content-Range says they end. Whether a part's range is one that
// was asked is the caller's question (OnPart).
#pragma once

#include "net/content_range.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// True when content_type names multipart/byteranges (any letter case), whatever its parameters.
bool IsByterangesType(std::string_view content_type);

// The boundary parameter of a multipart/byteranges Content-Type, quoted or not; none when it is
// missing, empty, longer than 70 characters, or holds a character a boundary may not hold.
std::optional<std::string> ByterangesBoundary(std::string_view content_type);

class EL_MultipartReader {
public:
  class Handler {
  public:
    virtual ~Handler() = default;
    // A part begins: its bytes, range.last - range.first + 1 of them, follow. False ends the
    // reading (Stopped).
    virtual bool OnPart(const EL_ContentRange& range) = 0;
    // The next bytes of the current part, in order.
    virtual bool OnPartData(const char* data, size_t size) = 0;
  };

  enum class State {
    Reading,   // more is expected
    Stopped,   // the handler returned false
    Malformed, // the body breaks the format; error() says how
  };

  // The longest header line of a part, and the most bytes of a part's header block; the most
  // bytes before the first boundary and after the last one.
  static constexpr size_t kMaxLine = 1024;
  static constexpr size_t kMaxHeaderBlock = 4096;
  static constexpr size_t kMaxPreamble = 1024;
  static constexpr size_t kMaxEpilogue = 1024;

  EL_MultipartReader(std::string boundary, Handler& handler);

  // The next bytes of the body. Once the state is not Reading, more bytes change nothing.
  State Feed(const char* data, size_t size);
  // The body has ended: true when it ended right after its closing boundary (or within the
  // bounded text that may follow it). Sets Malformed otherwise.
  bool Finish();

  State state() const { return state_; }
  // What broke the body, in English for the log (empty while the state is not Malformed).
  const std::string& error() const { return error_; }
  // Parts begun so far.
  size_t parts() const { return parts_; }

private:
  enum class Step { Preamble, Headers, Data, Delimiter, AfterBoundary, Epilogue };
  // Takes bytes into line_ up to its LF; the bytes used. Sets Malformed on an overlong line.
  size_t TakeLine(const char* data, size_t size, size_t limit);
  void EndLine();
  void HeaderLine(std::string_view line);
  void Fail(std::string error);

  const std::string delimiter_; // "--" + boundary
  Handler& handler_;
  State state_ = State::Reading;
  Step step_ = Step::Preamble;
  std::string line_;
  bool line_done_ = false;
  size_t around_ = 0;      // bytes of preamble, or of the current header block, or of epilogue
  size_t matched_ = 0;     // bytes of "\r\n" + delimiter_ matched after a part's data
  uint64_t data_left_ = 0; // bytes of the current part still to come
  std::optional<EL_ContentRange> range_;
  size_t parts_ = 0;
  std::string error_;
};
