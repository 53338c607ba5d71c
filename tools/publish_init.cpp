/*
 * Builds a publisher's starting folder: checks the product name and that the folder is absent or
 * empty, makes the launcher and site subfolders, copies the default launcher files out of the
 * archive appended to this program, then creates the key pair and writes the trust file, the
 * starter configuration and the readme. The three text documents are generated here around
 * kInitServerBase, and the readme also around the product name. The steps run in a fixed order and
 * stop at the first failure, leaving what was already written in place.
 */
#include "tools/publish_init.h"

#include "base/loaders.h"
#include "base/sfx_zip_reader.h"
#include "base/text.h"
#include "config/launcher_settings.h"
#include "config/publisher_trust.h"
#include "tools/publish_file_io.h"
#include "tools/publish_keys.h"

#include <string>

namespace fs = std::filesystem;

namespace {

// remoteConfigPath is kInitServerBase with /config.xml appended, matching the readme's step that
// copies config.xml into the site, and languagePath names the locale file by its bare name, as the
// launcher command requires.
std::string Settings() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<!-- remoteConfigPath: where your server hosts config.xml (http or https).\n"
         "     localConfigPath: the file the launcher keeps the accepted configuration in.\n"
         "     languagePath: the locale file of this folder.\n"
         "     Optional: parallelDownloads=\"N\" (1 to 16) and webOrigins=\"https://site ...\",\n"
         "     the sites besides the news page's own whose pages may load in the launcher. -->\n"
         "<url localConfigPath=\"torrent.config.xml\" remoteConfigPath=\"" +
         std::string(kInitServerBase) + "/config.xml\" languagePath=\"Ostrel.locale.xml\"/>\n";
}

// crcpatch_url is kInitServerBase with /sets appended and crcversion is 1, matching the readme's
// crclist step into site/sets with version 1.
std::string Configuration() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- The configuration document your launchers fetch: serve it where launcher/Ostrel.url.xml's
     remoteConfigPath points, and sign it after every change (ostrel-publish sign-config).

     Attributes of <config>:
       save_dir            the folder the file sets go to, relative to the launcher's folder
       run_path            the game's program, relative to save_dir; it must be a file of a
                           signed set
       run_path_enable     "0" hides the start of the game (default 1)
       post_patch_enable   "1" runs the game's program once after patching (default 0)
       notice_ver          raise it to show a new notice page; players accept it once
       notice_url          the notice page (https, or http when this document comes over http)
       notice_width, notice_height   the notice window's size in pixels
       bandwidth_range     the tray menu's download limits in kB/s, ":" between them, 0 = none
       new_patcher_url, new_patcher_crc32, new_patcher_sha256, new_patcher_size,
       new_patcher_version the launcher update: what "ostrel-publish launcher" prints for the
                           new program, and its version; new_patcher_crc32="0" turns it off
     Elements:
       <foreground_patch crcpatch_url="..." crcversion="..."/>   a file set of
                           "ostrel-publish crclist": the address of OUT_DIR and the VERSION
       <delete_info path="..."/>   a file of the game's folder to delete (after_patch="1": after
                           patching)
-->
<config save_dir="game/" run_path="mygame" run_path_enable="1" post_patch_enable="0"
        notice_ver="0" notice_url="" notice_width="640" notice_height="480"
        bandwidth_range="64:256:1024:0"
        new_patcher_crc32="0" new_patcher_url="" new_patcher_sha256="" new_patcher_size=""
        new_patcher_version="">
  <foreground_patch crcpatch_url=")" +
         std::string(kInitServerBase) + R"(/sets" crcversion="1"/>
</config>
)";
}

// The product name goes between double quotes in the sign-set and sign-config lines, the same text
// InitPublisherFolder writes on the product line of publisher.keys.
std::string Readme(std::string_view product) {
  const std::string p(product);
  return "# Publishing " + p + R"(

This folder was made by `ostrel-publish init`. Keep `release.key` secret and never put it on
your server: whoever has it can make every launcher of yours run their program.

- `launcher/`: what your launcher carries. Change the skin (`skin.xml` and its images), the
  texts (`Ostrel.locale.xml`), the icon (`Ostrel.ico`) and, in `Ostrel.url.xml`, the address of
  your configuration document. `publisher.keys` names your product and public key.
- `config.xml`: the configuration document your server hosts; its comment explains every
  attribute.
- `site/`: what your web server serves, made by the steps below.

Replace )" +
         std::string(kInitServerBase) +
         R"( in `config.xml` and `launcher/Ostrel.url.xml` by the address where
