// Text helpers shared by every folder: bounded copies and formatting, the conversions between
// UTF-16 (std::u16string), UTF-8 and the "ANSI" code page (UTF-8 on Linux), comparisons, path
// splitting and joining, number parsing and the percent-encoding of URL paths.
//
// "capacity" always counts the terminator of the fixed buffer the text stands for, so a bounded
// result holds at most capacity - 1 units. Paths are never bounded.
#pragma once

#include "base/format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Bounded copy/append/format -------------------------------------------------------------------

// Appends source to dest, keeping dest below capacity characters.
std::u16string& AppendText(std::u16string& dest, std::u16string_view source, size_t capacity);

// Formats after the text already in dest into the remaining room; a result that does not fit is
// cut.
template <typename... Args>
std::u16string& AppendFormat(std::u16string& dest, size_t capacity, std::u16string_view format,
                             const Args&... args) {
  return AppendText(dest, FormatArgs(format, EL_FormatArgs{EL_FormatArg(args)...}), capacity);
}

// Formats into dest (replacing it), cut to capacity - 1. Returns the characters written, or -1
// when the result was cut.
int FormatTextArgs(std::u16string& dest, size_t capacity, std::u16string_view format,
                   const EL_FormatArgs& args);
template <typename... Args>
int FormatText(std::u16string& dest, size_t capacity, std::u16string_view format,
               const Args&... args) {
  return FormatTextArgs(dest, capacity, format, EL_FormatArgs{EL_FormatArg(args)...});
}

// Comparisons ----------------------------------------------------------------------------------

// a-z for A-Z, every other unit as it is (no other case folding).
char16_t AsciiLower(char16_t c);
char AsciiLower(char c);

// Compares at most count units (kNoLimit for all) with a-z equal to A-Z (no other case folding);
// ends at the first terminator or the end of a view. 0 when equal, else the difference of the
// first differing units after folding.
int CompareTextNoCase(size_t count, std::u16string_view a, std::u16string_view b);
// The last three characters are ".lz", ignoring case.
bool HasLzSuffix(std::u16string_view text);
// Byte-wise, case-sensitive.
int CompareNarrowText(std::string_view a, std::string_view b);
// Equal bytes, with a-z equal to A-Z (no other case folding).
bool EqualsNoCase(std::string_view a, std::string_view b);
// Begins with "0x", ignoring case.
bool StartsWithHexPrefix(std::string_view text);
// The value of a decimal or hexadecimal digit (either case); 16 for any other character, so
// `HexDigitValue(c) < base` tells a digit of any base up to 16.
int HexDigitValue(char c);
// Exactly out.size() bytes written as hex digits (either case), nothing around them; false (out
// then undefined) for anything else.
bool HexToBytes(std::string_view hex, std::span<uint8_t> out);
// Lower-case hex of bytes.
std::string BytesToHex(std::span<const uint8_t> bytes);

// Paths ----------------------------------------------------------------------------------------

// The last "/" or "\" after the first character.
std::optional<size_t> FindLastSeparator(std::u16string_view path);
// folder: the text before the last separator; file: the text after it. Without a separator the
// folder is empty and the file is the whole path. Either destination may be null.
bool SplitPath(std::u16string* folder, std::u16string_view path, std::u16string* file);
// folder, then the native separator when folder is not empty and does not end in one, then file.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view file);
// Every "/" or "\" becomes the native separator; a separator that follows a kept one is dropped,
// except at the first two positions. True when anything changed.
bool NormalizeBackslashes(std::u16string& path);
// Every "\" becomes "/".
void ToForwardSlashes(std::u16string& path);

// Trimming and narrow text ---------------------------------------------------------------------

// Copy without trailing blanks, tabs, CR and LF, bounded.
std::u16string TrimTrailingSpace(std::u16string_view text, size_t capacity);
// Copy without leading and trailing blanks, tabs, CR and LF, at most 255 bytes.
std::string TrimNarrowText(std::string_view text);
// Position of the first ":".
std::optional<size_t> FindColon(std::string_view text);

// Numbers --------------------------------------------------------------------------------------

// Optional sign, then digits of the base (2..36) up to the first other character or the end.
// Saturates at the 32-bit signed range; no digit or a bad base gives 0.
int32_t ParseInt(std::u16string_view text, int base);
// Base 16 after "0x" (any case), else base 10.
int32_t ParseIntAuto(std::u16string_view text);
double ParseFloat(std::u16string_view text);
// Read as unsigned: beyond 32 bits gives all ones; a leading "-" negates the result.
uint32_t ParseNarrowInt(std::string_view text, int base);
// Leading blanks, tabs, CR, LF, VT and FF, an optional sign, then decimal digits up to the first
// other character. Saturates at the 32-bit signed range; no digit gives 0.
int32_t ParseNarrowDecimal(std::string_view text);
// Strictly decimal digits and nothing else, at most 19 of them (so the value fits); nullopt for
// an empty text or any other character.
std::optional<uint64_t> ParseStrictDecimal(std::string_view text);

// Conversions ----------------------------------------------------------------------------------
// Each stops at the first character that is not well-formed or no longer fits and returns what
// it has written. With dest == nullptr they only count what the whole text needs.

// UTF-8 -> UTF-16 with the strict well-formedness rules (no overlongs, no surrogates, <= U+10FFFF).
size_t Utf8ToWide(std::string_view utf8, std::u16string* dest, size_t capacity);
std::u16string Utf8ToWide(std::string_view utf8);
// UTF-16 -> UTF-8; a lone high surrogate at the end is left out, other lone surrogates are encoded.
size_t WideToUtf8(std::string* dest, std::u16string_view text, size_t capacity);
std::string WideToUtf8(std::u16string_view text);
// The "ANSI" code page is UTF-8 here.
size_t AnsiToWide(std::string_view text, std::u16string* dest, size_t capacity);
std::u16string AnsiToWide(std::string_view text);
size_t WideToAnsi(std::u16string_view text, size_t capacity, std::string* dest);
std::string WideToAnsi(std::u16string_view text);

// Percent-encodes bytes into dest (replacing it). Kept: 0-9 A-Z a-z ! $ ' ( ) * - . / ; _ ` and
// 0x7F; everything else becomes "%XX" (upper-case hex). capacity counts the characters before
// the terminator. Returns the characters written.
size_t UrlEncode(std::string_view bytes, std::u16string& dest, size_t capacity);
std::u16string UrlEncode(std::string_view bytes);

// Paths for system calls: UTF-16 <-> std::filesystem::path (bytes, UTF-8 by custom, on Linux).
// Lossless both ways: a byte that is not well-formed UTF-8 is carried as the lone surrogate
// U+DC80..U+DCFF (U+DC00 + the byte), so a path that the system or the command line gave reaches
// the system again byte for byte. Use these for paths only; other texts keep the conversions
// above, which stop at the first malformed byte.
#include <filesystem>
std::filesystem::path ToPath(std::u16string_view text);
std::u16string FromPath(const std::filesystem::path& path);
// The bytes of a path as the system gives them (a command-line argument, an environment value).
std::u16string PathBytesToWide(std::string_view bytes);
