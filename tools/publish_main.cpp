// ostrel-publish: builds what the publisher's web server hosts. One subcommand per product:
// "init" starts a publisher's folder, "launcher" makes a released launcher program the
// publisher's own, "crclist" publishes a game folder as a file set, "lz" packs one file as a
// payload, "keygen" makes the publisher's key, "sign-config" and "sign-set" write the signed
// statements a launcher that carries the key demands, "crc32" prints the CRC-32 that the
// configuration states for a new launcher.
#include "base/file_crc.h"
#include "base/text.h"
#include "tools/publish_crclist.h"
#include "tools/publish_init.h"
#include "tools/publish_keys.h"
#include "tools/publish_launcher.h"
#include "tools/publish_lz.h"
#include "tools/publish_sign.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit codes as Usage states them: 1 when a step failed, 2 when the command line was refused
// before any work; success is 0.
constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;

using Arguments = std::vector<std::string_view>;

// Declared ahead because the error paths above kCommands print the full usage, which is built from
// that table further down.
std::string Usage();

// Printed whether or not a previous release is compared: such a file costs every update in full.
void WarnOfRandomLookingFiles(const std::vector<PublishedFile>& published) {
  // Only files that crclist marked as looking random are named, each on its own warning line on
  // standard error, so standard output keeps only the summary.
  for (const PublishedFile& file : published)
    if (file.looks_random)
      std::cerr << "warning: " << file.name
                << " looks compressed or encrypted as a whole: a small change to its content "
                   "changes most of its bytes, and players fetch it whole. Pack it uncompressed "
                   "(or in independently compressed blocks) to let updates fetch only what "
                   "changed.\n";
}

// cost.fetched_bytes already includes the bytes of files fetched whole, so the second line's total
// covers both whole and partial fetches.
void PrintReleaseCost(const ReleaseCost& cost, std::string_view previous) {
  std::cout << "Against " << previous << ": " << cost.unchanged_files << " files unchanged, "
            << cost.whole_files << " new or changed files fetched whole (" << cost.whole_bytes
            << " bytes), " << cost.partial.size() << " changed big files fetched in part\n";
  std::cout << "A player of " << previous << " fetches " << cost.fetched_bytes << " bytes of the "
            << cost.changed_bytes << " bytes of new or changed files\n";
  for (const FileCost& file : cost.partial)
    std::cout << "  " << file.name << ": " << file.size << " bytes, fetches " << file.fetched
              << " bytes\n";
}

// Shared by every malformed crclist option: a missing value, an unknown option or an unparsable
// threshold all print the same hint and exit with 2.
int CrcListUsageError() {
  std::cerr << "ostrel-publish crclist: the options are --chunk-threshold BYTES (digits, then K, "
               "M or G if you like) and --previous PREV_VERSION\n\n"
            << Usage();
  return kBadCommandLine;
}

