// The start every launcher program makes before its patch thread: the launcher settings file,
// then the locale file it names (into the process's string table, with the patcher version),
// and from them the patch thread's settings. The window launcher and ostrel-patch both start
// here and add only what is their own (command line, folder, self-update, how errors show).
//
// Main thread, before any patch thread runs: it fills the process-wide string table.
#pragma once

#include "patch/patch_thread.h"

#include <string_view>

class EL_MessageList;

// Reads prefix + "Ostrel.url.xml" and its locale file, and fills settings: both configuration
// paths, the locale file's path, the publisher's trust root from the program's archive, the
// prefix, and the transfers at once when the file sets them (else settings keeps
// its own). Relative paths are taken from the current folder, which the caller
// makes the launcher's folder first. On failure false, and messages holds the failing step's
// messages only, for the caller to show (GetText); the string table may then hold a partial
// load, which the caller releases as it ends.
bool LoadLauncherStartup(std::u16string_view prefix, EL_PatchThreadSettings& settings,
                         EL_MessageList* messages);
