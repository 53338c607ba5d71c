/*
 * Builds the client's argument text, fills the key hand-off entries, and starts the client,
 * turning failures into localized texts for the panel.
 */
#include "launch/game_launch.h"

#include "base/locale_strings.h"
#include "base/message_list.h"
#include "base/text.h"
#include "launch/launch_flags.h"
#include "launch/process_utils.h"

void AppendLaunchSwitches(std::u16string& game_arguments, uint32_t launch_flags,
                          std::u16string_view param) {
  // Each switch carries its own leading and trailing blank, so appending to existing arguments
  // keeps them apart.
  if (launch_flags & LAUNCH_CLIENT_PAUSE)
    game_arguments += u" --pause-before-create-window ";
  if (!param.empty()) {
    game_arguments += u" --openid-authkey ";
    game_arguments.append(param);
  }
}

void FillHandOff(EL_ClipboardBlob& blob, std::string_view sec_key, uint64_t unix_seconds) {
  // SetValue moves a replaced entry last, so these two always end the blob in this order; an empty
  // sec_key only removes SEC_KEY.
  blob.SetValue("SEC_KEY", sec_key);
  blob.SetValue("SEC_TIME", std::to_string(unix_seconds));
}

bool StartGameClient(std::u16string_view run_path, std::u16string_view game_arguments,
                     ostrel::platform::ChildProcess* process, std::u16string* runner_text,
                     std::u16string* launch_error) {
  if (run_path.empty()) {
    if (launch_error)
      *launch_error = Localized(u"RUN_PATH_EMPTY");
    return false;
  }
  // Only the configured client, which the configuration keeps inside the launcher's folder.
  std::error_code ec;
  ostrel::platform::AddOwnerExecute(ToPath(run_path), ec);
  EL_MessageList messages;
  // On a failed start RunProgram stores its own reason in ec, which the error line below reports
  // as code and message.
  if (RunProgram(run_path, game_arguments, process, &messages, &ec))
    return true;
  if (runner_text)
    *runner_text = TrimTrailingSpace(messages.GetText(), kNoLimit);
  if (launch_error) {
    *launch_error =
        FormatArgs(u"%s (code=%d, msg='%s', runPath='%s')",
                   {Localized(u"ERROR_EXECUTE_PROCESS"), ec.value(), ec.message(), run_path});
  }
  return false;
}
