// The README's way from nothing to a served, signed release, run as the README writes it: init,
// the publisher's edits, a branded launcher, a signed file set and configuration, copied to the
// web server's folder; then a fresh branded ostrel-patch, alone in an empty folder, installs the
// game from that server and refuses what its key did not sign.
#include "integration/servers.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

const fs::path kReadme = fs::path(OSTREL_SOURCE_DIR) / "README.md";
const fs::path kWindowProgram = fs::path(OSTREL_BINARY_DIR) / "app" / "ostrel";
constexpr std::string_view kSection = "### From nothing to a served, signed release\n";
constexpr std::string_view kPlaceholder = "https://cdn.example/mygame";
// The files of mygame/game/, which install into game/ beside the launcher.
const std::map<std::string, std::string> kGame = {
    {"mygame", "#!/bin/sh\necho my game\n"},
    {"data/level1.dat", PatternBytes(70000, 7)},
};

// The command blocks (between lines of three backquotes) of the README's section, in order.
std::vector<std::string> SectionBlocks() {
  const std::string readme = ReadFile(kReadme);
  size_t at = readme.find(kSection);
  // The section ends where the next heading of any level begins.
  const size_t end = readme.find("\n#", at + kSection.size());
  std::vector<std::string> blocks;
  while (at != std::string::npos) {
    const size_t open = readme.find("\n```\n", at);
    if (open == std::string::npos || open > end)
      break;
    const size_t close = readme.find("\n```\n", open + 5);
    blocks.push_back(readme.substr(open + 5, close + 1 - (open + 5)));
    at = close + 5;
  }
  return blocks;
}

void ReplaceAll(const fs::path& file, std::string_view from, const std::string& to) {
  std::string text = ReadFile(file);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file;
  for (; at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  WriteFile(file, text);
}

class BrandedReleaseTest : public PatchProgramTest {
protected:
  // Runs a block of shell commands in folder, with ostrel-publish on the PATH and WEB_ROOT set.
  Outcome RunBlock(const std::string& block, const fs::path& folder) {
    const std::string tools = fs::path(kPublishProgram).parent_path().string();
    return Run({"/bin/sh", "-ec",
                "cd \"$1\"; PATH=\"$2:$PATH\"; WEB_ROOT=\"$3\"; export PATH WEB_ROOT; eval \"$4\"",
                "sh", folder.string(), tools, site_.path().string(), block},
               300s);
  }
};

TEST_F(BrandedReleaseTest, TheReadmeStepsServeASignedReleaseThatABrandedLauncherInstalls) {
  const std::vector<std::string> blocks = SectionBlocks();
  ASSERT_EQ(blocks.size(), 2u) << "the section's two command blocks";
  ASSERT_TRUE(nginx_.Start(site_.path())) << nginx_.error();
  const fs::path here = work_.path();
  fs::copy_file(kPatchProgram, here / "ostrel-patch");
  fs::copy_file(kWindowProgram, here / "ostrel");

  Outcome step = RunBlock(blocks[0], here);
  ASSERT_EQ(step.status, 0) << blocks[0] << step.output;
  // The publisher's edits: the server's address, and the game.
  const fs::path mygame = here / "mygame";
  const std::string base = nginx_.Url("");
  ReplaceAll(mygame / "launcher" / "Ostrel.url.xml", kPlaceholder, base.substr(0, base.size() - 1));
  ReplaceAll(mygame / "config.xml", kPlaceholder, base.substr(0, base.size() - 1));
  for (const auto& [name, content] : kGame)
    WriteFile(mygame / "game" / name, content);
  step = RunBlock(blocks[1], here);
  ASSERT_EQ(step.status, 0) << blocks[1] << step.output;

  // A player's fresh folder holds the branded program alone: settings and keys come with it.
  ASSERT_TRUE(fs::is_empty(launcher_));
  fs::copy_file(site_.path() / "ostrel-patch", launcher_ / "ostrel-patch");
  patch_program_ = (launcher_ / "ostrel-patch").string();
  Outcome run = Patch();
  ASSERT_EQ(run.status, 0) << run.output;
  for (const auto& [name, content] : kGame)
    EXPECT_EQ(ReadFile(launcher_ / "game" / name), content) << name;

  // It carries the publisher's key: a configuration changed after signing is refused.
  ReplaceAll(site_.path() / "config.xml", "run_path=\"mygame\"", "run_path=\"other\"");
  run = Patch();
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("not the one it vouches for"), std::string::npos) << run.output;
}

} // namespace