you serve `site/`. Then, for each release (with the released `ostrel` and `ostrel-patch`, the
game's files in `game/`, which install into the folder `game/` beside the launcher, and a serial
that grows with every release):

```
ostrel-publish launcher --program ostrel --folder launcher --out site/ostrel
ostrel-publish launcher --program ostrel-patch --folder launcher --out site/ostrel-patch
ostrel-publish crclist game site/sets 1
ostrel-publish sign-set release.key site/sets/1 ")" +
         p + R"(" 1
cp config.xml site/config.xml
ostrel-publish sign-config release.key site/config.xml ")" +
         p + R"(" 1
```

and copy `site/` to your web server. `launcher` refuses a skin with missing or damaged images,
holes in the window's outline, hard-to-read texts or overlapping controls, bad addresses and a
bad `publisher.keys`, and writes nothing then. It prints the CRC-32, SHA-256 and size of the new
program, the attributes of `config.xml` that offer it to players' launchers as an update.
)";
}

// True for a path that does not exist; symlink_status looks at a link itself, so a link, even to
// an empty folder, is refused as not a folder.
bool IsEmptyOrMissing(const fs::path& dir, std::ostream& errors) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (!fs::exists(status))
    return true;
  // An error from is_empty also refuses the folder, since its contents could not be seen.
  if (!fs::is_directory(status) || !fs::is_empty(dir, ec) || ec) {
    errors << dir.string() << ": exists and is not an empty folder; init starts a new one\n";
    return false;
  }
  return true;
}

// The default launcher files from this program's own archive; publisher.keys is made anew and
// the settings point at the publisher's server.
bool WriteDefaults(const fs::path& launcher, std::ostream& errors) {
  EL_SfxZipReader reader;
  // Without an archive appended to this program there are no defaults, and init stops before
  // writing any launcher file.
  if (!reader.Open(FromPath(ResourceExecutable()))) {
    errors << ResourceExecutable().string() << ": carries no default launcher files\n";
    return false;
  }
  for (uint32_t i = 0; i < reader.GetEntryCount(); ++i) {
    const std::string name = reader.GetEntryName(int32_t(i));
    // Names with a slash of either kind, empty names and dot names are skipped so every write
    // lands directly in launcher/; publisher.keys and the settings file are skipped because init
    // writes its own versions of both.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == ".." || Utf8ToWide(name) == kPublisherTrustEntry ||
        Utf8ToWide(name) == kLauncherSettingsFile)
      continue;
    std::string content;
    if (!reader.ReadEntry(int32_t(i), content)) {
      errors << ResourceExecutable().string() << ": cannot read its file " << name << "\n";
      return false;
    }
    // A failure stops the copy with the earlier files already written.
    if (!WriteWholeFile(launcher / name, content, errors))
      return false;
  }
  // The settings are written from Settings() rather than the archive, so they point at
  // kInitServerBase.
  return WriteWholeFile(launcher / WideToUtf8(kLauncherSettingsFile), Settings(), errors);
}

} // namespace

bool InitPublisherFolder(const fs::path& dir, std::string_view product, std::ostream& errors) {
  // An empty name or one with a line break is refused because the name goes on the product line of
  // publisher.keys, where a break would start another line.
  if (product.empty() || product.find_first_of("\r\n") != std::string_view::npos) {
    errors << "the product name must be one line of text\n";
    return false;
  }
  if (!IsEmptyOrMissing(dir, errors))
    return false;
  const fs::path launcher = dir / "launcher";
  for (const fs::path& folder : {launcher, dir / "site"}) {
    std::error_code ec;
    // create_directories gives false without an error when the folder already exists, which is no
    // failure here; only a set ec is.
    if (!fs::create_directories(folder, ec) && ec) {
      errors << "cannot make " << folder.string() << ": " << ec.message() << "\n";
      return false;
    }
  }
  std::string public_key;
  // The && chain stops at the first failure; the key file comes before publisher.keys because
  // public_key is filled only by a successful GenerateKeyFile.
  return WriteDefaults(launcher, errors) &&
         GenerateKeyFile(dir / "release.key", public_key, errors) &&
         WriteWholeFile(launcher / WideToUtf8(kPublisherTrustEntry),
                        "product " + std::string(product) + "\nkey " + public_key + "\n", errors) &&
         WriteWholeFile(dir / "config.xml", Configuration(), errors) &&
         WriteWholeFile(dir / "README.md", Readme(product), errors);
}
