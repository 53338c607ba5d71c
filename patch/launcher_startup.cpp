#include "patch/launcher_startup.h"

#include "base/locale_strings.h"
#include "base/message_list.h"
#include "config/launcher_settings.h"
#include "config/publisher_trust.h"

bool LoadLauncherStartup(std::u16string_view prefix, EL_PatchThreadSettings& settings,
                         EL_MessageList* messages) {
  // Each step reports into a list of its own: the notes of a step that went well would only
  // stand in front of the reason the next one failed.
  EL_MessageList step;
  EL_LauncherSettings file;
  if (!LoadLauncherSettings(prefix, file, &step)) {
    if (messages)
      messages->Append(step);
    return false;
  }
  step.Clear();
  EL_LocaleStrings& strings = EL_LocaleStrings::Get();
  if (!strings.LoadFile(file.languagePath, &step)) {
    if (messages)
      messages->Append(step);
    return false;
  }
  strings.SetPatcherVersion();
  // A program that carries the publisher's key but cannot read it must not fall back to taking
  // unsigned releases.
  step.Clear();
  if (!LoadPublisherTrust(settings.publisher_trust, &step)) {
    if (messages)
      messages->Append(step);
    return false;
  }

  settings.local_config_path = file.localConfigPath;
  settings.remote_config_path = file.remoteConfigPath;
  settings.language_path = file.languagePath;
  settings.prefix = prefix;
  settings.web_origins = file.webOrigins;
  if (file.parallelDownloads)
    settings.connections = file.parallelDownloads;
  return true;
}
