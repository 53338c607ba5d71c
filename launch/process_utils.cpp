#include "launch/process_utils.h"

#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/text.h"

#include <algorithm>
#include <system_error>

namespace {

// Reads one argument after the program name, from i on (msvcrt rules).
std::string ReadArgument(std::u16string_view line, size_t& i) {
  std::u16string arg;
  bool quoted = false;
  while (i < line.size()) {
    const char16_t c = line[i];
    if (!quoted && (c == u' ' || c == u'\t'))
      break;
    if (c == u'\\') {
      size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        // 2n backslashes + quote: n backslashes, the quote toggles; 2n+1: n and a literal quote.
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg += u'"';
          ++i;
        }
      } else {
        arg.append(slashes, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        arg += u'"'; // "" inside quotes is one literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    arg += c;
    ++i;
  }
  return WideToUtf8(arg);
}

} // namespace

std::vector<std::string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::string> argv;
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
    ++i;
  // The program name knows no escapes: a quoted name runs to the next quote, else to a blank.
  std::u16string program;
  if (i < line.size() && line[i] == u'"') {
    const size_t end = line.find(u'"', i + 1);
    program = line.substr(i + 1, end == std::u16string_view::npos ? end : end - i - 1);
    i = end == std::u16string_view::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
      program += line[i++];
  }
  argv.push_back(WideToUtf8(program));
  for (;;) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
      ++i;
    if (i >= line.size())
      break;
    argv.push_back(ReadArgument(line, i));
  }
  return argv;
}

bool RunProgram(std::u16string_view path, std::u16string_view arguments,
                ostrel::platform::ChildProcess* process, EL_MessageList* messages,
                std::error_code* error) {
  if (path.empty()) {
    if (messages)
      messages->Add(Localized(u"RUN_PATH_EMPTY"), EL_MessageList::kError);
    if (error)
      *error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  // The whole command line is kept: a cut one would hand the program a wrong path or key.
  std::u16string command_line = u"\"";
  command_line.append(path);
  command_line += u"\" ";
  command_line.append(arguments);

  std::vector<std::string> argv = SplitCommandLine(command_line);
  // The program is found before the change of folder, so a relative path means the same as here.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(ToPath(path), ec);
  if (!ec)
    argv[0] = program.string();
  std::filesystem::path working_folder;
  if (const std::optional<size_t> sep = FindLastSeparator(path))
    working_folder = *sep == 0 ? std::filesystem::path("/") : ToPath(path.substr(0, *sep));

  ostrel::platform::ChildProcess child;
  if (!child.Start(argv, working_folder, ec)) {
    if (messages) {
      messages->AddFormat(EL_MessageList::kError, u"%s(code=%d, msg='%s', runAppPath='%s')",
                          Localized(u"ERROR_EXECUTE_PROCESS"), ec.value(), ec.message(), path);
    }
    if (error)
      *error = ec;
    return false;
  }
  if (process)
    *process = std::move(child);
  return true;
}
