/*
 * Reads the launcher settings document from disk or, failing that, from the archive appended to
 * the executable, parses it as XML and copies the root element's attributes into the caller's
 * struct. The three path attributes are required. The download count and the origin list are
 * optional, and when present they are checked strictly. Each check stops at the first problem,
 * leaves one error-level message naming the file and returns false.
 */
#include "config/launcher_settings.h"

#include "base/loaders.h"
#include "base/text.h"

#include <tinyxml2.h>

namespace {

// messages may be null; every error here is formatted with the settings file's path as its only
// argument.
void AddError(EL_MessageList* messages, std::u16string_view format, const std::u16string& path) {
  if (messages)
    messages->AddFormat(EL_MessageList::kError, format, path);
}

} // namespace

std::optional<size_t> ParseParallelDownloads(std::string_view text) {
  // Plain decimal digits only: no sign, blanks or trailing text, which a number reader would let
  // through or wrap.
  if (text.empty() || text.size() > 2)
    return std::nullopt;
  // At most two digits reach this loop, so value stays below 100 and cannot wrap before the range
  // check: "07" gives 7, while "0" and "17" fail.
  size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value < 1 || value > kMaxParallelDownloads)
    return std::nullopt;
  return value;
}

bool LoadLauncherSettings(std::u16string_view prefix, EL_LauncherSettings& out,
                          EL_MessageList* messages) {
  std::u16string path(prefix);
  path += kLauncherSettingsFile;
  if (messages)
    messages->AddFormat(EL_MessageList::kInfo, u"Loading URL setting file (path='%s')", path);

  std::string bytes;
  // The archive is tried only when the disk read fails. When both fail, whatever either loader
  // reported is cleared, together with the info line above, so that only one error remains.
  if (!LoadFileFromDisk(bytes, path, messages) && !LoadFileFromSfxZip(bytes, path, messages)) {
    if (messages) {
      messages->Clear();
      messages->Add(u"URL setting file not found", EL_MessageList::kError);
    }
    return false;
  }

  tinyxml2::XMLDocument document;
  if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
    AddError(messages, u"Error while parsing XML (%s)", path);
    return false;
  }
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (!root) {
    AddError(messages, u"No first element in XML (%s)", path);
    return false;
  }

  // The table order decides which missing attribute is reported first and which fields of out have
  // already been written when reading stops.
  struct Setting {
    const char* attribute;
    std::u16string EL_LauncherSettings::*member;
    std::u16string_view missing;
  };
  static const Setting kSettings[] = {
      {"localConfigPath", &EL_LauncherSettings::localConfigPath,
       u"Cannot find localConfigPath setting! (%s)"},
      {"remoteConfigPath", &EL_LauncherSettings::remoteConfigPath,
       u"Cannot find remoteConfigPath setting! (%s)"},
      {"languagePath", &EL_LauncherSettings::languagePath,
       u"Cannot find languagePath setting! (%s)"},
  };
  for (const Setting& setting : kSettings) {
    const char* value = root->Attribute(setting.attribute);
    if (!value) {
      AddError(messages, setting.missing, path);
      return false;
    }
    out.*setting.member = AnsiToWide(value);
  }
  // When the attribute is absent, out.parallelDownloads keeps whatever the caller put there.
  if (const char* count = root->Attribute("parallelDownloads")) {
    const std::optional<size_t> value = ParseParallelDownloads(count);
    if (!value) {
      AddError(messages, u"Bad parallelDownloads setting, a number from 1 to 16 is expected! (%s)",
               path);
      return false;
    }
    out.parallelDownloads = *value;
  }
  if (const char* list = root->Attribute("webOrigins")) {
    // A list read loosely could let in a site the publisher did not mean; a typo fails startup
    // where the publisher sees it.
    std::optional<std::vector<EL_WebOrigin>> origins = ParseWebOriginList(list);
    if (!origins) {
      AddError(messages,
               u"Bad webOrigins setting, scheme://host[:port] entries separated by blanks are "
               u"expected! (%s)",
               path);
      return false;
    }
    out.webOrigins = std::move(*origins);
  }
  return true;
}
