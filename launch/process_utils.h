// Starting a program by quoted path and arguments. Used by the game launch; any thread (nothing
// here touches a window). Failures come back as bool (or a result code) plus a message in the
// caller's EL_MessageList; the caller decides how to show it.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class EL_MessageList;

// The command line "\"path\" arguments" split the way Windows programs split theirs: the quoted
// program, then arguments separated by blanks, where "..." groups blanks, \" is a quote, and
// backslashes are literal unless they precede a quote. Arguments written for the Windows client
// reach this system's program unchanged.
std::vector<std::string> SplitCommandLine(std::u16string_view command_line);

// Starts the program at path with arguments (one text, split as above), in the program's own
// folder; a path without a folder part starts in the current folder. process receives the
// running program, or is null (the handle is closed; the program goes on). On failure false,
// the system's reason in error when one is given (no_such_file_or_directory for an empty
// path), and in messages the localized "ERROR_EXECUTE_PROCESS" line with code, system text and
// path (or "RUN_PATH_EMPTY").
bool RunProgram(std::u16string_view path, std::u16string_view arguments,
                ostrel::platform::ChildProcess* process, EL_MessageList* messages = nullptr,
                std::error_code* error = nullptr);

// How long a process gets to end after the polite request before it is forced.
inline constexpr uint32_t kKillGraceMs = 2000;
