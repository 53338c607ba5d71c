// Safe printf-style formatting of texts that come from files (locale texts are format strings).
// A format with more placeholders than arguments, a placeholder of the wrong type, or "%n" never
// reads a missing argument or writes memory: it yields text.
//
// Supported: %s %d %i %u %x %X %o %c %f %e %g %% with flags "-+ 0#", width, precision, and the
// length prefixes h, l, ll, I64, z. A placeholder without an argument is written as it stands;
// "%n" is written as it stands too. A number shown by %s is printed as a number, a text given
// to a numeric placeholder is printed as the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One argument of a formatted text. Narrow text is taken as UTF-8.
class EL_FormatArg {
public:
  enum class Kind { Signed, Unsigned, Float, Text };

  EL_FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
  EL_FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
  EL_FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
  EL_FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
  EL_FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
  EL_FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
  EL_FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  EL_FormatArg(std::u16string_view v) : kind_(Kind::Text), text_(v) {}
  EL_FormatArg(const std::u16string& v) : kind_(Kind::Text), text_(v) {}
  EL_FormatArg(const char16_t* v) : kind_(Kind::Text), text_(v ? v : u"") {}
  EL_FormatArg(std::string_view utf8);
  EL_FormatArg(const std::string& utf8) : EL_FormatArg(std::string_view(utf8)) {}
  EL_FormatArg(const char* utf8) : EL_FormatArg(std::string_view(utf8 ? utf8 : "")) {}

  Kind kind() const { return kind_; }
  long long AsSigned() const;
  unsigned long long AsUnsigned() const;
  double AsFloat() const;
  const std::u16string& AsText() const { return text_; }

private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double f_ = 0;
  std::u16string text_;
};

using EL_FormatArgs = std::vector<EL_FormatArg>;

// Formats without a length limit.
std::u16string FormatArgs(std::u16string_view format, const EL_FormatArgs& args);
// Narrow form: format and text arguments are UTF-8, the result is UTF-8.
std::string FormatNarrowArgs(std::string_view format, const EL_FormatArgs& args);
