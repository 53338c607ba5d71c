// The "patch.cfg" key/value file: nothing longer than its 255-byte pieces is ever kept, and a
// file written from pairs reads back with the last value of each key.
#include "base/key_value_list.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>

namespace {

// Letters, digits and a few marks: nothing the file format gives a meaning to (":", "#", blanks
// at the ends, line breaks).
std::string Word(FuzzedDataProvider& input, size_t most) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/=?&";
  std::string word;
  const size_t length = input.ConsumeIntegralInRange<size_t>(1, most);
  for (size_t i = 0; i < length; ++i)
    word += kChars[input.ConsumeIntegralInRange<size_t>(0, kChars.size() - 1)];
  return word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = ostrel::fuzz::AsText(data, size);
  EL_KeyValueList list;
  list.Load(ostrel::fuzz::WriteScratchFile("patch.cfg", raw));
  // Every key a line could name finds a value of at most 255 bytes, or none.
  for (size_t start = 0; start < raw.size();) {
    const size_t end = std::min(raw.find('\n', start), raw.size());
    const std::string_view line = raw.substr(start, end - start);
    const size_t colon = line.find(':');
    for (size_t cut = 0; colon != std::string_view::npos && cut <= colon; cut += 37)
      if (const std::string* value = list.Find(line.substr(cut, colon - cut)))
        FUZZ_CHECK(value->size() <= 255);
    start = end + 1;
  }

  // Round trip: lines of "key: value" that fit a piece.
  FuzzedDataProvider input(data, size);
  std::map<std::string, std::string> last;
  std::string text;
  const int pairs = input.ConsumeIntegralInRange(0, 20);
  for (int i = 0; i < pairs; ++i) {
    std::string key = Word(input, 100);
    if (!last.empty() && input.ConsumeBool())
      key = last.begin()->first; // a key on several lines
    const std::string value = Word(input, 150);
    text += key + ": " + value + "\n";
    last[key] = value;
  }
  EL_KeyValueList written;
  written.Load(ostrel::fuzz::WriteScratchFile("patch.cfg", text));
  for (const auto& [key, value] : last) {
    const std::string* found = written.Find(key);
    FUZZ_CHECK(found && *found == value);
  }
  FUZZ_CHECK(last.size() > 0 || written.Empty());
  return 0;
}
