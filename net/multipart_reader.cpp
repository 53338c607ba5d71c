/*
 * Parses the parameters of a multipart/byteranges Content-Type and runs a streaming state machine
 * over the body. Feed walks step_ from Preamble to Headers, Data, Delimiter and AfterBoundary,
 * then back to Headers for the next part or on to Epilogue. Line-based steps gather bytes into
 * line_ with TakeLine and act on a whole line in EndLine, which passes header lines to HeaderLine.
 * Part bytes go straight to the handler, counted down from the part's Content-Range, and Delimiter
 * then demands CRLF plus the boundary at once. Fail marks the body Malformed, which ends Feed's
 * loop; Finish is called once the body has ended.
 */
#include "net/multipart_reader.h"

#include "base/text.h"

#include <algorithm>
#include <cstring>

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The characters a boundary may hold (RFC 2046's bchars); a blank never at its end.
bool IsBoundaryChar(char c) {
  // '\0' is tested first because strchr would otherwise match the string's own terminator.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != '\0' && std::strchr("'()+_,-./:=? ", c) != nullptr);
}

constexpr size_t kMaxBoundary = 70;

} // namespace

bool IsByterangesType(std::string_view content_type) {
  // Only the text before the first ';' is the media type; with no ';' substr takes the whole
  // string, so " Multipart/Byteranges ; boundary=x" is true.
  const std::string_view type = TrimBlanks(content_type.substr(0, content_type.find(';')));
  return EqualsNoCase(type, "multipart/byteranges");
}

std::optional<std::string> ByterangesBoundary(std::string_view content_type) {
  if (!IsByterangesType(content_type))
    return std::nullopt;
  // Starts at the first ';', or is empty when there is none, so each loop pass begins on a
  // parameter's ';'.
  std::string_view rest =
      content_type.substr(std::min(content_type.find(';'), content_type.size()));
  std::optional<std::string> boundary;
  while (!rest.empty()) {
    rest.remove_prefix(1); // the ';'
    // A quoted boundary may hold a ';' of its own.
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos)
      return std::nullopt;
    const std::string_view name = TrimBlanks(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    while (rest.starts_with(' ') || rest.starts_with('\t'))
      rest.remove_prefix(1);
    std::string_view value;
    if (rest.starts_with('"')) {
      const size_t close = rest.find('"', 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      value = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
      // After the closing quote only blanks may come before the next ';', so boundary="ab"c yields
      // none.
      if (!TrimBlanks(rest.substr(0, rest.find(';'))).empty())
        return std::nullopt;
    } else {
      value = TrimBlanks(rest.substr(0, rest.find(';')));
    }
    // Stops on the next ';', which the loop's first step removes, or empties rest.
    rest.remove_prefix(std::min(rest.find(';'), rest.size()));
    if (!EqualsNoCase(name, "boundary"))
      continue;
    // Two boundaries leave the body's framing to the reader's guess.
    if (boundary)
      return std::nullopt;
    boundary = std::string(value);
  }
  // Checked once after all parameters: boundary="a b" passes, while "a b " (trailing blank) or a
  // value of 71 characters yields none.
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary ||
      boundary->back() == ' ' || !std::all_of(boundary->begin(), boundary->end(), IsBoundaryChar))
    return std::nullopt;
  return boundary;
}

EL_MultipartReader::EL_MultipartReader(std::string boundary, Handler& handler)
    : delimiter_("--" + boundary), handler_(handler) {}

void EL_MultipartReader::Fail(std::string error) {
  state_ = State::Malformed;
  error_ = std::move(error);
}

size_t EL_MultipartReader::TakeLine(const char* data, size_t size, size_t limit) {
  const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
  // The piece is taken up to and including the LF; with no LF all of it is kept, and the line goes
  // on in the next Feed.
  const size_t take = end ? size_t(end - data) + 1 : size;
  // The limit covers the whole line so far, CR and LF included.
  if (line_.size() + take > limit) {
    Fail("a line of the multipart body is too long");
    // Returning size consumes the piece; Feed's loop then ends on the Malformed state.
    return size;
  }
  line_.append(data, take);
  line_done_ = end != nullptr;
  return take;
}