// args holds GAME_DIR, OUT_DIR and VERSION at 0 to 2 and option pairs from 3 on; main has already
// checked that at least those three are present.
int RunCrcList(const Arguments& args) {
  if (!IsValidVersion(args[2])) {
    std::cerr << "ostrel-publish crclist: VERSION must name one folder (no separators, blanks, "
                 "\".\" or \"..\"): \""
              << args[2] << "\"\n";
    return kBadCommandLine;
  }
  PublishOptions options;
  std::optional<std::string_view> previous;
  // Options are read as name and value pairs; a later occurrence of the same option replaces the
  // earlier value.
  for (size_t i = 3; i < args.size(); i += 2) {
    // An option name in the last slot has no value, as in "crclist g o v --previous".
    if (i + 1 >= args.size())
      return CrcListUsageError();
    if (args[i] == "--chunk-threshold") {
      const std::optional<uint64_t> threshold = ParseByteCount(args[i + 1]);
      if (!threshold)
        return CrcListUsageError();
      options.chunk_threshold = *threshold;
    } else if (args[i] == "--previous") {
      previous = args[i + 1];
      // Comparing a version with itself is refused, since the previous release would be read from
      // the very folder being published.
      if (!IsValidVersion(*previous) || *previous == args[2]) {
        std::cerr << "ostrel-publish crclist: --previous names another version published in "
                     "OUT_DIR: \""
                  << *previous << "\"\n";
        return kBadCommandLine;
      }
    } else {
      return CrcListUsageError();
    }
  }
  // A wrong previous release is found before anything is written.
  PreviousRelease previous_release;
  // The path is OUT_DIR joined with PREV_VERSION; the IsValidVersion check above keeps that join
  // to one folder level.
  if (previous &&
      !LoadPreviousRelease(std::filesystem::path(std::string(args[1])) / std::string(*previous),
                           previous_release, std::cerr)) {
    std::cerr << "ostrel-publish crclist: nothing was published\n";
    return kFailed;
  }
  PublishSummary summary;
  if (!PublishCrcList(std::string(args[0]), std::string(args[1]), args[2], options, summary,
                      std::cerr)) {
    std::cerr << "ostrel-publish crclist: nothing was published\n";
    return kFailed;
  }
  std::cout << "Published " << summary.files << " files, " << summary.bytes << " bytes, to "
            << args[1] << "/" << args[2] << "/\n";
  std::cout << "Wrote " << summary.indexes << " chunk indexes, " << summary.index_bytes
            << " bytes, to " << args[1] << "/" << args[2] << "/chunks/\n";
  WarnOfRandomLookingFiles(summary.published);
  // The comparison uses what PublishCrcList just reported, not files reread from disk, and is
  // printed only when --previous was given.
  if (previous)
    PrintReleaseCost(CompareReleases(previous_release, summary.published), *previous);
  return 0;
}

int RunLz(const Arguments& args) {
  // packed is filled only on success, so its zero start is never printed.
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
  // The notice goes to standard error so it never mixes with the key on standard output.
  std::cerr << "Secret key written to " << args[0]
            << "; keep it safe. The public key above goes into the launcher's publisher.keys.\n";
  return 0;
}

// As the configuration's new_patcher_crc32 takes it.
std::string FormatCrc32(uint32_t crc) {
  char text[16];
  // Sixteen bytes hold "0x", eight hex digits and the terminator; a CRC of 255 gives "0x000000ff".
  std::snprintf(text, sizeof text, "0x%08x", crc);
  return text;
}

int RunCrc32(const Arguments& args) {
  uint32_t crc = 0;
  // Any false result from ComputeFileCrc32 is reported as a read failure; no other reason is
  // given.
  if (!ComputeFileCrc32(&crc, FromPath(std::filesystem::path(args[0])))) {
    std::cerr << "ostrel-publish crc32: cannot read \"" << args[0] << "\"\n";
    return kFailed;
  }
  std::cout << FormatCrc32(crc) << "\n";
  return 0;
}

int RunLauncher(const Arguments& args) {
  std::optional<std::string_view> program, folder, out;
  // "[OPTIONS]" has no blank, so main computes words = 1 and lets any count through; every check
  // on these arguments happens here.
  for (size_t i = 0; i < args.size(); i += 2) {
    // option points at the optional this flag fills, or is null for an unknown flag.
    std::optional<std::string_view>* option = args[i] == "--program"  ? &program
                                              : args[i] == "--folder" ? &folder
                                              : args[i] == "--out"    ? &out
                                                                      : nullptr;
    // One test refuses an unknown flag, a flag with no value after it and a flag already set, so
    // "--out a --out b" fails instead of taking b.
    if (!option || i + 1 >= args.size() || *option) {
      std::cerr << "ostrel-publish launcher: expected --program PROGRAM --folder DIR --out OUT, "
                   "each once\n";
      return kBadCommandLine;
    }
    *option = args[i + 1];
  }
  // Reached when a flag was left out entirely, including when no arguments were given at all.
  if (!program || !folder || !out) {
    std::cerr << "ostrel-publish launcher: expected --program PROGRAM --folder DIR --out OUT\n";
    return kBadCommandLine;
  }
  BrandedLauncher made;
  if (!MakeBrandedLauncher(std::string(*program), std::string(*folder), std::string(*out), made,
                           std::cerr)) {
    std::cerr << "ostrel-publish launcher: nothing was written\n";
    return kFailed;
  }
  std::cout << "Wrote " << *out << ": " << made.size << " bytes, the program's own "
            << made.program_bytes << " and " << made.files.size() << " files of " << *folder
            << "\n";
  std::cout << "CRC-32: " << FormatCrc32(made.crc32) << "\n";
  std::cout << "SHA-256: " << made.sha256 << "\n";
  // What a configuration states to offer this program to the players' launchers as an update.
  std::cout << "new_patcher_crc32=\"" << FormatCrc32(made.crc32) << "\" new_patcher_sha256=\""
            << made.sha256 << "\" new_patcher_size=\"" << made.size << "\"\n";
  return 0;
}

