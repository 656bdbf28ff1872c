// The language server's messages: each a header of "Name: value" lines, of
// which Content-Length counts the body's bytes, an empty line and a JSON
// body. Standard input is read in blocks as its bytes arrive, never in a
// line mode; a body is held once, and a document's text in it is decoded
// straight into the string that keeps it.
#include "lsp.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lsp {

namespace {

enum : std::size_t {
  HeaderMax = 8192,         // the bytes of one message's header
  LongString = 64U * 1024U, // a string this long is taken out of the body
  TokenMax = 4096,          // a number or word outside strings
  ValueMax = 100000,        // the values of one message
  DepthMax = 64             // arrays and objects inside each other
};

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at Raw[At] that ends before
// To, or 0 where none starts there (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t SequenceLength(const std::string &Raw, std::size_t At, std::size_t To) {
  const auto Byte = [&](std::size_t k) { return static_cast<unsigned char>(Raw[At + k]); };
  const unsigned char Lead = Byte(0);
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF; // the second byte's range
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    Low = Lead == 0xE0 ? 0xA0 : 0x80;
    High = Lead == 0xED ? 0x9F : 0xBF;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    Low = Lead == 0xF0 ? 0x90 : 0x80;
    High = Lead == 0xF4 ? 0x8F : 0xBF;
  }
  if (Length == 0 || At + Length > To || Byte(1) < Low || Byte(1) > High)
    return 0;
  for (std::size_t k = 2; k < Length; ++k)
    if (!Continuation(Byte(k)))
      return 0;
  return Length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at Raw[At] (the backslash), or -1.
long CodeUnit(const std::string &Raw, std::size_t At, std::size_t To) {
  if (At + 6 > To || Raw[At + 1] != 'u')
    return -1;
  long Unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int Digit = HexValue(Raw[At + k]);
    if (Digit < 0)
      return -1;
    Unit = Unit * 16 + Digit;
  }
  return Unit;
}

void PutCodePoint(std::string &Text, unsigned long Point) {
  if (Point < 0x80) {
    Text += static_cast<char>(Point);
  } else if (Point < 0x800) {
    Text += static_cast<char>(0xC0 | Point >> 6);
    Text += static_cast<char>(0x80 | (Point & 0x3F));
  } else if (Point < 0x10000) {
    Text += static_cast<char>(0xE0 | Point >> 12);
    Text += static_cast<char>(0x80 | (Point >> 6 & 0x3F));
    Text += static_cast<char>(0x80 | (Point & 0x3F));
  } else {
    Text += static_cast<char>(0xF0 | Point >> 18);
    Text += static_cast<char>(0x80 | (Point >> 12 & 0x3F));
    Text += static_cast<char>(0x80 | (Point >> 6 & 0x3F));
    Text += static_cast<char>(0x80 | (Point & 0x3F));
  }
}

std::size_t CodePointLength(unsigned long Point) {
  return Point < 0x80 ? 1 : Point < 0x800 ? 2 : Point < 0x10000 ? 3 : 4;
}

// Decodes the JSON string between the quotes at From and To into Text
// (when given); its decoded length, or false with Why when it is not a
// valid string, as the parser would judge it.
bool DecodeString(const std::string &Raw, std::size_t From, std::size_t To, std::string *Text,
                  std::size_t &Length, std::string &Why) {
  Length = 0;
  for (std::size_t At = From + 1; At < To;) {
    const auto c = static_cast<unsigned char>(Raw[At]);
    if (c < 0x20) {
      Why = Format("a control character 0x%02X stands unescaped in a string", c);
      return false;
    }
    if (c >= 0x80) {
      const std::size_t Sequence = SequenceLength(Raw, At, To);
      if (Sequence == 0) {
        Why = Format("a string holds the byte 0x%02X, which is not UTF-8", c);
        return false;
      }
      if (Text)
        Text->append(Raw, At, Sequence);
      Length += Sequence;
      At += Sequence;
      continue;
    }
    if (c != '\\') {
      // Most of a text is such bytes: a run of them is taken at once.
      std::size_t Run = At + 1;
      while (Run < To && static_cast<unsigned char>(Raw[Run]) >= 0x20 &&
             static_cast<unsigned char>(Raw[Run]) < 0x80 && Raw[Run] != '\\')
        ++Run;
      if (Text)
        Text->append(Raw, At, Run - At);
      Length += Run - At;
      At = Run;
      continue;
    }
    static const char Escapes[] = "\"\\/bfnrt";
    static const char Meanings[] = "\"\\/\b\f\n\r\t";
    const char *Escape = std::strchr(Escapes, Raw[At + 1]);
    if (Escape && *Escape) {
      if (Text)
        *Text += Meanings[Escape - Escapes];
      ++Length;
      At += 2;
      continue;
    }
    long Unit = CodeUnit(Raw, At, To);
    if (Unit < 0) {
      Why = "a string holds an invalid escape";
      return false;
    }
    unsigned long Point = static_cast<unsigned long>(Unit);
    At += 6;
    if (Unit >= 0xDC00 && Unit <= 0xDFFF) {
      Why = "a string holds a low surrogate without a high one before it";
      return false;
    }
    if (Unit >= 0xD800 && Unit <= 0xDBFF) {
      const long Low = CodeUnit(Raw, At, To);
      if (Raw[At] != '\\' || Low < 0xDC00 || Low > 0xDFFF) {
        Why = "a string holds a high surrogate without a low one after it";
        return false;
      }
      Point = 0x10000 + ((Point - 0xD800) << 10) + static_cast<unsigned long>(Low - 0xDC00);
      At += 6;
    }
    if (Text)
      PutCodePoint(*Text, Point);
    Length += CodePointLength(Point);
  }
  return true;
}

