// Our own printf-style formatter. The format text may come from a file, so nothing in it can make
// us read an argument that was not passed or write through a pointer: each placeholder takes the
// next argument from a typed list, and anything we cannot honour is copied to the output as it
// stands. Numbers are rendered by snprintf with a format that we build ourselves from the parsed
// flags, so the C library only ever sees a placeholder matching the value we give it.
#include "base/format.h"

#include "base/text.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Width and precision beyond this are clamped: "%999999999d" must not allocate a gigabyte.
constexpr size_t kMaxWidth = 4096;

long long ClampToSigned(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= 9223372036854775807.0)
    return std::numeric_limits<long long>::max();
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<long long>::min();
  return static_cast<long long>(v);
}

enum class Length { None, Char, Short, Long, LongLong };

struct Spec {
  std::string flags; // each of "-+ 0#" at most once
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
  Length length = Length::None;
  char conversion = 0;
};

template <typename CharT> void AppendAscii(std::basic_string<CharT>& out, std::string_view s) {
  for (const char c : s)
    out.push_back(static_cast<CharT>(static_cast<unsigned char>(c)));
}

template <typename CharT> void AppendWide(std::basic_string<CharT>& out, std::u16string_view s) {
  if constexpr (std::is_same_v<CharT, char16_t>)
    out += s;
  else
    out += WideToUtf8(s);
}

