/*
 * Parses ostrel-patch's arguments against one table of options. Each argument is sorted into a
 * long option, a group of short switches or an error; its table entry is found by name, its value
 * is taken glued on or from the next argument, and Apply then writes the matching EL_CliOptions
 * field. Parsing stops at the first error or help request, and options applied before that point
 * stay set.
 */
#include "cli/cli_options.h"

#include "base/text.h"
#include "config/launcher_settings.h"

#include <optional>

const char kCliUsage[] =
    "Usage: ostrel-patch [--dir DIR] [-p PREFIX] [-n] [-j N] [--verify] [--accept-notice]\n"
    "                    [--quiet]\n"
    "Brings the game folder up to date from the publisher's server, without a window.\n"
    "  --dir DIR          the launcher's folder (default: this program's folder)\n"
    "  -p, --prefix TEXT  text put in front of the settings file name \"Ostrel.url.xml\"\n"
    "  -n, --no-data-patch  read the configuration, leave the foreground files alone\n"
    "  -j, --jobs N       fetch up to N files at once, 1 to 16 (default: the settings\n"
    "                     file's parallelDownloads, else 4; 1 fetches one after another)\n"
    "  --verify           check every file by its CRC-32 whatever its time says, fetch\n"
    "                     what differs, and print how many were confirmed, repaired\n"
    "                     and failed (also with --quiet)\n"
    "  --accept-notice    accept a new notice of the publisher (otherwise it is refused)\n"
    "  -q, --quiet        print errors only\n"
    "  -h, --help         show this help\n"
    "Exit status: 0 up to date, 1 failure or interrupted (Ctrl-C), 2 bad command line.\n";

namespace {

// One value per table row; Apply switches on it to pick the field to set.
enum class Kind { Dir, Prefix, NoDataPatch, Jobs, Verify, AcceptNotice, Quiet, Help };

struct Option {
  const char* short_name; // without "-", or nullptr
  const char* long_name;  // without "--"
  Kind kind;
  bool takes_value;
};

// FindLong and FindShort search this table in order, so the first matching row wins.
constexpr Option kOptions[] = {
    {nullptr, "dir", Kind::Dir, true},
    {"p", "prefix", Kind::Prefix, true},
    {"n", "no-data-patch", Kind::NoDataPatch, false},
    {"j", "jobs", Kind::Jobs, true},
    {nullptr, "verify", Kind::Verify, false},
    {nullptr, "accept-notice", Kind::AcceptNotice, false},
    {"q", "quiet", Kind::Quiet, false},
    {"h", "help", Kind::Help, false},
};

// Only an exact match counts: "--ver" is unknown rather than short for "--verify".
const Option* FindLong(std::string_view name) {
  for (const Option& option : kOptions)
    if (name == option.long_name)
      return &option;
  return nullptr;
}

// Rows without a short name are skipped, so --dir, --verify and --accept-notice can only be
// written in long form.
const Option* FindShort(char name) {
  for (const Option& option : kOptions)
    if (option.short_name && option.short_name[0] == name)
      return &option;
  return nullptr;
}

} // namespace

namespace {

// Applies one option; value is set exactly when the option takes one. written is the option as
// the user wrote it, for the error text.
EL_CliParse Apply(const Option& option, std::string_view written,
                  std::optional<std::string_view> value, EL_CliOptions& options,
                  std::string& error) {
  switch (option.kind) {
  // Both are paths: their bytes reach the system unchanged, whatever their encoding.
  case Kind::Dir:
    // Bytes that are not UTF-8 become escaped units here, which ToPath turns back into the same
    // bytes.
    options.dir = PathBytesToWide(*value);
    break;
  case Kind::Prefix:
    options.prefix = PathBytesToWide(*value);
    break;
  case Kind::NoDataPatch:
    options.no_data_patch = true;
    break;
  case Kind::Jobs:
    // When the text yields no count, there is no break, so control reaches the error text below.
    if (const std::optional<size_t> jobs = ParseParallelDownloads(*value)) {
      options.jobs = *jobs;
      break;
    }
    // For "-j 0" this reads "option '-j' needs a number from 1 to …, not '0'"; for "--jobs=x",
    // written is "--jobs" without the value.
    error = "option '" + std::string(written) + "' needs a number from 1 to " +
            std::to_string(kMaxParallelDownloads) + ", not '" + std::string(*value) + "'";
    return EL_CliParse::Error;
  case Kind::Verify:
    options.verify = true;
    break;
  case Kind::AcceptNotice:
    options.accept_notice = true;
    break;
  case Kind::Quiet:
    options.quiet = true;
    break;
  case Kind::Help:
    // Returns at once, so later arguments are never checked: "-h --bogus" shows the help, not an
    // error.
    return EL_CliParse::Help;
  }
  return EL_CliParse::Run;
}

} // namespace

EL_CliParse ParseCliOptions(const std::vector<std::string_view>& args, EL_CliOptions& options,
                            std::string& error) {
  // take_value may advance i past a consumed value, so the loop does not read that value again as
  // an option.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The value of an option that takes one: glued on, or the next argument.
    auto take_value = [&](std::optional<std::string_view> glued,
                          std::string_view written) -> std::optional<std::string_view> {
      if (glued)
        return glued;
      if (i + 1 >= args.size()) {
        error = "option '" + std::string(written) + "' needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like: "--dir -x" sets dir to "-x".
      return args[++i];
    };

    // A bare "--" fails this size test and the next one, and ends as an unexpected argument.
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      std::string_view name = arg.substr(2);
      std::optional<std::string_view> glued;
      // "--jobs=8" splits into name "jobs" and glued value "8"; "--dir=" glues an empty value,
      // which still counts as given.
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        glued = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const Option* option = FindLong(name);
      if (!option) {
        error = "unknown option '--" + std::string(name) + "'";
        return EL_CliParse::Error;
      }
      std::optional<std::string_view> value;
      if (option->takes_value) {
        // The option as written is "--" plus the name, without any "=value", for error texts.
        value = take_value(glued, arg.substr(0, 2 + name.size()));
        if (!value)
          return EL_CliParse::Error;
      } else if (glued) {
        error = "option '--" + std::string(name) + "' takes no value";
        return EL_CliParse::Error;
      }
      if (const EL_CliParse result =
              Apply(*option, arg.substr(0, 2 + name.size()), value, options, error);
          result != EL_CliParse::Run)
        return result;
      continue;
    }

    // A lone "-" has size 1, so it also ends as an unexpected argument.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
      // Short switches may be grouped (-nq); a short option with a value ends the group.
      for (size_t k = 1; k < arg.size(); ++k) {
        const Option* option = FindShort(arg[k]);
        if (!option) {
          error = "unknown option '-" + std::string(1, arg[k]) + "'";
          return EL_CliParse::Error;
        }
        const std::string written = "-" + std::string(1, arg[k]);
        std::optional<std::string_view> value;
        if (option->takes_value) {
          std::optional<std::string_view> glued;
          if (k + 1 < arg.size())
            glued = arg.substr(k + 1);
          value = take_value(glued, written);
          if (!value)
            return EL_CliParse::Error;
          // The rest of the group was the value, so the group ends: "-nj8" sets no_data_patch and
          // then jobs to 8, while "-jn" takes "n" as the count and fails.
          k = arg.size();
        }
        if (const EL_CliParse result = Apply(*option, written, value, options, error);
            result != EL_CliParse::Run)
          return result;
      }
      continue;
    }

    error = "unexpected argument '" + std::string(arg) + "'";
    return EL_CliParse::Error;
  }
  // No arguments at all also reach this point, leaving every option at its default.
  return EL_CliParse::Run;
}
