#include "app/command_line.h"

#include "launch/launch_flags.h"
#include "ui/wx_text.h"

#include <wx/cmdline.h>

void DescribeCommandLine(wxCmdLineParser& parser) {
  static const wxCmdLineEntryDesc kOptions[] = {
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
  parser.SetDesc(kOptions);
  parser.SetSwitchChars("N-");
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