// Counts what a message holds before it is built, so that a hostile one
// (a million empty arrays, say) is refused rather than built.
class Census : public nlohmann::json_sax<Json> {
public:
  bool Syntax = true, Complex = false;
  std::string Why;

  bool null() override { return Value(); }
  bool boolean(bool /*Value*/) override { return Value(); }
  bool number_integer(number_integer_t /*Value*/) override { return Value(); }
  bool number_unsigned(number_unsigned_t /*Value*/) override { return Value(); }
  bool number_float(number_float_t /*Value*/, const string_t & /*Text*/) override {
    return Value();
  }
  bool string(string_t & /*Value*/) override { return Value(); }
  bool binary(binary_t & /*Value*/) override { return Value(); }
  bool start_object(std::size_t /*Count*/) override { return Open(); }
  bool key(string_t & /*Name*/) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*Count*/) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t /*Position*/, const std::string & /*Token*/,
                   const nlohmann::detail::exception &Error) override {
    Syntax = false;
    Why = Error.what();
    return false;
  }

private:
  std::size_t Values = 0, Depth = 0;
  bool Value() {
    if (++Values <= ValueMax)
      return true;
    Complex = true;
    Why = Format("a message of more than %zu values", static_cast<std::size_t>(ValueMax));
    return false;
  }
  bool Open() {
    if (++Depth <= DepthMax)
      return Value();
    Complex = true;
    Why =
        Format("arrays and objects nested more than %zu deep", static_cast<std::size_t>(DepthMax));
    return false;
  }
  bool Close() {
    --Depth;
    return true;
  }
};

// The placeholder of long string Index: a NUL and its number, which no
// editor sends as a text.
std::string Placeholder(std::size_t Index) { return "\"\\u0000" + std::to_string(Index) + "\""; }

bool Structural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == ' ' ||
         c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// ---------------------------------------------------------------- Body

Body::Outcome Body::Load(std::string Bytes, std::string &Why) {
  Raw = std::move(Bytes);
  Long.clear();
  Decoded.clear();
  std::size_t Token = 0; // the length of the word or number being passed
  for (std::size_t At = 0; At < Raw.size(); ++At) {
    if (Raw[At] != '"') {
      Token = Structural(Raw[At]) ? 0 : Token + 1;
      if (Token > TokenMax) {
        Why = Format("a number or word of more than %zu characters",
                     static_cast<std::size_t>(TokenMax));
        return TooComplex;
      }
      continue;
    }
    Token = 0;
    // The string's closing quote; an escape takes the character after it.
    std::size_t End = At + 1;
    while (End < Raw.size() && Raw[End] != '"')
      End += Raw[End] == '\\' ? 2U : 1U;
    if (End >= Raw.size())
      return Parsed; // unterminated: the parser says so
    if (End - At > LongString) {
      std::size_t Length = 0;
      if (!DecodeString(Raw, At, End, nullptr, Length, Why))
        return SyntaxError;
      Long.emplace_back(At, End);
      Decoded.push_back(Length);
    }
    At = End;
  }
  return Parsed;
}

Body::Outcome Body::Parse(Json &Message, std::string &Why) const {
  std::string Rest;
  std::size_t From = 0;
  for (std::size_t k = 0; k < Long.size(); ++k) {
    Rest.append(Raw, From, Long[k].first - From);
    Rest += Placeholder(k);
    From = Long[k].second + 1;
  }
  Rest.append(Raw, From, Raw.size() - From);
  Census Count;
  Json::sax_parse(Rest, &Count);
  if (!Count.Syntax || Count.Complex) {
    Why = Count.Why;
    return Count.Syntax ? TooComplex : SyntaxError;
  }
  Message = Json::parse(Rest, nullptr, false);
  if (Message.is_discarded()) {
    Why = "the message is not JSON";
    return SyntaxError;
  }
  return Parsed;
}

