// The game start, in the pieces the launcher panel calls (EL_OstrelPanel::LaunchGame and the
// START action), on the GUI thread:
//   1. START control with exec_args: the panel's game arguments become exactly that text.
//   2. START control with sec_key: PublishGameHandOff(sec_key) (launch/clipboard/
//      clipboard_publish.h) puts SEC_KEY and SEC_TIME on the clipboard; its result is ignored.
//   3. LaunchGame: AppendLaunchSwitches(game arguments, launch flags, param) (every launch
//      appends again), then StartGameClient(run path, game arguments, &game process, ...).
//      On failure show runner_text in a message box, then pass launch_error to OnPatchError.
//   4. Game watch: a timer of the panel asks game_process.IsRunning() (never blocks) a few times
//      a second; once false, it closes the handle and enables the controls again.
//   5. At exit, after the main loop and before wxWidgets shuts down, the application calls
//      ServeClipboardUntilTaken() (clipboard_publish.h): on X11 the key lives only as long as
//      this process answers for it.
// Link ostrel_launch_clipboard for steps 2 and 5 (it brings ostrel_launch).
#pragma once

#include "launch/clipboard_blob.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <string_view>

// The clipboard format under which the client reads its key.
inline constexpr std::string_view kHandOffFormat = "KWRB_"
                                                   "VOLUME1";

// " --pause-before-create-window " for LAUNCH_CLIENT_PAUSE, then " --openid-authkey " and param
// when param is not empty.
void AppendLaunchSwitches(std::u16string& game_arguments, uint32_t launch_flags,
                          std::u16string_view param);

// SEC_KEY=sec_key, then SEC_TIME=unix_seconds in decimal.
void FillHandOff(EL_ClipboardBlob& blob, std::string_view sec_key, uint64_t unix_seconds);

// Gives the client the owner's execute bit (a downloaded file has none), then RunProgram. On
// failure false with the runner's message in runner_text and the launch error line
// "ERROR_EXECUTE_PROCESS (code=.., msg='..', runPath='..')" in launch_error (either may be null).
// An empty run_path gives "RUN_PATH_EMPTY" in launch_error and nothing in runner_text.
bool StartGameClient(std::u16string_view run_path, std::u16string_view game_arguments,
                     ostrel::platform::ChildProcess* process, std::u16string* runner_text,
                     std::u16string* launch_error);
