// The launcher's own version (the build's project version) and the comparison of dotted decimal
// versions that decides whether a published launcher is newer than the running one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The running program's version, e.g. "2.6.16".
std::string_view ProgramVersion();

// "2.7.0" as {2, 7, 0}: one to eight parts of decimal digits joined by single dots, each part
// without a sign, blank or leading zero (so one version has one spelling) and below 10^9. Anything
// else gives nullopt.
std::optional<std::vector<uint32_t>> ParseDottedVersion(std::string_view text);

// True only when both versions parse and candidate is above running, part by part; a missing part
// counts as 0, so "2.7" and "2.7.0" are the same version.
bool IsVersionAbove(std::string_view candidate, std::string_view running);
