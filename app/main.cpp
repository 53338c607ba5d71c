// ostrel: the skinned window launcher players start instead of the game.
#include "app/command_line.h"
#include "app/ostrel_app.h"

#include <cstdio>
#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(EL_OstrelApp);

int main(int argc, char** argv) {
  // Help is answered before the toolkit starts: it needs no display, and a terminal is where
  // it is asked for.
  if (AsksForHelp(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fputs(kLauncherUsage, stdout);
    return 0;
  }
  return wxEntry(argc, argv);
}