int RunInit(const Arguments& args) {
  std::string_view product = "My Game";
  // main lets DIR through with anything after it; only DIR alone or DIR --product NAME are
  // accepted, so any other shape is refused here.
  if (args.size() == 3 && args[1] == "--product") {
    product = args[2];
  } else if (args.size() != 1) {
    std::cerr << "ostrel-publish init: expected DIR [--product NAME]\n";
    return kBadCommandLine;
  }
  if (!InitPublisherFolder(std::string(args[0]), product, std::cerr)) {
    std::cerr << "ostrel-publish init: the folder is not complete\n";
    return kFailed;
  }
  std::cout << "Made " << args[0] << "/ for \"" << product << "\": read " << args[0]
            << "/README.md for the next steps\n";
  return 0;
}

// PRODUCT SERIAL [--expires-days N] [--next-key PUBLIC_KEY], from args[first] on.
std::optional<SignOptions> ReadSignOptions(const Arguments& args, size_t first,
                                           std::string_view command) {
  SignOptions options;
  // Lifetime of the signed statement when --expires-days is absent.
  int64_t days = 365;
  // Each refusal prints its reason under the command's name; the lambda returns std::nullopt_t,
  // which converts to the function's optional result.
  auto bad = [&](std::string_view what) {
    std::cerr << "ostrel-publish " << command << ": " << what << "\n";
    return std::nullopt;
  };
  // PRODUCT and SERIAL must both be present; main only guaranteed the words before them.
  if (args.size() < first + 2)
    return bad("expected PRODUCT and SERIAL");
  options.product = std::string(args[first]);
  // Refused when empty or when it holds a carriage return or line feed.
  if (options.product.empty() || options.product.find_first_of("\r\n") != std::string::npos)
    return bad("PRODUCT must be one line of text");
  const std::string_view serial = args[first + 1];
  // The empty test is needed because from_chars on empty text leaves ptr at the end; otherwise the
  // pointer test catches text like "12x", where parsing stops at x.
  if (serial.empty() ||
      std::from_chars(serial.data(), serial.data() + serial.size(), options.serial).ptr !=
          serial.data() + serial.size())
    return bad("SERIAL must be a whole number");
  for (size_t i = first + 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size())
      return bad("an option without its value");
    const std::string_view value = args[i + 1];
    // days is held to 1 through 36500, so days * 86400 stays far inside int64_t.
    if (args[i] == "--expires-days") {
      if (std::from_chars(value.data(), value.data() + value.size(), days).ptr !=
              value.data() + value.size() ||
          days < 1 || days > 36500)
        return bad("--expires-days takes a number of days from 1 to 36500");
    } else if (args[i] == "--next-key") {
      // The key is parsed, stored and tested in one step; a later --next-key replaces an earlier
      // one.
      if (!(options.next_key = ParsePublicKey(value)))
        return bad("--next-key takes a public key of keygen (64 hex digits)");
    } else {
      return bad("unknown option " + std::string(args[i]));
    }
  }
  // expires is seconds since the system clock's epoch plus whole days: --expires-days 2 adds
  // 172800 seconds.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  options.expires = std::chrono::duration_cast<std::chrono::seconds>(now).count() + days * 86400;
  return options;
}

