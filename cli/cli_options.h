// The command line of ostrel-patch:
//   ostrel-patch [--dir DIR] [-p PREFIX] [-n] [-j N] [--verify] [--accept-notice] [--quiet]
// Arguments are taken as UTF-8 whatever the locale; the paths among them keep bytes that are not
// UTF-8 (PathBytesToWide), so folder names reach the system intact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct EL_CliOptions {
  std::u16string dir;    // the launcher's folder; empty: the program's own folder
  std::u16string prefix; // glued in front of "Ostrel.url.xml"
  bool no_data_patch = false;
  bool accept_notice = false;
  bool quiet = false;
  size_t jobs = 0;     // files fetched at once, 1..16; 0: not given (the settings file decides)
  bool verify = false; // confirm every file by its CRC-32, whatever its write time says
};

enum class EL_CliParse { Run, Help, Error };

// Options take their value as the next argument or after "=" (long) or glued on (short: -pX).
// On Error, error holds what was wrong.
EL_CliParse ParseCliOptions(const std::vector<std::string_view>& args, EL_CliOptions& options,
                            std::string& error);

extern const char kCliUsage[];