EL_MultipartReader::State EL_MultipartReader::Feed(const char* data, size_t size) {
  while (size > 0 && state_ == State::Reading) {
    size_t used = 0;
    switch (step_) {
    case Step::Data:
      // data_left_ is 64-bit; taking the minimum with size keeps the result within size_t.
      used = size_t(std::min<uint64_t>(size, data_left_));
      if (!handler_.OnPartData(data, used)) {
        state_ = State::Stopped;
        break;
      }
      data_left_ -= used;
      if (data_left_ == 0) {
        step_ = Step::Delimiter;
        // The match count survives across Feed calls, so a boundary split between pieces is still
        // matched.
        matched_ = 0;
      }
      break;
    case Step::Delimiter: {
      // The part's bytes end where its Content-Range says: the boundary must follow at once.
      const size_t expected = 2 + delimiter_.size();
      while (used < size && matched_ < expected) {
        // With delimiter "--XYZ", matched_ 0 to 6 expects '\r', '\n', '-', '-', 'X', 'Y', 'Z'.
        const char want = matched_ < 2 ? "\r\n"[matched_] : delimiter_[matched_ - 2];
        if (data[used] != want) {
          Fail("a part is not followed by the boundary where its Content-Range ends");
          break;
        }
        ++used;
        ++matched_;
      }
      // An incomplete match waits for the next Feed call.
      if (matched_ == expected)
        step_ = Step::AfterBoundary;
      break;
    }
    case Step::Epilogue:
      used = size;
      // Epilogue bytes are only counted, never parsed.
      around_ += size;
      if (around_ > kMaxEpilogue)
        Fail("too many bytes after the closing boundary");
      break;
    case Step::Preamble:
    case Step::Headers:
    case Step::AfterBoundary:
      used = TakeLine(data, size, step_ == Step::Preamble ? kMaxPreamble : kMaxLine);
      // TakeLine may have failed, in which case the line is not acted on.
      if (line_done_ && state_ == State::Reading)
        EndLine();
      break;
    }
    data += used;
    size -= used;
  }
  return state_;
}

void EL_MultipartReader::EndLine() {
  std::string_view line = line_;
  // EndLine runs only once line_done_ is set, so line_ always ends in LF here.
  line.remove_suffix(1); // the LF
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  switch (step_) {
  case Step::Preamble:
    // Whatever precedes the first boundary is ignored, within a bound.
    if (TrimBlanks(line) == delimiter_) {
      step_ = Step::Headers;
      around_ = 0;
      range_.reset();
    } else if (line.starts_with(delimiter_)) {
      Fail("the multipart body has no part");
    } else if ((around_ += line_.size()) > kMaxPreamble) {
      Fail("too many bytes before the first boundary");
    }
    break;
  case Step::Headers:
    // The blank line that ends the block counts as well.
    if ((around_ += line_.size()) > kMaxHeaderBlock) {
      Fail("the header of a part is too long");
    } else if (line.empty()) {
      if (!range_) {
        Fail("a part has no Content-Range");
        break;
      }
      ++parts_;
      step_ = Step::Data;
      // The range is inclusive: first 0 and last 99 give 100 bytes.
      data_left_ = range_->last - range_->first + 1;
      if (!handler_.OnPart(*range_))
        state_ = State::Stopped;
    } else {
      HeaderLine(line);
    }
    break;
  case Step::AfterBoundary: {
    const std::string_view rest = TrimBlanks(line);
    // A blank rest opens a new part; range_ is cleared so each part must bring its own
    // Content-Range.
    if (rest.empty()) {
      step_ = Step::Headers;
      around_ = 0;
      range_.reset();
    } else if (rest == "--") {
      step_ = Step::Epilogue;
      around_ = 0;
    } else {
      Fail("a boundary is followed by other text");
    }
    break;
  }
  default:
    break;
  }
  // Cleared after every whole line, so TakeLine's bound starts afresh.
  line_.clear();
  line_done_ = false;
}

void EL_MultipartReader::HeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  const std::string_view name = colon == std::string_view::npos ? "" : line.substr(0, colon);
  // A blank inside the name is rejected, so "Content-Range :" fails rather than being matched.
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
    Fail("a header line of a part is malformed");
    return;
  }
  if (!EqualsNoCase(name, "Content-Range"))
    return;
  if (range_) {
    Fail("a part has two Content-Range lines");
    return;
  }
  range_ = ParseContentRange(TrimBlanks(line.substr(colon + 1)));
  if (!range_)
    Fail("a part's Content-Range is malformed");
}

bool EL_MultipartReader::Finish() {
  if (state_ != State::Reading)
    return false;
  // The closing boundary may be the last bytes of the body, without a line end.
  if (step_ == Step::Epilogue || (step_ == Step::AfterBoundary && TrimBlanks(line_) == "--"))
    return true;
  // Any other step, such as a part with bytes still due or a header block not yet ended, means the
  // body was cut short.
  Fail("the multipart body ends before its closing boundary");
  return false;
}
