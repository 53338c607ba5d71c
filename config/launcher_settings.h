// The launcher settings file "Ostrel.url.xml": where the local configuration, the remote
// configuration and the locale file are. Read first at startup, before the locale exists, so its
// messages are fixed English texts. A copy next to the executable wins over the archive's copy.
#pragma once

#include "base/message_list.h"

#include <string>
#include <string_view>

struct EL_LauncherSettings {
  std::u16string localConfigPath;
  std::u16string remoteConfigPath;
  std::u16string languagePath;
  // Optional: the publisher's Ed25519 key (hex) that a new launcher's signature must verify
  // against; without it no downloaded launcher is started.
  std::u16string update_public_key;
};

inline constexpr std::u16string_view kLauncherSettingsFile = u"Ostrel.url.xml";

// Reads prefix + "Ostrel.url.xml" (the prefix is glued on as text) from disk, else from the
// appended archive. On failure false, with the reason at level 2 in messages; out then holds the
// attributes read before the first missing one.
bool LoadLauncherSettings(std::u16string_view prefix, EL_LauncherSettings& out,
                          EL_MessageList* messages);
