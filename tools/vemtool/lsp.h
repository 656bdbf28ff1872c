// vemtool lsp: a language server for data files and their conversion table
// on standard input and output. lspio.cpp frames and reads the messages,
// lspfacts.cpp works out what a document shows the editor (its findings,
// places and stored values, positions in the editor's terms), and lsp.cpp
// answers the protocol.
#ifndef VEMTOOL_LSP_H
#define VEMTOOL_LSP_H

#include "vemtool.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lsp {

using Json = nlohmann::json;         // what the client sends
using Sent = nlohmann::ordered_json; // what the server writes, its keys in a fixed order

// ---------------------------------------------------------------- messages

// One message's body as read. Strings of 64 KiB and more (a document's
// text) are taken out before the rest is parsed, and stand in the parsed
// message as placeholders until Take decodes one: the text is never held
// three times over, as a parser's buffers would hold it.
class Body {
public:
  enum Outcome { Parsed, SyntaxError, TooComplex };
  // Takes the bytes read and finds their long strings: SyntaxError when one
  // of them is not a valid JSON string, TooComplex for a number or word
  // outside strings of more than 4096 characters.
  Outcome Load(std::string Bytes, std::string &Why);
  // The message, long strings as placeholders: TooComplex for more than
  // 100000 values or more than 64 levels of arrays and objects.
  Outcome Parse(Json &Message, std::string &Why) const;
  // The long string that Value stands for, decoded into Text; false when
  // Value is no placeholder of this body.
  bool Take(const Json &Value, std::string &Text);

private:
  std::string Raw;
  std::vector<std::pair<std::size_t, std::size_t>> Long; // each string's quotes
  std::vector<std::size_t> Decoded;                      // each one's decoded length
};

// The messages on a stream, framed by their Content-Length headers.
class Reader {
public:
  explicit Reader(std::FILE *In) : Input(In) {}
  enum Result {
    Message,   // Bytes holds a message's body
    End,       // the input ended (a message cut short included)
    TooLarge,  // its Content-Length passes the bound; the body was passed over
    BadHeader, // no usable Content-Length; the header was passed over
    NoMemory   // its body could not be held; it was passed over
  };
  Result Next(std::string &Bytes, std::string &Why);
  // True when bytes of the next message have been read already.
  bool Buffered() const { return Next_ < Filled; }

private:
  bool Fill();
  int Get(); // the next byte, or -1 at the end
  bool Skip(unsigned long long Count);
  std::FILE *Input;
  char Buffer[1 << 16] = {};
  std::size_t Next_ = 0, Filled = 0;
  bool Ended = false;
};

// Writes one framed message; false when the client can no longer be
// written to.
bool WriteMessage(std::FILE *Output, const Sent &Message);

// ---------------------------------------------------------------- documents

// A finding in a document: a span of its bytes [Start, End), the severity
// as the protocol numbers it (1 error, 2 warning, 3 information), a stable
// code where there is one, the text, and the notes tied to it, each at
// its own span. The record it names (a user slot or an IWU card, -1 for
// none), whether the converter stops reading that record there, and
// whether it is a conflict: a value read well that clashes with another
// record's, which its notes point at.
struct Note {
  long long Start = 0, End = 0;
  std::string Message;
};
struct Finding {
  long long Start = 0, End = 0;
  int Severity = 1;
  std::string Code;
  std::string Message;
  std::vector<Note> Notes;
  int User = -1, Iwu = -1;
  bool Stops = false;
  bool Conflict = false;
};

// Where the conversion table of a data file comes from.
struct TableChoice {
  TableSourceType Source = TableNone;
  std::string Path;                  // TableAtPath
  const std::string *Text = nullptr; // TableInMemory
};

// What a document shows the editor, worked out in one reading.
struct Facts {
  std::vector<Finding> Findings;      // about the document itself
  std::vector<Finding> TableFindings; // about the conversion table's text
  std::vector<RecordPlace> Places;    // the records in file order
  DatabaseView Stored;                // what the converter stored, whatever the errors
  bool StoredSlot[MaxUsers] = {};     // a user record was stored in the slot
  std::uint8_t TypedCheck[MaxUsers] = {};
  bool ListUnended = false; // the file ends where a user record or ";" is due
  long long InputEnd = -1;  // there
  bool NotDataFile = false; // binary or UTF-16: the one finding says so
};

// Reads Text (the bytes as the editor would save them) as check does, with
// the table Table. At most MaxListed findings, then one that counts the rest.
Facts ReadDocument(const std::string &Text, const TableChoice &Table);
enum { MaxListed = 1000 };

// Positions in the editor's terms: lines split at LF, CR LF or CR; the
// character counted in UTF-8 bytes or UTF-16 code units.
struct Position {
  long long Line = 0, Character = 0;
};
// The positions of many offsets in one pass over Text. A start is taken
// back to the first byte of its character, an end on to its last.
std::vector<Position> PositionsOf(const std::string &Text, bool Utf8,
                                  const std::vector<std::pair<long long, bool>> &Offsets);
// The offset of a position; a character past its line's end is the end.
long long OffsetOf(const std::string &Text, bool Utf8, const Position &At);

// The record and field at Offset: Field -1 for its label (the text before
// its ":" on its line); false when no record is there. A field reaches from
// its value to the next field's; the first field that was not read reaches
// to the record's end.
bool FieldAt(const Facts &Doc, const std::string &Text, long long Offset, std::size_t &Place,
             int &Field);
// Where a record's label starts.
long long LabelStart(const Facts &Doc, const std::string &Text, std::size_t Place);
// One past a record's end: its last value and the "," that closes it (the
// "-" of an empty user slot); where it broke off, the rest of that line,
// which the converter passes over with it.
long long RecordEnd(const Facts &Doc, const std::string &Text, const RecordPlace &Place);

// The user stored in a slot; null when no record was stored there. What
// such a slot is: empty, or not stored for the errors in its record.
const UserView *StoredUser(const Facts &Doc, int Slot);
std::string Unstored(const Facts &Doc, const std::string &Text, const RecordPlace &Place);

// The hover text at Offset, and the span it is about; empty when none.
std::string HoverText(const Facts &Doc, const std::string &Text, long long Offset, long long &Start,
                      long long &End);
// The places of the earlier values that the value at Offset conflicts with.
std::vector<Note> Definitions(const Facts &Doc, const std::string &Text, long long Offset);

} // namespace lsp

#endif