// snprintf with a format of our own making for exactly one value of type T.
template <typename T> std::string Render(const Spec& spec, const char* length, char conv, T value) {
  std::string flags = spec.flags;
  if (conv == 'd' || conv == 'u') // "#" is undefined for these in C
    std::erase(flags, '#');
  std::string format = "%" + flags;
  if (spec.width)
    format += std::to_string(spec.width);
  if (spec.has_precision)
    format += "." + std::to_string(spec.precision);
  format += length;
  format += conv;
  const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
  if (needed <= 0)
    return {};
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string RenderSigned(const Spec& spec, long long v) {
  if (spec.length == Length::Char)
    v = static_cast<signed char>(v);
  else if (spec.length == Length::Short)
    v = static_cast<short>(v);
  return Render(spec, "ll", 'd', v);
}

// The unsigned view of a signed value: a negative value shows in the width its length names
// (without a length, 32 bits as the format's author expects of an int).
unsigned long long AsUnsignedFor(const Spec& spec, long long v) {
  switch (spec.length) {
  case Length::Char:
    return static_cast<unsigned char>(v);
  case Length::Short:
    return static_cast<unsigned short>(v);
  case Length::LongLong:
    return static_cast<unsigned long long>(v);
  default:
    if (v < 0 && v >= std::numeric_limits<int32_t>::min())
      return static_cast<uint32_t>(v);
    return static_cast<unsigned long long>(v);
  }
}

std::string RenderUnsigned(const Spec& spec, char conv, unsigned long long v) {
  if (spec.length == Length::Char)
    v = static_cast<unsigned char>(v);
  else if (spec.length == Length::Short)
    v = static_cast<unsigned short>(v);
  return Render(spec, "ll", conv, v);
}

template <typename CharT>
void AppendPadded(std::basic_string<CharT>& out, const Spec& spec, std::u16string_view text) {
  if (spec.has_precision && text.size() > spec.precision) {
    size_t n = spec.precision;
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
      --n; // never leave half of a pair
    text = text.substr(0, n);
  }
  const size_t pad = spec.width > text.size() ? spec.width - text.size() : 0;
  const bool left = spec.flags.find('-') != std::string::npos;
  if (!left)
    out.append(pad, static_cast<CharT>(' '));
  AppendWide(out, text);
  if (left)
    out.append(pad, static_cast<CharT>(' '));
}

// A value shown by %s: text as it is, numbers in their plain form.
std::string NumberAsText(const Spec& spec, const EL_FormatArg& arg) {
  Spec plain = spec;
  plain.has_precision = false;
  switch (arg.kind()) {
  case EL_FormatArg::Kind::Signed:
    return Render(plain, "ll", 'd', arg.AsSigned());
  case EL_FormatArg::Kind::Unsigned:
    return Render(plain, "ll", 'u', arg.AsUnsigned());
  default:
    return Render(plain, "", 'g', arg.AsFloat());
  }
}

std::u16string CodePointText(long long v) {
  if (v <= 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
    return v == 0 ? std::u16string() : std::u16string(1, u'\uFFFD');
  if (v <= 0xFFFF)
    return std::u16string(1, static_cast<char16_t>(v));
  const auto cp = static_cast<uint32_t>(v - 0x10000);
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

template <typename CharT>
void AppendArgument(std::basic_string<CharT>& out, const Spec& spec, const EL_FormatArg& arg) {
  using Kind = EL_FormatArg::Kind;
  // A text given to any placeholder is shown as the text.
  if (arg.kind() == Kind::Text) {
    AppendPadded(out, spec, arg.AsText());
    return;
  }
  switch (spec.conversion) {
  case 's':
  case 'S':
    AppendAscii(out, NumberAsText(spec, arg));
    return;
  case 'c':
  case 'C': {
    Spec text_spec = spec;
    text_spec.has_precision = false;
    AppendPadded(out, text_spec, CodePointText(arg.AsSigned()));
    return;
  }
  case 'd':
  case 'i':
    if (arg.kind() == Kind::Unsigned &&
        arg.AsUnsigned() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      AppendAscii(out, RenderUnsigned(spec, 'u', arg.AsUnsigned()));
    else
      AppendAscii(out, RenderSigned(spec, arg.AsSigned()));
    return;
  case 'u':
  case 'x':
  case 'X':
  case 'o':
    AppendAscii(out,
                RenderUnsigned(spec, spec.conversion,
                               arg.kind() == Kind::Unsigned ? arg.AsUnsigned()
                                                            : AsUnsignedFor(spec, arg.AsSigned())));
    return;
  default: // f F e E g G a A
    AppendAscii(out, Render(spec, "", spec.conversion, arg.AsFloat()));
    return;
  }
}

// Reads the placeholder after the "%" at format[i]; on success i is past it.
template <typename CharT>
bool ParseSpec(std::basic_string_view<CharT> format, size_t& i, Spec& spec) {
  auto at = [&](size_t k) -> char32_t { return k < format.size() ? format[k] : 0; };
  for (;; ++i) {
    const char32_t c = at(i);
    if (c != '-' && c != '+' && c != ' ' && c != '0' && c != '#')
      break;
    if (spec.flags.find(static_cast<char>(c)) == std::string::npos)
      spec.flags.push_back(static_cast<char>(c));
  }
  for (; at(i) >= '0' && at(i) <= '9'; ++i)
    spec.width = std::min(spec.width * 10 + (at(i) - '0'), kMaxWidth);
  if (at(i) == '.') {
    spec.has_precision = true;
    for (++i; at(i) >= '0' && at(i) <= '9'; ++i)
      spec.precision = std::min(spec.precision * 10 + (at(i) - '0'), kMaxWidth);
  }
  if (at(i) == 'h') {
    spec.length = at(i + 1) == 'h' ? Length::Char : Length::Short;
    i += spec.length == Length::Char ? 2 : 1;
  } else if (at(i) == 'l') {
    spec.length = at(i + 1) == 'l' ? Length::LongLong : Length::Long;
    i += spec.length == Length::LongLong ? 2 : 1;
  } else if (at(i) == 'I' && at(i + 1) == '6' && at(i + 2) == '4') {
    spec.length = Length::LongLong;
    i += 3;
  } else if (at(i) == 'I' && at(i + 1) == '3' && at(i + 2) == '2') {
    spec.length = Length::Long;
    i += 3;
  } else if (at(i) == 'z' || at(i) == 'j' || at(i) == 't' || at(i) == 'I') {
    spec.length = Length::LongLong;
    ++i;
  } else if (at(i) == 'L' || at(i) == 'w') {
    ++i;
  }
  switch (at(i)) {
  case 'd':
  case 'i':
  case 'u':
  case 'x':
  case 'X':
  case 'o':
  case 'c':
  case 'C':
  case 's':
  case 'S':
  case 'f':
  case 'F':
  case 'e':
  case 'E':
  case 'g':
  case 'G':
  case 'a':
  case 'A':
    spec.conversion = static_cast<char>(at(i));
    ++i;
    return true;
  default: // "%n", "%p", "%*d", unknown letters, the end of the text
    return false;
  }
}

template <typename CharT>
std::basic_string<CharT> Format(std::basic_string_view<CharT> format, const EL_FormatArgs& args) {
  std::basic_string<CharT> out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find(static_cast<CharT>('%'), i);
    if (percent == std::basic_string_view<CharT>::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    if (percent + 1 < format.size() && format[percent + 1] == '%') {
      out.push_back(static_cast<CharT>('%'));
      i = percent + 2;
      continue;
    }
    Spec spec;
    size_t end = percent + 1;
    if (!ParseSpec(format, end, spec)) {
      // Not a placeholder we honour: the "%" stands as text and the rest is read on as text.
      out.push_back(static_cast<CharT>('%'));
      i = percent + 1;
      continue;
    }
    if (next_arg < args.size())
      AppendArgument(out, spec, args[next_arg++]);
    else
      out.append(format.substr(percent, end - percent));
    i = end;
  }
  return out;
}

} // namespace

EL_FormatArg::EL_FormatArg(std::string_view utf8) : kind_(Kind::Text), text_(Utf8ToWide(utf8)) {}

long long EL_FormatArg::AsSigned() const {
  switch (kind_) {
  case Kind::Signed:
    return i_;
  case Kind::Unsigned:
    return static_cast<long long>(u_);
  case Kind::Float:
    return ClampToSigned(f_);
  default:
    return 0;
  }
}

unsigned long long EL_FormatArg::AsUnsigned() const {
  switch (kind_) {
  case Kind::Signed:
    return static_cast<unsigned long long>(i_);
  case Kind::Unsigned:
    return u_;
  case Kind::Float:
    if (f_ >= 18446744073709551615.0)
      return std::numeric_limits<unsigned long long>::max();
    return f_ > 0 ? static_cast<unsigned long long>(f_)
                  : static_cast<unsigned long long>(ClampToSigned(f_));
  default:
    return 0;
  }
}

double EL_FormatArg::AsFloat() const {
  switch (kind_) {
  case Kind::Signed:
    return static_cast<double>(i_);
  case Kind::Unsigned:
    return static_cast<double>(u_);
  case Kind::Float:
    return f_;
  default:
    return 0.0;
  }
}

std::u16string FormatArgs(std::u16string_view format, const EL_FormatArgs& args) {
  return Format(format, args);
}

std::string FormatNarrowArgs(std::string_view format, const EL_FormatArgs& args) {
  return Format(format, args);
}
