// The launcher settings file: a file that loads gives the three paths exactly as written (as
// UTF-8 text), one that does not says why; a file written from three paths reads them back.
#include "config/launcher_settings.h"
#include "base/loaders.h"
#include "base/text.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

// Path-like text; XML's special characters are written as entities by Escape.
std::string PathText(FuzzedDataProvider& input) {
  static constexpr std::string_view kChars = "abcXYZ019 ./\\:_-%?&=<>\"'\xC3\xA4";
  std::string text;
  const size_t length = input.ConsumeIntegralInRange<size_t>(0, 40);
  for (size_t i = 0; i < length; ++i) {
    const size_t at = input.ConsumeIntegralInRange<size_t>(0, kChars.size() - 1);
    if (kChars[at] == '\xC3' || kChars[at] == '\xA4')
      text += "\xC3\xA4"; // whole characters only
    else
      text += kChars[at];
  }
  return text;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::fuzz::LooseFilesOnly();
  const std::u16string prefix = FromPath(ostrel::fuzz::ScratchFolder()) + u"/";

  ostrel::fuzz::WriteScratchFile("Ostrel.url.xml", ostrel::fuzz::AsText(data, size));
  EL_LauncherSettings settings;
  EL_MessageList messages;
  if (!LoadLauncherSettings(prefix, settings, &messages))
    FUZZ_CHECK(messages.HasErrors());

  FuzzedDataProvider input(data, size);
  const std::string local = PathText(input), remote = PathText(input), language = PathText(input);
  const std::string document = "<torrent_url localConfigPath=\"" + Escape(local) +
                               "\" remoteConfigPath=\"" + Escape(remote) + "\" languagePath=\"" +
                               Escape(language) + "\"/>";
  ostrel::fuzz::WriteScratchFile("Ostrel.url.xml", document);
  EL_LauncherSettings read;
  FUZZ_CHECK(LoadLauncherSettings(prefix, read, nullptr));
  FUZZ_CHECK(read.localConfigPath == Utf8ToWide(local));
  FUZZ_CHECK(read.remoteConfigPath == Utf8ToWide(remote));
  FUZZ_CHECK(read.languagePath == Utf8ToWide(language));
  return 0;
}
