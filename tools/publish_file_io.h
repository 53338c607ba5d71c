// Whole-file reads and writes for the publisher's commands, with the path and the system's reason
// in every error.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::ostream& errors);
// Writes a temporary file beside path and renames it over path, so a failure never leaves a
// half-written file behind.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view content,
                    std::ostream& errors);
