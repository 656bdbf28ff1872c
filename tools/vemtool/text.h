// vemtool's text pieces, shared by every command: printf-style formatting,
// addresses, byte counts, escaped bytes and aligned tables.
#ifndef VEMTOOL_TEXT_H
#define VEMTOOL_TEXT_H

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// printf into a string of whatever length the result has.
std::string Format(const char *Fmt, ...) PRINTF_LIKE(1, 2);
std::string HexAddr(std::uint64_t Addr, int Digits); // "0x0F52" for Digits 4
std::string ByteCount(std::uint64_t Count);          // "1 byte", "2 bytes"

// How EscapeBytes writes bytes: either way a backslash goes before the
// quote and the backslash; any other byte outside 0x20-0x7E becomes \xNN
// (C), or as JSON has it a control character becomes \n, \u0001 and so on,
// bytes from 0x7F on staying as they are (Json).
enum class EscapeStyle { C, Json };
std::string EscapeBytes(const std::uint8_t *Text, std::size_t Length, EscapeStyle Style);
// A text field: trailing blanks dropped, quoted, escaped in C style.
std::string QuotedText(const std::uint8_t *Text, std::size_t Length);
std::string QuotedText(const std::string &Text);
// A table of left-aligned columns, two blanks apart.
std::string TableText(const std::vector<std::vector<std::string>> &Rows);

#endif
