// The launcher settings file "Ostrel.url.xml": where the local configuration, the remote
// configuration and the locale file are. Read first at startup, before the locale exists, so its
// messages are fixed English texts. A copy next to the executable wins over the archive's copy.
#pragma once

#include "base/message_list.h"
#include "config/web_origin.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EL_LauncherSettings {
  std::u16string localConfigPath;
  std::u16string remoteConfigPath;
  std::u16string languagePath;
  // Optional: how many game files are fetched at once (1..kMaxParallelDownloads); 0 when the
  // file does not say, and the program's default (or its command line) decides.
  size_t parallelDownloads = 0;
  // Optional "webOrigins": sites besides the news and notice pages' own whose pages may load
  // inside the launcher's web views (config/web_origin.h). Empty when the file does not say.
  std::vector<EL_WebOrigin> webOrigins;
};

inline constexpr size_t kMaxParallelDownloads = 16;

inline constexpr std::u16string_view kLauncherSettingsFile = u"Ostrel.url.xml";

// Reads prefix + "Ostrel.url.xml" (the prefix is glued on as text) from disk, else from the
// appended archive. On failure false, with the reason at level 2 in messages; out then holds the
// attributes read before the first missing or bad one.
bool LoadLauncherSettings(std::u16string_view prefix, EL_LauncherSettings& out,
                          EL_MessageList* messages);

// The number of parallel downloads as written in the settings file or on a command line: plain
// decimal digits from 1 to kMaxParallelDownloads, else nothing.
std::optional<size_t> ParseParallelDownloads(std::string_view text);
