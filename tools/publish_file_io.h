// Whole-file reads and writes for the publisher's commands, with the path and the system's reason
// in every error.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

bool ReadWholeFile(const std::filesystem::path& path, std::string& content, std::ostream& errors);
// Replaces path in one step (ReplaceFileContent, flushed to disk): a failure leaves the old file
// as it was, and nothing is written through a link that stands at a temporary name.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view content,
                    std::ostream& errors);
