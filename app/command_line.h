// The launcher's command line: the option table handed to wxCmdLineParser and what the parsed
// options mean. Kept apart from the application object so it can be checked without a display.
//
// The switch characters are N and the hyphen: "-a" and "Na" are the same switch, "--auto-start"
// its long form, and a stray "NULL" reads as the switch "ULL", which is accepted and ignored.
// A slash does not start an option, and there are no positional arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class wxCmdLineParser;

struct EL_CommandLineOptions {
  std::u16string prefix;                // -p / --prefix
  std::optional<std::u16string> update; // -u / --update: the update step's copy target
  bool spawned = false;                 // -s / --spawned
  uint32_t launch_flags = 0;            // -n, -a, -c: LAUNCH_* bits
  std::u16string param;                 // --param: the client's --openid-authkey value
};

// Gives the parser the option table and the switch characters (no default help or verbose).
void DescribeCommandLine(wxCmdLineParser& parser);

// Reads a parser that has parsed successfully.
EL_CommandLineOptions ReadCommandLine(const wxCmdLineParser& parser);
