// A stand-in for the game client and for other launchers, started by the launch tests. What it
// does comes from the environment, so that its command line is entirely the test's:
//   OSTREL_PROBE_MODE=record  writes its working folder and then each argument, one per line,
//                             to OSTREL_PROBE_OUT (complete or not at all), and ends
//   OSTREL_PROBE_MODE=wait    creates OSTREL_PROBE_OUT and waits to be ended
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

} // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("OSTREL_PROBE_MODE");
  const char* out = std::getenv("OSTREL_PROBE_OUT");
  if (!mode || !out)
    return 2;
  const std::string m = mode;
  if (m == "record") {
    std::string text = std::filesystem::current_path().string() + "\n";
    for (int i = 1; i < argc; ++i)
      text += std::string(argv[i]) + "\n";
    WriteWhole(out, text);
    return 0;
  }
  if (m == "wait") {
    WriteWhole(out, "ready");
    for (;;)
      pause();
  }
  return 2;
}
