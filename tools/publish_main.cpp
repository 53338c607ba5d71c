// ostrel-publish: builds what the publisher's web server hosts. One subcommand per product:
// "crclist" publishes a game folder as a file set, "lz" packs one file as a payload, "keygen" and
// "sign" make and use the key that launcher updates are signed with, "crc32" prints the CRC-32
// that the configuration states for a new launcher.
#include "base/file_crc.h"
#include "base/text.h"
#include "tools/publish_crclist.h"
#include "tools/publish_keys.h"
#include "tools/publish_lz.h"

#include <algorithm>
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
    "      crcpatch_url = the URL of OUT_DIR and crcversion = VERSION.\n"
    "  lz IN OUT\n"
    "      Packs the file IN into the payload OUT (LZO1X, the unpacked size up front), the form\n"
    "      the launcher downloads when a URL ends in .lz.\n"
    "  keygen KEYFILE\n"
    "      Makes the key that launcher updates are signed with: the secret key goes to KEYFILE\n"
    "      (never replaced), the public key for update_public_key to standard output.\n"
    "  sign KEYFILE FILE\n"
    "      Prints the signature of FILE for new_patcher_sig.\n"
    "  crc32 FILE\n"
    "      Prints the CRC-32 of FILE for new_patcher_crc32.\n";

using Arguments = std::vector<std::string_view>;

int RunCrcList(const Arguments& args) {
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

int RunLz(const Arguments& args) {
  uint64_t packed = 0;
  if (!PublishLz(std::string(args[0]), std::string(args[1]), packed, std::cerr)) {
    std::cerr << "ostrel-publish lz: nothing was written\n";
    return kFailed;
  }
  std::cout << "Packed " << args[0] << " into " << args[1] << " (" << packed << " bytes)\n";
  return 0;
}

int RunKeygen(const Arguments& args) {
  std::string public_key;
  if (!GenerateKeyFile(std::string(args[0]), public_key, std::cerr))
    return kFailed;
  // Standard output carries the key alone, so scripts can take it as it is.
  std::cout << public_key << "\n";
  std::cerr << "Secret key written to " << args[0]
            << "; keep it safe. Put the public key above into update_public_key.\n";
  return 0;
}

int RunSign(const Arguments& args) {
  std::string signature;
  if (!SignFile(std::string(args[0]), std::string(args[1]), signature, std::cerr))
    return kFailed;
  std::cout << signature << "\n";
  return 0;
}

int RunCrc32(const Arguments& args) {
  uint32_t crc = 0;
  if (!ComputeFileCrc32(&crc, FromPath(std::filesystem::path(args[0])))) {
    std::cerr << "ostrel-publish crc32: cannot read \"" << args[0] << "\"\n";
    return kFailed;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", crc);
  std::cout << text << "\n";
  return 0;
}

// run is called only with as many arguments as arguments names (words between blanks).
struct Command {
  std::string_view name;
  std::string_view arguments;
  int (*run)(const Arguments&);
};

constexpr Command kCommands[] = {
    {"crclist", "GAME_DIR OUT_DIR VERSION", RunCrcList},
    {"lz", "IN OUT", RunLz},
    {"keygen", "KEYFILE", RunKeygen},
    {"sign", "KEYFILE FILE", RunSign},
    {"crc32", "FILE", RunCrc32},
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
  for (const Command& command : kCommands) {
    if (command.name != argv[1])
      continue;
    if (args.size() !=
        size_t(1 + std::count(command.arguments.begin(), command.arguments.end(), ' '))) {
      std::cerr << "ostrel-publish " << command.name << ": expected " << command.arguments << "\n\n"
                << kUsage;
      return kBadCommandLine;
    }
    return command.run(args);
  }
  std::cerr << "ostrel-publish: unknown command \"" << argv[1] << "\"\n\n" << kUsage;
  return kBadCommandLine;
}