int RunSignConfig(const Arguments& args) {
  // KEYFILE and CONFIG sit at 0 and 1, so the sign options start at 2; a bad option exits with 2,
  // a failed signing with 1.
  const std::optional<SignOptions> options = ReadSignOptions(args, 2, "sign-config");
  if (!options)
    return kBadCommandLine;
  if (!SignConfig(std::string(args[0]), std::string(args[1]), *options, std::cerr))
    return kFailed;
  std::cout << "Signed " << args[1] << " as release " << options->serial << " of \""
            << options->product << "\" until " << FormatUtcTime(options->expires) << ": " << args[1]
            << ".sig\n";
  return 0;
}

int RunSignSet(const Arguments& args) {
  const std::optional<SignOptions> options = ReadSignOptions(args, 2, "sign-set");
  if (!options)
    return kBadCommandLine;
  // SignFileSet fills both counts; the chunk-index line is printed only when the set had indexes.
  uint64_t files = 0, indexes = 0;
  if (!SignFileSet(std::string(args[0]), std::string(args[1]), *options, files, indexes, std::cerr))
    return kFailed;
  std::cout << "Signed " << files << " files of " << args[1] << " as release " << options->serial
            << " of \"" << options->product << "\" until " << FormatUtcTime(options->expires)
            << ": " << args[1] << "/manifest\n";
  if (indexes != 0)
    std::cout << "Signed " << indexes << " chunk indexes: " << args[1] << "/chunks/list\n";
  return 0;
}

// run is called only with as many arguments as arguments names (words between blanks), or for
// arguments with options in brackets, with at least the words before them.
struct Command {
  // Matched exactly against argv[1].
  std::string_view name;
  // Drives main's count check: blanks count the words, and a trailing "[OPTIONS]" turns the count
  // into a minimum that leaves that word out.
  std::string_view arguments;
  std::string_view synopsis; // the line of the usage
  std::string_view help;     // lines indented by six blanks
  // Receives argv from its third element on, without the program and command names.
  int (*run)(const Arguments&);
};

// The order here is the order of the usage text; each help string carries its own indentation and
// newlines.
constexpr Command kCommands[] = {
    {"init", "DIR [OPTIONS]", "init DIR [--product NAME]",
     "      Starts a publisher's folder DIR (new or empty): DIR/launcher/ with the default skin,\n"
     "      settings, locale, icon and publisher.keys, a new key pair (DIR/release.key, secret,\n"
     "      mode 0600), a starter configuration document DIR/config.xml that explains every\n"
     "      attribute, and DIR/README.md with the steps to a signed release. --product names\n"
     "      the product in publisher.keys (\"My Game\").\n",
     RunInit},
    {"launcher", "[OPTIONS]", "launcher --program PROGRAM --folder DIR --out OUT",
     "      Makes OUT, the released launcher PROGRAM (ostrel or ostrel-patch) carrying the\n"
     "      publisher's files of DIR instead of its own: skin.xml and its images,\n"
     "      Ostrel.url.xml, its locale file, Ostrel.ico and publisher.keys. Checks them first\n"
     "      (images decode, no holes in the window's outline, readable texts, no overlapping\n"
     "      controls, http(s) addresses, a valid key list with a product) and writes nothing\n"
     "      on a fault. Prints the CRC-32, SHA-256 and size of OUT for new_patcher_crc32,\n"
     "      new_patcher_sha256 and new_patcher_size.\n",
     RunLauncher},
    {"crclist", "GAME_DIR OUT_DIR VERSION [OPTIONS]",
     "crclist GAME_DIR OUT_DIR VERSION [--chunk-threshold BYTES] [--previous PREV_VERSION]",
     "      Copies every file of GAME_DIR to OUT_DIR/VERSION/ (keeping paths and write times)\n"
     "      and writes the file list OUT_DIR/VERSION/crclist. Configure the launcher with\n"
     "      crcpatch_url = the URL of OUT_DIR and crcversion = VERSION. Every file of at least\n"
     "      BYTES (16M; K, M and G count in 1024s) also gets its chunk index in\n"
     "      OUT_DIR/VERSION/chunks/, named by the file's SHA-256; such a file that looks\n"
     "      compressed or encrypted as a whole is warned of, as updates fetch it whole.\n"
     "      --previous names the release published before in OUT_DIR: crclist then prints\n"
     "      what a player who has it fetches of the new one (files unchanged, fetched whole,\n"
     "      and for each changed big file the bytes of the chunks they do not have).\n",
     RunCrcList},
    {"lz", "IN OUT", "lz IN OUT",
     "      Packs the file IN into the payload OUT (LZO1X, the unpacked size up front), the form\n"
     "      the launcher downloads when a URL ends in .lz.\n",
     RunLz},
    {"keygen", "KEYFILE", "keygen KEYFILE",
     "      Makes the publisher's key: the secret key goes to KEYFILE (never replaced), the\n"
     "      public key to standard output, for the launcher's publisher.keys.\n",
     RunKeygen},
    {"sign-config", "KEYFILE CONFIG PRODUCT SERIAL [OPTIONS]",
     "sign-config KEYFILE CONFIG PRODUCT SERIAL [--expires-days N] [--next-key PUBLIC_KEY]",
     "      Writes CONFIG.sig, the signed statement of the configuration document CONFIG. SERIAL\n"
     "      must grow with every release; the statement expires after N days (365). --next-key\n"
     "      hands over to a new key: sign everything after this release with that key.\n",
     RunSignConfig},
    {"sign-set", "KEYFILE SET_DIR PRODUCT SERIAL [OPTIONS]",
     "sign-set KEYFILE SET_DIR PRODUCT SERIAL [--expires-days N] [--next-key PUBLIC_KEY]",
     "      Writes SET_DIR/manifest, the signed statement of a file set published by crclist:\n"
     "      its crclist and the size, CRC-32 and SHA-256 of every listed file; and, when the set\n"
     "      has chunk indexes, SET_DIR/chunks/list, which signs each index.\n",
     RunSignSet},
    {"crc32", "FILE", "crc32 FILE", "      Prints the CRC-32 of FILE for new_patcher_crc32.\n",
     RunCrc32},
};

