#include "app/command_line.h"

#include "launch/launch_flags.h"
#include "ui/wx_text.h"

#include <wx/cmdline.h>
#include <wx/log.h>

#include <cstring>
#include <string_view>

namespace {

constexpr char kSwitchChars[] = "N-";

const wxCmdLineEntryDesc kOptions[] = {
    {wxCMD_LINE_OPTION, "p", "prefix", "set url prefix", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "u", "update", "no comment", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "s", "spawned", "no comment", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "v", "version", "get app version", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "n", "no-data-patch", "do not patch data but xtrap or hackshield",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "a", "auto-start", "start with no button click", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "c", "client-pause",
     "passing argument(--pause-before-create-window) to client", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "param", "param", "passing argument(--openid-authkey) to client",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "ULL", "NULL", "ignore string", wxCMD_LINE_VAL_NONE, 0},
    wxCMD_LINE_DESC_END,
};

// What the elevated relaunch leaves out: the update step and the spawned switch.
bool LeftOutOfRelaunch(const wxCmdLineEntryDesc& option) {
  return std::strcmp(option.shortName, "u") == 0 || std::strcmp(option.shortName, "s") == 0;
}

// The parser reads a cluster such as "-aparam" by the longest short name the text starts with.
const wxCmdLineEntryDesc* FindShort(std::string_view text) {
  const wxCmdLineEntryDesc* found = nullptr;
  for (const wxCmdLineEntryDesc* o = kOptions; o->kind != wxCMD_LINE_NONE; ++o)
    if (text.starts_with(o->shortName) &&
        (!found || std::strlen(o->shortName) > std::strlen(found->shortName)))
      found = o;
  return found;
}

const wxCmdLineEntryDesc* FindLong(std::string_view name) {
  for (const wxCmdLineEntryDesc* o = kOptions; o->kind != wxCMD_LINE_NONE; ++o)
    if (name == o->longName)
      return o;
  return nullptr;
}

// The characters of a long option's name; what follows it ("=", ":" or anything else) starts
// the value.
bool IsLongNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '?';
}

// The arguments without the options that LeftOutOfRelaunch names, read the way the parser reads
// them. Everything else stays as it came; only a cluster that holds a left-out switch is
// rewritten, as the switches that remain, one argument each.
std::vector<std::string> WithoutLeftOutOptions(const std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") { // no options after it
      kept.insert(kept.end(), arguments.begin() + static_cast<ptrdiff_t>(i), arguments.end());
      break;
    }
    if (argument.empty() || !std::strchr(kSwitchChars, argument[0])) {
      kept.push_back(argument);
      continue;
    }
    const wxCmdLineEntryDesc* option = nullptr;
    bool value_is_next = false; // the option's value is the next argument
    bool left_out = false;
    std::vector<std::string> pieces; // the parts of a cluster that stay
    if (argument.size() >= 3 && argument.starts_with("--")) {
      size_t end = 2;
      while (end < argument.size() && IsLongNameChar(argument[end]))
        ++end;
      option = FindLong(std::string_view(argument).substr(2, end - 2));
      value_is_next = option && option->kind == wxCMD_LINE_OPTION && end == argument.size();
      left_out = option && LeftOutOfRelaunch(*option);
    } else {
      std::string_view rest = std::string_view(argument).substr(1);
      while (!rest.empty()) {
        option = FindShort(rest);
        if (!option) {
          pieces.emplace_back(rest);
          break;
        }
        const size_t length = std::strlen(option->shortName);
        const bool dropped = LeftOutOfRelaunch(*option);
        left_out = left_out || dropped;
        if (option->kind == wxCMD_LINE_OPTION) {
          // The rest of the argument is the value, else the next argument is.
          value_is_next = rest.size() == length;
          if (!dropped)
            pieces.emplace_back(rest);
          break;
        }
        if (!dropped)
          pieces.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
      }
    }
    const bool value_left_out = option && LeftOutOfRelaunch(*option);
    if (!left_out) {
      kept.push_back(argument);
    } else {
      for (const std::string& piece : pieces)
        kept.push_back(argument[0] + piece);
    }
    if (value_is_next && i + 1 < arguments.size()) {
      ++i;
      if (!value_left_out)
        kept.push_back(arguments[i]);
    }
  }
  return kept;
}

} // namespace