bool Body::Take(const Json &Value, std::string &Text) {
  if (!Value.is_string())
    return false;
  const std::string &Stand = Value.get_ref<const std::string &>();
  if (Stand.size() < 2 || Stand[0] != '\0' ||
      Stand.find_first_not_of("0123456789", 1) != std::string::npos || Stand.size() > 12)
    return false;
  const std::size_t Index = std::stoul(Stand.substr(1));
  if (Index >= Long.size())
    return false;
  Text.clear();
  Text.shrink_to_fit();
  Text.reserve(Decoded[Index]);
  std::size_t Length = 0;
  std::string Why;
  return DecodeString(Raw, Long[Index].first, Long[Index].second, &Text, Length, Why);
}

// ---------------------------------------------------------------- Reader

bool Reader::Fill() {
  if (Ended)
    return false;
  const std::size_t Got = ReadSome(Input, Buffer, sizeof Buffer);
  if (Got == 0) {
    Ended = true;
    return false;
  }
  Next_ = 0;
  Filled = Got;
  return true;
}

int Reader::Get() {
  if (Next_ == Filled && !Fill())
    return -1;
  return static_cast<unsigned char>(Buffer[Next_++]);
}

bool Reader::Skip(unsigned long long Count) {
  while (Count > 0) {
    if (Next_ == Filled && !Fill())
      return false;
    const std::size_t Step =
        static_cast<std::size_t>(std::min<unsigned long long>(Count, Filled - Next_));
    Next_ += Step;
    Count -= Step;
  }
  return true;
}

Reader::Result Reader::Next(std::string &Bytes, std::string &Why) {
  Why.clear();
  std::string Line;
  std::size_t HeaderBytes = 0;
  bool Lines = false, Known = false, Usable = true;
  unsigned long long Length = 0;
  for (;;) {
    const int c = Get();
    if (c < 0)
      return End;
    ++HeaderBytes;
    if (c != '\n') {
      if (Line.size() < HeaderMax)
        Line += static_cast<char>(c);
      continue;
    }
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    if (Line.empty()) {
      if (Lines)
        break;
      continue; // empty lines between messages pass
    }
    Lines = true;
    const std::size_t Colon = Line.find(':');
    std::string Name = Line.substr(0, Colon == std::string::npos ? Line.size() : Colon);
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](char k) { return k >= 'A' && k <= 'Z' ? static_cast<char>(k + 32) : k; });
    if (Name == "content-length" && Colon != std::string::npos) {
      const std::size_t First = Line.find_first_not_of(' ', Colon + 1);
      const std::size_t Last = Line.find_last_not_of(' ');
      const std::string Value =
          First == std::string::npos ? std::string() : Line.substr(First, Last - First + 1);
      Known = !Value.empty() && Value.size() <= 18 &&
              Value.find_first_not_of("0123456789") == std::string::npos;
      Length = Known ? std::stoull(Value) : 0;
      if (!Known)
        Why = "a Content-Length of \"" + Value.substr(0, 40) + "\"";
    }
    Line.clear();
    Usable = Usable && HeaderBytes <= HeaderMax;
  }
  if (!Usable || !Known) {
    if (Usable && Why.empty())
      Why = "a message without a Content-Length";
    else if (!Usable)
      Why = Format("a message header of more than %zu bytes", static_cast<std::size_t>(HeaderMax));
    return BadHeader;
  }
  if (Length > MaxFileBytes) {
    Why = Format("a message of %llu bytes, more than the %zu that are read", Length,
                 static_cast<std::size_t>(MaxFileBytes));
    Skip(Length);
    return TooLarge;
  }
  const auto Size = static_cast<std::size_t>(Length);
  try {
    std::string().swap(Bytes);
    Bytes.resize(Size);
  } catch (const std::bad_alloc &) {
    std::string().swap(Bytes);
    Why = Format("a message of %zu bytes, for which memory ran out", Size);
    Skip(Length);
    return NoMemory;
  }
  std::size_t Have = std::min(Size, Filled - Next_);
  std::memcpy(Bytes.data(), Buffer + Next_, Have);
  Next_ += Have;
  while (Have < Size) {
    const std::size_t Got = Ended ? 0 : ReadSome(Input, &Bytes[Have], Size - Have);
    if (Got == 0) {
      Ended = true;
      return End;
    }
    Have += Got;
  }
  return Message;
}

bool WriteMessage(std::FILE *Output, const Sent &Message) {
  const std::string Body = Message.dump(-1, ' ', false, Sent::error_handler_t::replace);
  const std::string Header = "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
  return std::fwrite(Header.data(), 1, Header.size(), Output) == Header.size() &&
         std::fwrite(Body.data(), 1, Body.size(), Output) == Body.size() &&
         std::fflush(Output) == 0;
}

} // namespace lsp
