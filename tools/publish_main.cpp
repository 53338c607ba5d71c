// ostrel-publish: builds what the publisher's web server hosts. One subcommand per product:
// "crclist" publishes a game folder as a file set.
#include "tools/publish_crclist.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;

constexpr std::string_view kUsage =
    "usage: ostrel-publish <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  crclist GAME_DIR OUT_DIR VERSION\n"
    "      Copies every file of GAME_DIR to OUT_DIR/VERSION/ (keeping paths and write times)\n"
    "      and writes the file list OUT_DIR/VERSION/crclist. Configure the launcher with\n"
    "      crcpatch_url = the URL of OUT_DIR and crcversion = VERSION.\n";

using Arguments = std::vector<std::string_view>;

int RunCrcList(const Arguments& args) {
  if (args.size() != 3) {
    std::cerr << "ostrel-publish crclist: expected GAME_DIR OUT_DIR VERSION\n\n" << kUsage;
    return kBadCommandLine;
  }
  if (!IsValidVersion(args[2])) {
    std::cerr << "ostrel-publish crclist: VERSION must name one folder (no separators, blanks, "
                 "\".\" or \"..\"): \""
              << args[2] << "\"\n";
    return kBadCommandLine;
  }
  PublishSummary summary;
  if (!PublishCrcList(std::string(args[0]), std::string(args[1]), args[2], summary, std::cerr)) {
    std::cerr << "ostrel-publish crclist: nothing was published\n";
    return kFailed;
  }
  std::cout << "Published " << summary.files << " files, " << summary.bytes << " bytes, to "
            << args[1] << "/" << args[2] << "/\n";
  return 0;
}

struct Command {
  std::string_view name;
  int (*run)(const Arguments&);
};

constexpr Command kCommands[] = {
    {"crclist", RunCrcList},
};

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2) {
    std::cerr << kUsage;
    return kBadCommandLine;
  }
  const Arguments args(argv + 2, argv + argc);
  for (const Command& command : kCommands)
    if (command.name == argv[1])
      return command.run(args);
  std::cerr << "ostrel-publish: unknown command \"" << argv[1] << "\"\n\n" << kUsage;
  return kBadCommandLine;
}