void DescribeCommandLine(wxCmdLineParser& parser) {
  parser.SetDesc(kOptions);
  parser.SetSwitchChars(kSwitchChars);
}

const char kLauncherUsage[] =
    "Usage: ostrel [-p PREFIX] [-n] [-a] [-c] [--param VALUE]\n"
    "The game's launcher: brings the game up to date from the publisher's server, shows the\n"
    "news and the progress in its window, and starts the game.\n"
    "  -p, --prefix TEXT    text put in front of the settings file name \"Ostrel.url.xml\"\n"
    "  -n, --no-data-patch  read the configuration, leave the game's files alone\n"
    "  -a, --auto-start     start the game once it is up to date, without the Play button\n"
    "  -c, --client-pause   pass --pause-before-create-window to the game\n"
    "  --param VALUE        pass --openid-authkey VALUE to the game\n"
    "  -v, --version        accepted and ignored\n"
    "  -u, --update PATH    (the launcher's own update) copy this program over PATH and\n"
    "                       start it from there\n"
    "  -s, --spawned        (the launcher's own update) started by the update step\n"
    "  -h, --help           show this help\n"
    "Options also start with N instead of -, as in \"Na\".\n";

bool AsksForHelp(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h");
}

EL_CommandLineOptions ReadCommandLine(const wxCmdLineParser& parser) {
  EL_CommandLineOptions options;
  wxString value;
  if (parser.Found("p", &value))
    options.prefix = FromWx(value);
  options.spawned = parser.Found("s");
  if (parser.Found("u", &value))
    options.update = FromWx(value);
  if (parser.Found("n"))
    options.launch_flags |= LAUNCH_NO_DATA_PATCH;
  if (parser.Found("a"))
    options.launch_flags |= LAUNCH_AUTO_START;
  if (parser.Found("c"))
    options.launch_flags |= LAUNCH_CLIENT_PAUSE;
  if (parser.Found("param", &value))
    options.param = FromWx(value);
  return options;
}

std::optional<EL_CommandLineOptions> ParseCommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide{L"ostrel"};
  for (const std::string& argument : arguments)
    wide.push_back(wxString::FromUTF8(argument.data(), argument.size()).ToStdWstring());
  std::vector<wchar_t*> argv;
  for (std::wstring& argument : wide)
    argv.push_back(argument.data());
  wxLogNull quiet; // the parser reports errors through wxLog
  wxCmdLineParser parser(static_cast<int>(argv.size()), argv.data());
  DescribeCommandLine(parser);
  if (parser.Parse(false) != 0)
    return std::nullopt;
  return ReadCommandLine(parser);
}

std::optional<std::vector<std::string>>
ElevatedRelaunchArgv(const std::string& program, const std::vector<std::string>& arguments) {
  const std::optional<EL_CommandLineOptions> given = ParseCommandLine(arguments);
  if (!given)
    return std::nullopt;
  std::vector<std::string> argv{program};
  const std::vector<std::string> kept = WithoutLeftOutOptions(arguments);
  argv.insert(argv.end(), kept.begin(), kept.end());
  // The reading above follows the parser's rules; the parser itself has the last word, so that
  // a spelling it reads otherwise can never carry the update step into the elevated launcher.
  const std::optional<EL_CommandLineOptions> passed = ParseCommandLine(kept);
  if (!passed || passed->update || passed->spawned || passed->prefix != given->prefix ||
      passed->param != given->param || passed->launch_flags != given->launch_flags)
    return std::nullopt;
  return argv;
}
