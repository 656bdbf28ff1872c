// The character conversion table: a 256-byte map applied to the bytes of the
// user records' text fields. "appdbvem.ini" in the current directory may
// change single entries; without it every byte maps to itself. A program
// that reads the table from elsewhere hands its stream to LoadConvTableFrom.
#include "appdbvem.h"

std::uint8_t ConvList[256];

const char ConvTableName[] = "appdbvem.ini";

enum { PieceMax = 29, MaxPieces = 256 };

// The table file is read under the data file's input rule: carriage returns
// are dropped and 0x1A ends the file.
static Boolean IniEnded;

static int ReadIniByte(std::FILE *IFile) {
  if (IniEnded)
    return EOF;
  int c;
  do
    c = std::getc(IFile);
  while (c == '\r');
  if (c == EOF || c == 0x1A) {
    IniEnded = 1;
    return EOF;
  }
  return c;
}

// Reads the next piece: up to and including the next line feed, but at most
// PieceMax characters. False when nothing more could be read.
static Boolean ReadPiece(std::FILE *IFile, char *ReadStr) {
  int Length = 0;
  while (Length < PieceMax) {
    int c = ReadIniByte(IFile);
    if (c == EOF)
      break;
    ReadStr[Length++] = static_cast<char>(c);
    if (c == '\n')
      break;
  }
  ReadStr[Length] = '\0';
  return Length > 0;
}

static Boolean IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Scans an optionally signed decimal number after optional white space, as
// "%d" does, but for numbers of any length: keeps its low eight bits and
// whether it lies in 0 to 255.
static Boolean ScanNumber(const char **Text, std::uint8_t *Low, Boolean *InByteRange) {
  const char *p = *Text;
  while (IsScanSpace(*p))
    ++p;
  Boolean Negative = 0;
  if (*p == '+' || *p == '-')
    Negative = *p++ == '-';
  if (*p < '0' || *p > '9')
    return 0;
  unsigned Value = 0;  // low eight bits of the magnitude
  unsigned Capped = 0; // the magnitude, held at 256 once it passes 255
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned Digit = static_cast<unsigned>(*p - '0');
    Value = (Value * 10 + Digit) & 0xFF;
    Capped = Capped > 255 ? 256 : Capped * 10 + Digit;
  }
  *Low = static_cast<std::uint8_t>(Negative ? (0x100 - Value) & 0xFF : Value);
  *InByteRange = Capped <= 255 && (!Negative || Capped == 0);
  *Text = p;
  return 1;
}

ConvPieceType ScanConvPiece(const char *Piece, std::uint8_t *OldValue, std::uint8_t *NewValue,
                            Boolean *NewValueInRange) {
  const char *p = Piece;
  std::uint8_t Old, New;
  Boolean OldInRange, NewInRange;
  if (!ScanNumber(&p, &Old, &OldInRange))
    return PieceNoEntry;
  // The middle item: any one character but white space; it is not used.
  while (IsScanSpace(*p))
    ++p;
  if (*p == '\0')
    return PieceNoEntry;
  ch = static_cast<std::uint8_t>(*p++);
  if (!ScanNumber(&p, &New, &NewInRange))
    return PieceNoEntry;
  // An old value outside the table names no entry.
  if (!OldInRange)
    return PieceOutOfRange;
  *OldValue = Old;
  *NewValue = New;
  if (NewValueInRange)
    *NewValueInRange = NewInRange;
  return PieceApplied;
}

void (*ConvPieceHook)(const char *Piece, ConvPieceType Result);

void LoadConvTable() {
  std::FILE *IFile = OpenPath(ConvTableName, "rb");
  LoadConvTableFrom(IFile);
  if (IFile)
    std::fclose(IFile);
}

void LoadConvTableFrom(std::FILE *IFile) {
  for (int i = 0; i < 256; ++i)
    ConvList[i] = static_cast<std::uint8_t>(i);

  if (!IFile) {
    Report(MsgTableMissing);
    return;
  }
  char ReadStr[PieceMax + 1];
  IniEnded = 0;
  int Piece = 0;
  for (; Piece < MaxPieces && ReadPiece(IFile, ReadStr); ++Piece) {
    std::uint8_t ConvOldValue, ConvNewValue;
    const ConvPieceType Result = ScanConvPiece(ReadStr, &ConvOldValue, &ConvNewValue);
    if (Result == PieceApplied)
      ConvList[ConvOldValue] = ConvNewValue;
    if (ConvPieceHook)
      ConvPieceHook(ReadStr, Result);
  }
  // Only a program that looks into the table asks whether more would follow.
  if (ConvPieceHook && Piece == MaxPieces && ReadPiece(IFile, ReadStr))
    ConvPieceHook(ReadStr, PieceNotRead);
}
