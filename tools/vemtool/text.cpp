// vemtool's text pieces (text.h).
#include "text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string Format(const char *Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Again;
  // The first vsnprintf uses up Args, so the second pass, taken only for a result of 256 bytes or
  // more, needs its own copy.
  va_copy(Again, Args);
  // Most results are short: one pass into the buffer, a second one only
  // for a result that does not fit, into a string of its length.
  char Buf[256];
  const int Length = std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
  va_end(Args);
  std::string Out;
  // A negative Length, a formatting failure, leaves Out empty; a zero Length takes this branch and
  // also gives an empty string.
  if (Length >= 0 && static_cast<std::size_t>(Length) < sizeof Buf) {
    Out.assign(Buf, static_cast<std::size_t>(Length));
  } else if (Length > 0) {
    Out.resize(static_cast<std::size_t>(Length));
    // C++17 strings keep room for the terminating zero past size().
    std::vsnprintf(Out.data(), Out.size() + 1, Fmt, Again);
  }
  va_end(Again);
  return Out;
}

std::string HexAddr(std::uint64_t Addr, int Digits) {
  // Digits is a minimum width padded with zeros, so 0x1F with 4 digits gives "0x001F", and a wider
  // value is never cut.
  return Format("0x%0*llX", Digits, static_cast<unsigned long long>(Addr));
}

std::string ByteCount(std::uint64_t Count) {
  return Format("%llu byte%s", static_cast<unsigned long long>(Count), Count == 1 ? "" : "s");
}

std::string EscapeBytes(const std::uint8_t *Text, std::size_t Length, EscapeStyle Style) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Length);
  for (std::size_t i = 0; i < Length; ++i) {
    const std::uint8_t c = Text[i];
    if (c == '"' || c == '\\') {
      Out += '\\';
      Out += static_cast<char>(c);
    } else if (c >= 0x20 && (c <= 0x7E || Style == EscapeStyle::Json)) {
      Out += static_cast<char>(c);
    } else if (Style == EscapeStyle::C) {
      Out += "\\x";
      Out += Digits[c >> 4];
      Out += Digits[c & 15];
    } else {
      static const char Short[] = "\b\f\n\r\t", Letters[] = "bfnrt";
      const char *Known = c != 0 ? std::strchr(Short, c) : nullptr;
      if (Known) {
        Out += '\\';
        Out += Letters[Known - Short];
      } else {
        Out += Format("\\u%04x", c);
      }
    }
  }
  return Out;
}

std::string QuotedText(const std::uint8_t *Text, std::size_t Length) {
  // Trailing blanks are dropped before quoting, so "AB  " gives "AB" in quotes.
  while (Length > 0 && Text[Length - 1] == ' ')
    --Length;
  return "\"" + EscapeBytes(Text, Length, EscapeStyle::C) + "\"";
}

std::string QuotedText(const std::string &Text) {
  return QuotedText(reinterpret_cast<const std::uint8_t *>(Text.data()), Text.size());
}

std::string TableText(const std::vector<std::vector<std::string>> &Rows) {
  std::vector<std::size_t> Width;
  for (const auto &Row : Rows)
    for (std::size_t c = 0; c < Row.size(); ++c) {
      if (Width.size() <= c)
        Width.push_back(0);
      Width[c] = std::max(Width[c], Row[c].size());
    }
  std::string Out;
  // For rows {a, xyz} and {bb, c}, column 0 is 2 wide. That gives "  a   xyz" and "  bb  c", with
  // both second cells starting at the same place.
  for (const auto &Row : Rows) {
    std::string Line = " ";
    for (std::size_t c = 0; c < Row.size(); ++c) {
      Line += " " + Row[c];
      if (c + 1 < Row.size())
        Line += std::string(Width[c] - Row[c].size() + 1, ' ');
    }
    Line.erase(Line.find_last_not_of(' ') + 1); // an empty last column leaves no blanks
    Out += Line + "\n";
  }
  return Out;
}
