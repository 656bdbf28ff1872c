// Where a command's result goes: standard output, or a file that appears
// whole or not at all; written at once, or as the command goes.
#include "vemtool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

bool Fail(const std::string &What, int Error) {
  // A stream that cannot get its buffer is out of memory like any other.
  if (Error == ENOMEM)
    throw std::bad_alloc();
  Diagnose(What + ": " + ErrorText(Error));
  return false;
}

enum : std::size_t { StreamBlock = 64 * 1024 };

} // namespace

bool SameFile(const std::string &A, const std::string &B) {
  FileIdType IdA, IdB;
  return PathFileId(A.c_str(), &IdA) && PathFileId(B.c_str(), &IdB) && SameFileId(IdA, IdB);
}

bool WriteResult(const std::string &Data, const std::string &Path) {
  StreamedOutput Out;
  if (!Out.Open(Path))
    return false;
  Out.Put(Data);
  return Out.Finish();
}

// ---------------------------------------------------------------- streamed results

StreamedOutput::~StreamedOutput() {
  if (Target == ToReplacement)
    AbandonReplacement(&Replacement);
  else if (Target == ToDevice)
    (void)std::fclose(Stream);
}

bool StreamedOutput::Open(const std::string &Path) {
  if (Path.empty() || Path == "-")
    return true;
  Name = Path;
  // The name is opened once and the decision taken from what was opened:
  // a regular file is only ever replaced by a rename, never written into,
  // and anything else is written through the descriptor that was looked
  // at, so a link swapped in after that look is never written through.
  OutputTargetType Opened;
  switch (OpenOutput(Path.c_str(), &Opened)) {
  case OutputOpened:
    break;
  case OutputUnsafeLink:
    Diagnose(Path + ": not followed: a link in a shared sticky directory that belongs to "
                    "another user");
    return false;
  case OutputTooLong:
    return Fail(Path + ": cannot follow the link", ENAMETOOLONG);
  case OutputFailed:
    return Fail(Path + ": cannot write", errno);
  }
  if (Opened.Kind == OutputStream) {
    // A device, a FIFO or a pipe is written as it is: replacing it with a
    // regular file would destroy what the name stood for.
    Stream = Opened.Stream;
    Target = ToDevice;
    return true;
  }
  // A link is followed: the file it names is replaced, and the link stays.
  if (BeginReplacement(&Replacement, Opened.Name, 1) != ReplaceDone)
    return Fail(Path + ": cannot create", errno);
  Stream = Replacement.Stream;
  Target = ToReplacement;
  return true;
}

void StreamedOutput::Put(const char *Text, std::size_t Size) {
  if (Quiet || Error != 0)
    return;
  if (Block.size() + Size >= StreamBlock)
    Flush(false);
  if (Block.size() + Size < StreamBlock) {
    Block.append(Text, Size);
    return;
  }
  Flush(true);
  // A large piece goes out as it is, not through the block.
  if (Error == 0 && Size > 0 && std::fwrite(Text, 1, Size, Stream) != Size)
    Error = errno != 0 ? errno : EIO;
}

void StreamedOutput::Flush(bool Whole) {
  // Standard output goes out in whole lines until the end, so that a
  // console (FlushLines) is never handed a line, or a character, in two
  // parts; the start of the last line waits in the block for the rest.
  std::size_t Size = Block.size();
  if (!Whole && Target == ToStandardOutput) {
    const std::size_t Last = Block.rfind('\n');
    Size = Last == std::string::npos ? Size : Last + 1;
  }
  if (Error == 0 && Size > 0 && std::fwrite(Block.data(), 1, Size, Stream) != Size)
    Error = errno != 0 ? errno : EIO;
  Block.erase(0, Size);
  if (Target == ToStandardOutput)
    FlushLines(Stream);
}

bool StreamedOutput::Finish() {
  Flush(true);
  const Kind Was = Target;
  Target = ToStandardOutput;
  switch (Was) {
  case ToStandardOutput:
    if (Error == 0 && !Quiet && std::fflush(stdout) != 0)
      Error = errno != 0 ? errno : EIO;
    return Error == 0 || Fail("cannot write to standard output", Error);
  case ToDevice:
    if (Error == 0 && std::fflush(Stream) != 0)
      Error = errno != 0 ? errno : EIO;
    if (std::fclose(Stream) != 0 && Error == 0)
      Error = errno != 0 ? errno : EIO;
    return Error == 0 || Fail(Name + ": cannot write", Error);
  case ToReplacement:
    if (Error != 0) {
      AbandonReplacement(&Replacement);
      return Fail(Name + ": cannot write", Error);
    }
    return CommitReplacement(&Replacement) == ReplaceDone || Fail(Name + ": cannot write", errno);
  }
  return false;
}

std::string JsonString(const std::string &Text) {
  const auto *Bytes = reinterpret_cast<const std::uint8_t *>(Text.data());
  // UTF-8, or bytes that are not: nlohmann-json tells them apart.
  if (std::any_of(Bytes, Bytes + Text.size(), [](std::uint8_t c) { return c >= 0x80; }))
    return nlohmann::ordered_json(Text).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace);
  return "\"" + EscapeBytes(Bytes, Text.size(), EscapeStyle::Json) + "\"";
}

void JsonWriter::NewLine() {
  static const char Blanks[] = "                                ";
  Out.Put("\n", 1);
  for (std::size_t Indent = 2 * Open.size(); Indent > 0;) {
    const std::size_t Part = std::min(Indent, sizeof Blanks - 1);
    Out.Put(Blanks, Part);
    Indent -= Part;
  }
}

void JsonWriter::Item() {
  if (Keyed) {
    Keyed = false;
    return;
  }
  if (Open.empty())
    return;
  if (Open.back().second++ > 0)
    Out.Put(",", 1);
  NewLine();
}

void JsonWriter::Begin(char Bracket) {
  Item();
  Out.Put(&Bracket, 1);
  Open.emplace_back(Bracket, 0);
}

void JsonWriter::End() {
  const bool Empty = Open.back().second == 0;
  const char Bracket = Open.back().first == '{' ? '}' : ']';
  Open.pop_back();
  if (!Empty)
    NewLine();
  Out.Put(&Bracket, 1);
}

JsonWriter &JsonWriter::Key(const char *Name) {
  if (Open.back().second++ > 0)
    Out.Put(",", 1);
  NewLine();
  Put(JsonString(Name));
  Out.Put(": ", 2);
  Keyed = true;
  return *this;
}

void JsonWriter::String(const std::string &Text) {
  Item();
  Put(JsonString(Text));
}

void JsonWriter::Number(long long Value) {
  Item();
  Put(Format("%lld", Value));
}

void JsonWriter::Dumped(const std::string &Json) {
  Item();
  std::size_t From = 0;
  for (std::size_t To; (To = Json.find('\n', From)) != std::string::npos; From = To + 1) {
    Out.Put(Json.data() + From, To - From);
    NewLine();
  }
  Out.Put(Json.data() + From, Json.size() - From);
}
