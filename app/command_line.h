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
#include <vector>

class wxCmdLineParser;

struct EL_CommandLineOptions {
  std::u16string prefix;                // -p / --prefix
  std::optional<std::u16string> update; // -u / --update: the update step's copy target
  bool spawned = false;                 // -s / --spawned
  uint32_t launch_flags = 0;            // -n, -a, -c: LAUNCH_* bits
  std::u16string param;                 // --param: the client's --openid-authkey value
};

// What "ostrel --help" prints: every option with one line each.
extern const char kLauncherUsage[];
// True for the arguments (without the program) that ask for that help: "--help" or "-h" alone.
// They are answered before the window toolkit starts, so help works without a display.
bool AsksForHelp(const std::vector<std::string>& arguments);

// Gives the parser the option table and the switch characters (no default help or verbose).
void DescribeCommandLine(wxCmdLineParser& parser);

// Reads a parser that has parsed successfully.
EL_CommandLineOptions ReadCommandLine(const wxCmdLineParser& parser);

// The arguments (UTF-8, without the program) read as the launcher reads its own; nullopt when
// the parser refuses them.
std::optional<EL_CommandLineOptions> ParseCommandLine(const std::vector<std::string>& arguments);

// The argv of the elevated relaunch: program (this launcher's absolute path), then the arguments
// this launcher got, each passed on as it came (never joined into one text and split again, so a
// value with quotes or blanks stays one argument), less the update step and the spawned switch:
// "-u" with its target and "-s", in every spelling the parser accepts ("-u X", "-uX", "-u=X",
// "--update X", "--update=X", the same with N, and inside a cluster: "-asu X" passes on "-a").
// The launcher running as root therefore never copies itself over a path or deletes a file
// because of a relaunch. nullopt when the arguments do not parse, or when what is left would not
// read as the same options without those two: the relaunch is then refused, never guessed.
std::optional<std::vector<std::string>>
ElevatedRelaunchArgv(const std::string& program, const std::vector<std::string>& arguments);
