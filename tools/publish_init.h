// "ostrel-publish init DIR": a publisher's folder to start from. DIR/launcher/ holds what a
// branded launcher carries (the default skin, settings, locale and icon, and publisher.keys with
// the new public key); DIR/release.key the secret key (mode 0600); DIR/config.xml a starter
// configuration document with every attribute explained; DIR/README.md the steps to a signed
// release, which assemble what the web server serves in the empty DIR/site/. The defaults come from
// the archive appended to ostrel-publish itself, the same files the released launchers carry.
#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

// The address init writes where the publisher's own server goes; the steps say to replace it.
inline constexpr std::string_view kInitServerBase = "https://cdn.example/mygame";

// False, having written nothing, for a DIR that exists and is not an empty folder, and for a
// product that is not one line; false with what was written named in errors when a write fails.
bool InitPublisherFolder(const std::filesystem::path& dir, std::string_view product,
                         std::ostream& errors);