// Built from kCommands on every call, so a new entry shows up in the usage with no other change.
std::string Usage() {
  std::string usage = "usage: ostrel-publish <command> [arguments]\n"
                      "       ostrel-publish <command> --help\n"
                      "\n"
                      "commands:\n";
  for (const Command& command : kCommands)
    usage += "  " + std::string(command.synopsis) + "\n" + std::string(command.help);
  usage += "\n"
           "Exit status: 0 done, 1 failed (nothing was written), 2 bad command line.\n";
  return usage;
}

// Accepted both as the only top-level word and as the single argument after a command.
bool AsksForHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

} // namespace

int main(int argc, char** argv) {
  // Top-level help goes to standard output with exit 0; a missing command prints the same text to
  // standard error with exit 2.
  if (argc >= 2 && AsksForHelp(argv[1])) {
    std::cout << Usage();
    return 0;
  }
  if (argc < 2) {
    std::cerr << Usage();
    return kBadCommandLine;
  }
  // args drops argv[0] and the command name, so each run function indexes its own arguments from
  // 0.
  const Arguments args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (command.name != argv[1])
      continue;
    // Help counts only as the single argument, so "init DIR --help" is handed to the command as
    // arguments.
    if (args.size() == 1 && AsksForHelp(args[0])) {
      std::cout << "usage: ostrel-publish " << command.synopsis << "\n" << command.help;
      return 0;
    }
    // "GAME_DIR OUT_DIR VERSION [OPTIONS]" has three blanks, so words = 4 and at least 3 arguments
    // are needed; "IN OUT" needs exactly 2.
    const size_t words = 1 + std::count(command.arguments.begin(), command.arguments.end(), ' ');
    const bool options = command.arguments.ends_with("[OPTIONS]");
    if (options ? args.size() < words - 1 : args.size() != words) {
      std::cerr << "ostrel-publish " << command.name << ": expected " << command.arguments << "\n\n"
                << Usage();
      return kBadCommandLine;
    }
    // The command's own exit code is returned unchanged.
    return command.run(args);
  }
  // Reached only when no name in kCommands matched argv[1].
  std::cerr << "ostrel-publish: unknown command \"" << argv[1] << "\"\n\n" << Usage();
  return kBadCommandLine;
}
