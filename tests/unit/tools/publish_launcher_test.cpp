// "ostrel-publish launcher": a released program carrying a publisher's files. The property that
// must hold: the result is the program's own bytes, unchanged, followed by one archive that holds
// exactly the publisher's checked files; a folder with any fault leaves OUT as it was.
#include "base/crc32.h"
#include "base/sfx_zip_reader.h"
#include "base/sha256.h"
#include "base/text.h"
#include "integration/servers.h"
#include "support/test_support.h"
#include "tools/publish_launcher.h"
#include "tools/publish_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel::test;

namespace {

const fs::path kPatchProgram = fs::path(OSTREL_BINARY_DIR) / "cli" / "ostrel-patch";
const fs::path kPublishProgram = fs::path(OSTREL_BINARY_DIR) / "tools" / "ostrel-publish";
const fs::path kAssets = fs::path(OSTREL_SOURCE_DIR) / "assets";
// Any 32 bytes in hex read as a key; the checks here are about the form of the list.
const std::string kKeys =
    "product Sky Game\nkey 3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c\n";
const std::string kSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<url localConfigPath=\"local.xml\" "
    "remoteConfigPath=\"https://cdn.example/sky/config.xml\" "
    "languagePath=\"Ostrel.locale.xml\"/>\n";

// Every entry of the archive at the end of program: name to content.
std::map<std::string, std::string> ArchiveOf(const fs::path& program) {
  std::map<std::string, std::string> entries;
  EL_SfxZipReader reader;
  EXPECT_TRUE(reader.Open(FromPath(program))) << program;
  for (uint32_t i = 0; i < reader.GetEntryCount(); ++i) {
    std::string content;
    EXPECT_TRUE(reader.ReadEntry(int32_t(i), content)) << reader.GetEntryName(int32_t(i));
    entries[reader.GetEntryName(int32_t(i))] = content;
  }
  return entries;
}

uint64_t ArchiveStart(const fs::path& program) {
  EL_SfxZipReader reader;
  EXPECT_TRUE(reader.Open(FromPath(program))) << program;
  return reader.GetArchiveStart();
}

std::string EncodePng(const RgbaImage& image) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(out, size, 0, image.pixels.data(), 0, nullptr));
  std::string bytes(size, '\0');
  EXPECT_TRUE(
      png_image_write_to_memory(&out, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

RgbaImage DecodeFile(const fs::path& path) {
  RgbaImage image;
  std::string why;
  EXPECT_TRUE(DecodePng(ReadFile(path), image, why)) << path << ": " << why;
  return image;
}

// Replaces the first occurrence of from in the file.
void Edit(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << file;
  text.replace(at, from.size(), to);
  WriteFile(file, text);
}

class PublishLauncherTest : public testing::Test {
protected:
  // A publisher's folder from the default skin, with settings and keys of its own and the
  // publisher's secret key lying beside them, as it does in a folder of init.
  void SetUp() override {
    folder_ = work_.path() / "launcher";
    fs::create_directories(folder_);
    for (const fs::directory_entry& entry : fs::directory_iterator(kAssets))
      if (entry.path().filename() != "CMakeLists.txt" && entry.path().extension() != ".md")
        fs::copy_file(entry.path(), folder_ / entry.path().filename());
    WriteFile(folder_ / "Ostrel.url.xml", kSettings);
    WriteFile(folder_ / "publisher.keys", kKeys);
    WriteFile(folder_ / "release.key", "the publisher's secret\n");
    out_ = work_.path() / "ostrel-patch";
  }

  // The folder's files that a launcher carries.
  std::map<std::string, std::string> Expected() const {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
      if (entry.path().filename() != "release.key")
        files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
  }

  TempFolder work_;
  fs::path folder_;
  fs::path out_;
};

// Runs ostrel-publish with args; its standard output in printed.
int Publish(const std::vector<std::string>& args, const fs::path& printed) {
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "exec \"$0\" \"$@\" > \"" + printed.string() + "\"",
                                   kPublishProgram.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, 120s).value_or(-1);
}

TEST_F(PublishLauncherTest, TheResultIsTheProgramWithThePublishersFilesOnly) {
  const fs::path printed = work_.path() / "printed";
  ASSERT_EQ(Publish({"launcher", "--program", kPatchProgram.string(), "--folder", folder_.string(),
                     "--out", out_.string()},
                    printed),
            0);

  // One archive, holding exactly the publisher's files: nothing of the old one, not the secret.
  EXPECT_EQ(ArchiveOf(out_), Expected());
  // The program's own bytes, unchanged, and nothing but the new archive after them.
  const uint64_t own = ArchiveStart(kPatchProgram);
  const std::string original = ReadFile(kPatchProgram);
  const std::string result = ReadFile(out_);
  ASSERT_EQ(ArchiveStart(out_), own);
  EXPECT_TRUE(result.compare(0, own, original, 0, own) == 0);
  EXPECT_EQ(fs::status(out_).permissions(), fs::status(kPatchProgram).permissions());

  // It runs, and what it prints describes the file it wrote.
  EXPECT_EQ(RunProgram({out_.string(), "--help"}, 60s), 0);
  const std::string text = ReadFile(printed);
  char crc[32];
  std::snprintf(crc, sizeof crc, "0x%08x", Crc32Update(0, result.data(), result.size()));
  EXPECT_NE(text.find(std::string("CRC-32: ") + crc + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("new_patcher_crc32=\"" + std::string(crc) + "\" new_patcher_sha256=\"" +
                      Sha256Hex(Sha256Of(result)) + "\" new_patcher_size=\"" +
                      std::to_string(result.size()) + "\""),
            std::string::npos)
      << text;

  // Made again from the result, it is the same program: the old archive never stays behind.
  const fs::path again = work_.path() / "again";
  ASSERT_EQ(Publish({"launcher", "--program", out_.string(), "--folder", folder_.string(), "--out",
                     again.string()},
                    printed),
            0);
  EXPECT_EQ(ReadFile(again), result);
}

// Each fault is named with its file, and OUT stays as it was.
TEST_F(PublishLauncherTest, AFolderWithAFaultIsRefusedAndNothingIsWritten) {
  const fs::path outside = work_.path() / "outside.png";
  fs::copy_file(folder_ / "progress.png", outside);
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::vector<std::string> message; // parts of the message
  } cases[] = {
      {"a missing image",
       [&] { fs::remove(folder_ / "btn_start_on.png"); },
       {"btn_start_on.png: missing"}},
      {"an image that does not decode",
       [&] {
         WriteFile(folder_ / "progress.png", ReadFile(folder_ / "progress.png").substr(0, 60));
       },
       {"progress.png: is not an image"}},
      {"a hole in the outline",
       [&] {
         RgbaImage main = DecodeFile(folder_ / "main.png");
         for (uint32_t y = 200; y < 203; ++y)
           for (uint32_t x = 300; x < 303; ++x)
             std::fill_n(&main.pixels[(size_t{y} * main.width + x) * 4], 3, uint8_t{0});
         WriteFile(folder_ / "main.png", EncodePng(main));
       },
       {"main.png: the window's outline has a hole", "300,200"}},
      {"a text the colour of its ground",
       [&] {
         const RgbaImage main = DecodeFile(folder_ / "main.png");
         const uint8_t* p = main.At(30, 455);
         char colour[8];
         std::snprintf(colour, sizeof colour, "#%02x%02x%02x", p[0], p[1], p[2]);
         Edit(folder_ / "skin.xml", "color=\"#e6edf3\"", std::string("color=\"") + colour + "\"");
       },
       {"skin.xml: the text TEXT_MAIN is hard to read"}},
      {"overlapping controls",
       [&] { Edit(folder_ / "skin.xml", "id=\"QUIT\" x=\"778\"", "id=\"QUIT\" x=\"760\""); },
       {"skin.xml: the controls MINIMIZE", "and QUIT", "overlap"}},
      {"a configuration address that is not http(s)",
       [&] { Edit(folder_ / "Ostrel.url.xml", "https://cdn.example", "ftp://cdn.example"); },
       {"Ostrel.url.xml: remoteConfigPath \"ftp://"}},
      {"a link that is not http(s)",
       [&] {
         Edit(folder_ / "Ostrel.locale.xml", "<string key=\"URL_REGISTER\">http://127.0.0.1:8787/",
              "<string key=\"URL_REGISTER\">javascript:alert(1)");
       },
       {"skin.xml: the link of REGISTER", "URL_REGISTER"}},
      {"an invalid key",
       [&] { WriteFile(folder_ / "publisher.keys", "product Sky Game\nkey 3d4017c3\n"); },
       {"publisher.keys:", "line 2"}},
      {"no product name",
       [&] { WriteFile(folder_ / "publisher.keys", kKeys.substr(kKeys.find("key "))); },
       {"publisher.keys:", "no product line"}},
      {"an image named outside the folder",
       [&] { Edit(folder_ / "skin.xml", "image=\"progress\"", "image=\"../outside\""); },
       {"skin.xml: names the image \"../outside.png\""}},
      {"an image that is a link out of the folder",
       [&] {
         fs::remove(folder_ / "progress.png");
         fs::create_symlink(outside, folder_ / "progress.png");
       },
       {"progress.png: not a plain file"}},
      {"a locale file named outside the folder",
       [&] { Edit(folder_ / "Ostrel.url.xml", "languagePath=\"", "languagePath=\"../"); },
       {"Ostrel.url.xml: languagePath \"../Ostrel.locale.xml\""}},
  };
  const fs::path pristine = work_.path() / "pristine";
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::copy(pristine, folder_, fs::copy_options::recursive);
    c.fault();
    WriteFile(out_, "the old program");
    std::ostringstream errors;
    BrandedLauncher made;
    EXPECT_FALSE(MakeBrandedLauncher(kPatchProgram, folder_, out_, made, errors)) << c.what;
    for (const std::string& part : c.message)
      EXPECT_NE(errors.str().find(part), std::string::npos)
          << c.what << ": \"" << part << "\" not in\n"
          << errors.str();
    EXPECT_EQ(ReadFile(out_), "the old program") << c.what;
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_.path()))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"launcher", "outside.png", "pristine", "ostrel-patch"}))
        << c.what;
  }
}

// Only a program that carries an archive has a place where its own bytes end.
TEST_F(PublishLauncherTest, AProgramWithoutAnArchiveIsRefused) {
  const fs::path bare = work_.path() / "bare";
  WriteFile(bare, ReadFile(kPatchProgram).substr(0, ArchiveStart(kPatchProgram)));
  std::ostringstream errors;
  BrandedLauncher made;
  EXPECT_FALSE(MakeBrandedLauncher(bare, folder_, out_, made, errors));
  EXPECT_NE(errors.str().find("carries no resource archive"), std::string::npos) << errors.str();
  EXPECT_FALSE(fs::exists(out_));
}

} // namespace
