// Unit tests of vemtool's shared text pieces (tools/vemtool/text.cpp).
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A result of any length comes back whole, on both sides of the buffer
// that takes short results.
TEST(VemtoolText, FormatNeverTruncates) {
  for (const std::size_t Size : {0u, 255u, 256u, 511u, 2000u}) {
    const std::string Long(Size, 'x');
    const std::string Out = Format("[%s] %d", Long.c_str(), 42);
    EXPECT_EQ(Out, "[" + Long + "] 42") << Size;
  }
}

TEST(VemtoolText, EscapeBytesInBothStyles) {
  const std::uint8_t Bytes[] = {'a',  '"',  '\\', ' ',  '~',  0x00, 0x07,
                                '\t', '\n', 0x1F, 0x7F, 0x80, 0xE9, 0xFF};
  EXPECT_EQ(EscapeBytes(Bytes, sizeof Bytes, EscapeStyle::C),
            "a\\\"\\\\ ~\\x00\\x07\\x09\\x0A\\x1F\\x7F\\x80\\xE9\\xFF");
  EXPECT_EQ(EscapeBytes(Bytes, sizeof Bytes, EscapeStyle::Json),
            "a\\\"\\\\ ~\\u0000\\u0007\\t\\n\\u001f\x7F\x80\xE9\xFF");
  const std::uint8_t Field[] = {'D', 'e', 0x01, 's', 'k', ' ', ' '};
  EXPECT_EQ(QuotedText(Field, sizeof Field), "\"De\\x01sk\"");
  EXPECT_EQ(QuotedText(Field, 0), "\"\"");
}

} // namespace
