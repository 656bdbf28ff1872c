// End-to-end tests of vemtool lsp: each case is a whole session, framed as
// an editor frames it, fed to the built server from a file, and what the
// server writes is compared message by message with the exact JSON
// expected. A session read from a file arrives at once, so a document's
// diagnostics are published when a request needs them or at the end of
// the input, and changes in a row are read once.
#include "e2e_support.h"

#include <nlohmann/json.hpp>

using namespace e2e;

namespace {

using Json = nlohmann::ordered_json;

// Under AddressSanitizer the peak memory is mostly its own, and no address
// space limit can be set.
#ifdef VEMTOOL_SANITIZED
constexpr bool Sanitized = true;
#else
// Set from VEMTOOL_SANITIZED. When true, the address-space test is skipped and the peak-memory
// bound in the huge-message test is not checked.
constexpr bool Sanitized = false;
#endif

// Content-Length counts bytes, and std::string::size is a byte count, so a body with multi-byte
// UTF-8 text is framed correctly. A body of "{}" gives "Content-Length: 2\r\n\r\n{}".
std::string Frame(const std::string &Body) {
  return "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}
// Serialises with dump(), compact and with no spaces. The ordered_json alias keeps keys in the
// order they were written, so the server gets exactly the field order built here.
std::string Frame(const Json &Message) { return Frame(Message.dump()); }

// A request: it carries an id and must be answered. Params default to an empty object. The
// shutdown cases pass nullptr, which sends "params":null.
Json Call(int Id, const std::string &Method, Json Params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", Id}, {"method", Method}, {"params", std::move(Params)}};
}
// A notification: it has no id, so the server sends no reply to it. A broken one is only passed
// over.
Json Tell(const std::string &Method, Json Params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"method", Method}, {"params", std::move(Params)}};
}

// An initialize request with processId null. With no capabilities, the server's reply is
// Utf16Result.
Json Initialize(int Id = 1, Json Capabilities = Json::object()) {
  return Call(Id, "initialize", {{"processId", nullptr}, {"capabilities", Capabilities}});
}
// Offers UTF-8 positions alongside UTF-16 and asks for hierarchical document symbols. With it,
// symbols come back with range and selectionRange. Without it, each carries a flat location
// instead.
const Json Utf8Client = {
    {"general", {{"positionEncodings", {"utf-16", "utf-8"}}}},
    {"textDocument", {{"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}}}};

// The exact reply to Initialize() with id 1. Tests that expect another id or UTF-8 copy it and
// change that one substring with replace.
const std::string Utf16Result =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"positionEncoding":"utf-16",)"
    R"("textDocumentSync":1,"hoverProvider":true,"definitionProvider":true,)"
    R"("documentSymbolProvider":true,"codeActionProvider":{"codeActionKinds":["quickfix"]}},)"
    R"("serverInfo":{"name":"vemtool","version":"4.0"}}})";

std::string UriOf(const TempDir &Dir, const std::string &Name) {
  std::string Path = (Dir / Name).generic_u8string();
  return "file://" + std::string(Path[0] == '/' ? "" : "/") + Path;
}

// Every document is opened with language id "appdb". The version defaults to 1, which the first
// publishDiagnostics of that document then carries.
Json Open(const std::string &Uri, const std::string &Text, int Version = 1) {
  return Tell("textDocument/didOpen",
              {{"textDocument",
                {{"uri", Uri}, {"languageId", "appdb"}, {"version", Version}, {"text", Text}}}});
}
// Sends the whole text as one content change with no range, matching textDocumentSync 1 (full) in
// Utf16Result.
Json Change(const std::string &Uri, const std::string &Text, int Version) {
  return Tell("textDocument/didChange", {{"textDocument", {{"uri", Uri}, {"version", Version}}},
                                         {"contentChanges", {{{"text", Text}}}}});
}
Json Close(const std::string &Uri) {
  return Tell("textDocument/didClose", {{"textDocument", {{"uri", Uri}}}});
}
// Builds a position request such as hover or definition. Line and Character count from 0, in the
// encoding the initialize reply chose.
Json At(int Id, const std::string &Method, const std::string &Uri, int Line, int Character) {
  return Call(
      Id, Method,
      {{"textDocument", {{"uri", Uri}}}, {"position", {{"line", Line}, {"character", Character}}}});
}

// The result of one server run, with the framing already taken off the output.
struct Served {
  // Stays -1 only when no run has filled it.
  int Status = -1;
  std::vector<std::string> Messages; // each body, the folder's URI written DIR
  std::string Err;
  long PeakKiB = 0; // its largest resident set; 0 where the system does not tell
};

// Runs the server in Dir on the file "session" there; every message it
// writes must be framed with its exact length.
Served ServeSession(const TempDir &Dir) {
  // The server's standard input is redirected from the file "session" in Dir. This lets a whole
  // session, even one of tens of MiB, arrive at once without passing through this process.
  RunOptions Options;
  Options.stdinFile = "session";
  const Result End = RunVemtool(Dir, {"lsp"}, Options);
  Served Out;
  Out.Status = End.status;
  Out.Err = End.err;
  Out.PeakKiB = End.peakKiB;
  // Found and replaced in every body, so expected strings can be written with "DIR/" instead of
  // the temporary folder's path.
  const std::string Folder = UriOf(Dir, "");
  const std::string &Raw = End.out;
  // Walks the output one frame at a time. At always lands on the start of the next header, because
  // each step jumps past the blank line and exactly Length body bytes.
  for (std::size_t At = 0; At < Raw.size();) {
    const std::size_t Blank = Raw.find("\r\n\r\n", At);
    // Reports bytes that do not start a header, showing up to 40 of them. Then the break below
    // stops the walk, so no later frame is misread.
    EXPECT_EQ(Raw.compare(At, 16, "Content-Length: "), 0) << Raw.substr(At, 40);
    if (Blank == std::string::npos || Raw.compare(At, 16, "Content-Length: ") != 0)
      break;
    // The digits between "Content-Length: " (16 characters) and the blank line. For example,
    // "Content-Length: 57\r\n\r\n" yields 57.
    const std::size_t Length = std::stoul(Raw.substr(At + 16, Blank - At - 16));
    std::string Body = Raw.substr(Blank + 4, Length);
    // Fails when the output ends before Length bytes, since substr then returns fewer bytes.
    EXPECT_EQ(Body.size(), Length);
    // Replaces every occurrence, for example both the document URI and a related location's URI in
    // one diagnostic.
    for (std::size_t k; (k = Body.find(Folder)) != std::string::npos;)
      Body.replace(k, Folder.size(), "DIR/");
    Out.Messages.push_back(Body);
    At = Blank + 4 + Length;
  }
  return Out;
}

// Overwrites any earlier session file in Dir, then runs the server on it.
Served Serve(const TempDir &Dir, const std::string &Input) {
  Dir.Write("session", Input);
  return ServeSession(Dir);
}

// Adds to the session file: a large session is written a piece at a time,
// so that the server, started from this process, does not count it in its
// peak memory.
void Append(const TempDir &Dir, const std::string &Piece) {
  // Opens in append mode each time. A temporary stream flushes and closes at the end of the
  // statement, so each piece is on disk before the next call.
  std::ofstream(Dir / "session", std::ios::binary | std::ios::app) << Piece;
}

// Frames each message in order and joins them with nothing in between, as they are read from the
// pipe.
std::string Session(const std::vector<Json> &Messages) {
  std::string Out;
  for (const Json &M : Messages)
    Out += Frame(M);
  return Out;
}

// Exchange code 9, ringing mode 1 and the eight IWU records on lines 1 to
// 10 (counted from 0, as the protocol counts), then the users from line 11.
std::string Plan(const std::string &Users) {
  return "Plan\nExchange code :9,\nRinging mode :1,\n" + IwuRecords() + Users;
}
// In this record, "User 0 :" covers columns 0 to 8 and the IPEI "00100 0000200 1" covers columns
// 12 to 27. The record is 40 characters long, so its symbol range is 11:0-40.
const std::string Desk = "User 0 :0,0,00100 0000200 1,,Desk,201,,,\n";
const std::string Lodge = "User 1 :0,1,00100 0000201 2,,Lodge,202,,,\n";
// User 1 with user 0's IPEI: the error at its IPEI, the note at user 0's,
// each over the whole value.
const std::string SameIpei = "User 1 :0,1,00100 0000200 1,,Lodge,202,,,\n";

// An empty Version leaves out the version field. That is the form published once a document is
// closed, clearing its diagnostics.
std::string Publish(const std::string &Name, const std::string &Version,
                    const std::string &Diagnostics) {
  return R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"DIR/)" +
         Name + "\"" + (Version.empty() ? "" : ",\"version\":" + Version) + ",\"diagnostics\":[" +
         Diagnostics + "]}}";
}
// Builds an LSP range, with ends given as line and character. The second overload below covers the
// common case of a range on a single line.
std::string Range(int Line, int Start, int EndLine, int End) {
  return "{\"start\":{\"line\":" + std::to_string(Line) +
         ",\"character\":" + std::to_string(Start) +
         "},\"end\":{\"line\":" + std::to_string(EndLine) +
         ",\"character\":" + std::to_string(End) + "}}";
}
std::string Range(int Line, int Start, int End) { return Range(Line, Start, Line, End); }
// A diagnostic with its stable code; Code empty for the server's own
// findings, which have none.
std::string Diagnostic(const std::string &Range, int Severity, const std::string &Code,
                       const std::string &Message, const std::string &Related = "") {
  // Severity follows LSP: 1 is an error, 2 a warning, 3 information. Related is a comma-joined
  // list already built with Related(); an empty one omits relatedInformation.
  return "{\"range\":" + Range + ",\"severity\":" + std::to_string(Severity) +
         (Code.empty() ? "" : ",\"code\":\"" + Code + "\"") +
         ",\"source\":\"vemtool\",\"message\":\"" + Message + "\"" +
         (Related.empty() ? "" : ",\"relatedInformation\":[" + Related + "]") + "}";
}
// A related location in another place of a document in the same folder, given by its file name
// under "DIR/".
std::string Related(const std::string &Name, const std::string &Range, const std::string &Message) {
  return "{\"location\":{\"uri\":\"DIR/" + Name + "\",\"range\":" + Range + "},\"message\":\"" +
         Message + "\"}";
}
std::string Reply(int Id, const std::string &Result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(Id) + ",\"result\":" + Result + "}";
}
// Id is text so that "null" can be written for a message whose id could not be read. Codes are
// JSON-RPC ones: -32700 parse error, -32600 invalid request, -32601 no such method, -32602 invalid
// params, -32002 not initialized.
std::string Refusal(const std::string &Id, int Code, const std::string &Message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + Id + ",\"error\":{\"code\":" + std::to_string(Code) +
         ",\"message\":\"" + Message + "\"}}";
}

const std::string DuplicateIpei =
    Diagnostic(Range(12, 12, 27), 1, "duplicate-ipei", "user 1 : Duplicate IPEI",
               Related("plan.dat", Range(11, 12, 27), "user 0 has IPEI 00100 0000200 1"));

// ---------------------------------------------------------------- the protocol's life

TEST(Lsp, InitializeShutdownAndExit) {
  // Shared by the cases; id 2 is answered with "result":null.
  const Json Shutdown = Call(2, "shutdown", nullptr);
  // Each case lists the messages sent, the bodies expected in order, and the exit status. A
  // session ending without "exit" is also judged by whether shutdown came first.
  const struct {
    const char *Name;
    std::vector<Json> Sent;
    std::vector<std::string> Expected;
    int Status;
  } Cases[] = {
      {"shutdown then exit: status 0",
       {Initialize(), Tell("initialized"), Shutdown, Tell("exit")},
       {Utf16Result, Reply(2, "null")},
       0},
      {"a client that takes UTF-8 gets it; exit without shutdown: status 1",
       {Initialize(1, Utf8Client), Tell("exit")},
       {std::string(Utf16Result).replace(Utf16Result.find("utf-16"), 6, "utf-8")},
       1},
      {"the input ends without shutdown: status 1", {Initialize()}, {Utf16Result}, 1},
      {"the input ends after shutdown: status 0",
       {Initialize(), Shutdown},
       {Utf16Result, Reply(2, "null")},
       0},
      {"requests before initialize and after shutdown are refused",
       {Call(7, "textDocument/hover"), Tell("textDocument/didOpen"), Initialize(), Shutdown,
        Call(3, "textDocument/hover"), Initialize(4), Tell("exit")},
       {Refusal("7", -32002, "the server is not initialized yet"), Utf16Result, Reply(2, "null"),
        Refusal("3", -32600, "the server is shutting down"),
        Refusal("4", -32600, "the server is initialized already")},
       0},
  };
  // Each case runs in its own folder and server, so no state carries over between them.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TempDir Dir;
    // The last case shows two things. A notification sent before initialize gets no reply at all.
    // A second initialize after shutdown is refused as "shutting down" takes precedence only for
    // id 3; id 4 is refused as already initialized.
    const Served S = Serve(Dir, Session(Case.Sent));
    EXPECT_EQ(S.Messages, Case.Expected);
    EXPECT_EQ(S.Status, Case.Status);
    EXPECT_EQ(S.Err, "");
  }
}

// ---------------------------------------------------------------- diagnostics

TEST(Lsp, DiagnosticsFollowEveryChange) {
  TempDir Dir;
  const std::string Uri = UriOf(Dir, "plan.dat");
  const Served S = Serve(
      Dir,
      Session({Initialize(), Open(Uri, Plan(Desk + SameIpei + ";\n")),
               At(2, "textDocument/hover", Uri, 12, 14), Change(Uri, Plan(Desk + Lodge + ";\n"), 2),
               At(3, "textDocument/definition", Uri, 12, 14),
               // A burst: only the last text is read.
               Change(Uri, Plan(Desk + SameIpei + ";\n"), 3), Change(Uri, Plan(Desk + Lodge), 4),
               Call(4, "textDocument/codeAction",
                    {{"textDocument", {{"uri", Uri}}},
                     {"range",
                      {{"start", {{"line", 0}, {"character", 0}}},
                       {"end", {{"line", 0}, {"character", 0}}}}},
                     {"context", {{"diagnostics", Json::array()}}}}),
               Close(Uri), Call(5, "shutdown"), Tell("exit")}));
  const std::string Ended =
      Diagnostic(Range(13, 0, 0), 1, "input-ended",
                 "the data file ends before its records do (Error reading input file); the list "
                 "of users must end with \\\";\\\"");
  const std::vector<std::string> Expected = {
      Utf16Result,
      Publish("plan.dat", "1", DuplicateIpei),
      Reply(2, R"({"contents":{"kind":"plaintext","value":"IPEI of user 1: EMC 00100 (100), )"
               R"(PSN 0000200 (200)\ncheck character 1: the typed one matches\npacked as )"
               R"(stored: 00064000C8"},"range":)" +
                   Range(12, 12, 27) + "}"),
      Publish("plan.dat", "2", ""),
      Reply(3, "null"),
      Publish("plan.dat", "4", Ended),
      Reply(4, R"([{"title":"End the list of users with \";\"","kind":"quickfix","diagnostics":[)" +
                   Ended + R"(],"isPreferred":true,"edit":{"changes":{"DIR/plan.dat":[{"range":)" +
                   Range(13, 0, 0) + R"(,"newText":";\n"}]}}}])"),
      Publish("plan.dat", "", ""),
      Reply(5, "null")};
  EXPECT_EQ(S.Messages, Expected);
  EXPECT_EQ(S.Status, 0);
}

// A client that sends an edit with its range despite the whole-text sync:
// the edit is made where the range says.
TEST(Lsp, AnEditWithItsRangeIsMade) {
  TempDir Dir;
  const std::string Uri = UriOf(Dir, "plan.dat");
  // The text "201 2" replaces columns 22 to 27 of SameIpei's line, which hold "200 1". The IPEI
  // becomes "00100 0000201 2", the same as Lodge's, so the duplicate goes away and version 2
  // publishes no diagnostics.
  Json Edit = Change(Uri, "201 2", 2);
  Edit["params"]["contentChanges"][0]["range"] = {{"start", {{"line", 12}, {"character", 22}}},
                                                  {"end", {{"line", 12}, {"character", 27}}}};
  const Served S = Serve(
      Dir, Session({Initialize(), Open(Uri, Plan(Desk + SameIpei + ";\n")), Edit,
                    Call(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", Uri}}}})}));
  // Three bodies: the initialize reply, the publish that precedes the symbols, and the symbols
  // reply.
  ASSERT_EQ(S.Messages.size(), 3u);
  EXPECT_EQ(S.Messages[1], Publish("plan.dat", "2", ""));
}

// Lines end at LF, CR LF or a lone CR; characters are UTF-16 code units
// unless the client takes UTF-8 bytes. The converter reads the bytes the
// editor would save: a letter outside ASCII is two of them or more.
TEST(Lsp, PositionsInUtf8AndUtf16) {
  // The user line opens with a four-byte UTF-8 character (two UTF-16 units) and a two-byte one
  // (one unit). UTF-8 columns therefore run 3 ahead of UTF-16 columns before the name. The name
  // itself is 5 UTF-16 units but 6 bytes: 33 to 38 against 36 to 42.
  std::string Labelled =
      Plan("\xF0\x9F\x98\x80\xC3\xA4 User 0 :0,0,00100 0000200 1,,G\xC3\xA4ste,2x1,,,\n;\n");
  // After each replacement, the search resumes past the new "\r\n", so the same line feed is not
  // found again.
  for (std::size_t k = 0; (k = Labelled.find('\n', k)) != std::string::npos; k += 2)
    Labelled.replace(k, 1, "\r\n");
  Labelled.replace(0, 6, "Plan\rHead office\r\n");
  // An invalid byte inside a character: the range covers the character.
  const std::string Inside = Plan("User 0 :0,0,00100 0000200 1,,A\xF0\x9F\x98\x80,201,,,\n;\n");
  // The expected text shows the name's UTF-8 bytes read one byte per character, which is how the
  // handset would show them.
  const std::string Warning =
      "user 0 : name holds UTF-8 text \\\"G\xC3\xA4ste\\\": the handset shows "
      "\\\"G\xC3\x83\xC2\xA4ste\\\"; save the data file in ISO-8859-1 (one byte a character), or "
      "map such bytes in appdbvem.ini";
  const std::string Emoji =
      "user 0 : name holds UTF-8 text \\\"A\xF0\x9F\x98\x80\\\": its byte 0x9F is no character "
      "the handset shows; save the data file in ISO-8859-1 (one byte a character), or map such "
      "bytes in appdbvem.ini";
  // Utf8 picks the client. The two strings are the diagnostic lists expected for the documents
  // a.dat and b.dat.
  const struct {
    bool Utf8;
    std::string Labelled, Inside;
  } Cases[] = {
      {false,
       Diagnostic(Range(12, 40, 41), 1, "invalid-local-number", "user 0 : Invalid local number") +
           "," +
           Diagnostic(Range(12, 41, 42), 1, "local-number-format",
                      "user 0 : Invalid file format (Check length of LocalNo)") +
           "," + Diagnostic(Range(12, 33, 38), 2, "text-in-utf-8", Warning),
       Diagnostic(Range(11, 30, 32), 1, "invalid-character-name",
                  "user 0 : Invalid character in name: \\\\x9F") +
           "," +
           Diagnostic(Range(11, 30, 32), 1, "name-format",
                      "user 0 : Invalid file format (Check length of Name)") +
           "," + Diagnostic(Range(11, 29, 32), 2, "text-in-utf-8", Emoji)},
      {true,
       Diagnostic(Range(12, 44, 45), 1, "invalid-local-number", "user 0 : Invalid local number") +
           "," +
           Diagnostic(Range(12, 45, 46), 1, "local-number-format",
                      "user 0 : Invalid file format (Check length of LocalNo)") +
           "," + Diagnostic(Range(12, 36, 42), 2, "text-in-utf-8", Warning),
       Diagnostic(Range(11, 30, 34), 1, "invalid-character-name",
                  "user 0 : Invalid character in name: \\\\x9F") +
           "," +
           Diagnostic(Range(11, 30, 34), 1, "name-format",
                      "user 0 : Invalid file format (Check length of Name)") +
           "," + Diagnostic(Range(11, 29, 34), 2, "text-in-utf-8", Emoji)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Utf8 ? "utf-8" : "utf-16");
    TempDir Dir;
    // No shutdown is sent. The publishes come at the end of the input, in the order the documents
    // were opened.
    const Served S = Serve(
        Dir, Session({Initialize(1, Case.Utf8 ? Utf8Client : Json::object()),
                      Open(UriOf(Dir, "a.dat"), Labelled), Open(UriOf(Dir, "b.dat"), Inside)}));
    ASSERT_EQ(S.Messages.size(), 3u);
    EXPECT_EQ(S.Messages[1], Publish("a.dat", "1", Case.Labelled));
    EXPECT_EQ(S.Messages[2], Publish("b.dat", "1", Case.Inside));
  }
}

// ---------------------------------------------------------------- requests

TEST(Lsp, HoverDefinitionAndSymbols) {
  TempDir Dir;
  const std::string Uri = UriOf(Dir, "plan.dat");
  // Uses Utf8Client. Every line here is ASCII, so its columns match UTF-16. What Utf8Client
  // changes is that the symbols come back hierarchical.
  const Served S = Serve(
      Dir, Session({Initialize(1, Utf8Client), Open(Uri, Plan(Desk + SameIpei + "User 2 :-\n;\n")),
                    At(2, "textDocument/hover", Uri, 11, 2),       // user 0's label
                    At(3, "textDocument/hover", Uri, 3, 11),       // IWU 0 RingFreq
                    At(4, "textDocument/hover", Uri, 11, 31),      // a name: nothing
                    At(5, "textDocument/hover", Uri, 13, 8),       // an empty slot
                    At(6, "textDocument/definition", Uri, 12, 14), // user 1's IPEI
                    At(7, "textDocument/definition", Uri, 12, 31), // its name: no conflict
                    Call(8, "textDocument/documentSymbol", {{"textDocument", {{"uri", Uri}}}}),
                    Call(9, "shutdown"), Tell("exit")}));
  // Ten bodies: the initialize reply, one publish, and replies to requests 2 through 9.
  ASSERT_EQ(S.Messages.size(), 10u);
  EXPECT_EQ(S.Messages[1], Publish("plan.dat", "1", DuplicateIpei));
  EXPECT_EQ(S.Messages[2],
            Reply(2, R"({"contents":{"kind":"plaintext","value":"user 0: LID 0 (IWU 0 x 8 + )"
                     R"(channel 0)\nThe handset shows (as stored, after the conversion table):\n)"
                     R"(name \"Desk\"\nstand-by text \"\"\npresentation text \"\"\nlocal number )"
                     R"(201"},"range":)" +
                         Range(11, 0, 8) + "}"));
  EXPECT_EQ(S.Messages[3],
            Reply(3, R"({"contents":{"kind":"plaintext","value":"IWU 0 RingFreq: 0A = 10"},)"
                     R"("range":)" +
                         Range(3, 10, 12) + "}"));
  EXPECT_EQ(S.Messages[4], Reply(4, "null"));
  EXPECT_EQ(
      S.Messages[5],
      Reply(5, R"({"contents":{"kind":"plaintext","value":"user 2: an empty slot"},"range":)" +
                   Range(13, 8, 9) + "}"));
  EXPECT_EQ(S.Messages[6],
            Reply(6, R"([{"uri":"DIR/plan.dat","range":)" + Range(11, 12, 27) + "}]"));
  EXPECT_EQ(S.Messages[7], Reply(7, "null"));
  // Kind 14 is Constant in LSP. The range covers the whole "Exchange code :9," (17 characters);
  // the selection covers "Exchange code :" (15 characters).
  std::string Symbols = R"([{"name":"exchange code","detail":"9","kind":14,"range":)" +
                        Range(1, 0, 17) + R"(,"selectionRange":)" + Range(1, 0, 15) +
                        R"(},{"name":"ringing mode","detail":"1","kind":14,"range":)" +
                        Range(2, 0, 16) + R"(,"selectionRange":)" + Range(2, 0, 14) + "}";
  for (int Card = 0; Card < 8; ++Card)
    Symbols += R"(,{"name":"IWU )" + std::to_string(Card) +
               R"(","detail":"0A 00 1F 28 01 3C 50 64 00 01","kind":23,"range":)" +
               Range(3 + Card, 0, 49) + R"(,"selectionRange":)" + Range(3 + Card, 0, 7) + "}";
  // Kind 19 is Object. Lodge's line is 41 long, one more than Desk's because its name is one
  // letter longer. The empty slot "User 2 :-" spans 0 to 9.
  Symbols += R"(,{"name":"user 0 Desk","detail":"local number 201","kind":19,"range":)" +
             Range(11, 0, 40) + R"(,"selectionRange":)" + Range(11, 0, 8) +
             R"(},{"name":"user 1 Lodge","detail":"local number 202","kind":19,"range":)" +
             Range(12, 0, 41) + R"(,"selectionRange":)" + Range(12, 0, 8) +
             R"(},{"name":"user 2","detail":"an empty slot","kind":19,"range":)" + Range(13, 0, 9) +
             R"(,"selectionRange":)" + Range(13, 0, 8) + "}]";
  EXPECT_EQ(S.Messages[8], Reply(8, Symbols));
  EXPECT_EQ(S.Status, 0);
}

// A value that could not be read, a record that broke off and a conflict
// with the exchange code: a hover names only the value that was not read,
// a broken record reaches over the rest of its line, and the definition of
// the local number is the exchange code.
TEST(Lsp, ValuesNotReadAndRecordsThatBrokeOff) {
  TempDir Dir;
  const std::string Uri = UriOf(Dir, "plan.dat");
  std::string Iwus = IwuRecords();
  Iwus.replace(Iwus.find("IWU 2 :2, 0A"), 12, "IWU 2 :2, 0G");
  // The literal is split after "\x01" because a hex escape takes every hex digit that follows.
  // Without the split, "\x01dge" would swallow the "d".
  const std::string Text = "Plan\nExchange code :9,\nRinging mode :1,\n" + Iwus + Desk +
                           "User 1 :0,1,00100 0000201 2,,Lo\x01"
                           "dge,202,,,\n"
                           "User 2 :0,2,00100 0000202 3,,Gate,9,,,\n;\n";
  const Served S = Serve(
      Dir, Session({Initialize(), Open(Uri, Text),
                    At(2, "textDocument/hover", Uri, 5, 11),       // the RingFreq not read
                    At(3, "textDocument/hover", Uri, 5, 15),       // the RCMode after it
                    At(4, "textDocument/hover", Uri, 12, 36),      // the broken record's rest
                    At(5, "textDocument/definition", Uri, 13, 34), // local number 9
                    Call(6, "textDocument/documentSymbol", {{"textDocument", {{"uri", Uri}}}})}));
  // Seven bodies. Here the symbols are not hierarchical (plain Initialize), so each one has a
  // location rather than a range.
  ASSERT_EQ(S.Messages.size(), 7u);
  EXPECT_EQ(
      S.Messages[1],
      Publish("plan.dat", "1",
              Diagnostic(Range(5, 11, 12), 1, "invalid-iwu-parameter", "IWU 2 : Invalid RingFreq") +
                  "," +
                  Diagnostic(Range(12, 31, 32), 1, "invalid-character-name",
                             "user 1 : Invalid character in name: \\\\x01") +
                  "," +
                  Diagnostic(Range(12, 32, 33), 1, "name-format",
                             "user 1 : Invalid file format (Check length of Name)") +
                  "," +
                  Diagnostic(Range(13, 34, 35), 1, "local-number-in-exchange-code",
                             "user 2 : Local number equal to or part of exchange code",
                             Related("plan.dat", Range(1, 15, 16), "the exchange code is 9"))));
  EXPECT_EQ(S.Messages[2],
            Reply(2, R"({"contents":{"kind":"plaintext","value":"IWU 2 RingFreq: not read, see )"
                     R"(the error"},"range":)" +
                         Range(5, 10, 12) + "}"));
  EXPECT_EQ(S.Messages[3],
            Reply(3, R"({"contents":{"kind":"plaintext","value":"IWU 2 RCMode: 00 = 0"},)"
                     R"("range":)" +
                         Range(5, 14, 16) + "}"));
  EXPECT_EQ(S.Messages[4], Reply(4, "null"));
  EXPECT_EQ(S.Messages[5],
            Reply(5, R"([{"uri":"DIR/plan.dat","range":)" + Range(1, 15, 16) + "}]"));
  // Thirteen symbols: exchange code, ringing mode, eight IWUs and three users, so user 1 and user
  // 2 are at indices 11 and 12.
  const Json Symbols = Json::parse(S.Messages[6])["result"];
  ASSERT_EQ(Symbols.size(), 13u);
  EXPECT_EQ(Symbols[11].dump(),
            R"({"name":"user 1: not stored, its record has errors","kind":19,"location":{"uri":)"
            R"("DIR/plan.dat","range":)" +
                Range(12, 0, 42) + "}}");
  EXPECT_EQ(Symbols[12].dump(),
            R"({"name":"user 2 Gate: local number 9","kind":19,"location":{"uri":)"
            R"("DIR/plan.dat","range":)" +
                Range(13, 0, 38) + "}}");
}

// The table is appdbvem.ini beside the data file; an editor's buffer of it
// counts instead, and its own lines are checked.
TEST(Lsp, TheTableOfTheFolderAndOfTheEditor) {
  TempDir Dir;
  // The file table maps byte 35 to 1. A name typed as "A#B" therefore holds the 0x01 byte, and the
  // record is refused.
  Dir.Write("appdbvem.ini", "35 # 1\n"); // "#" becomes 0x01, which no text may hold
  const std::string Data = UriOf(Dir, "plan.dat"), Table = UriOf(Dir, "appdbvem.ini");
  // Opening the table's buffer replaces the file's mapping with 35 to 66. This makes plan.dat
  // publish clean before hover 3 and reads the name as "ABB". Closing the buffer brings the file
  // back, and the errors with it.
  const Served S = Serve(
      Dir, Session({Initialize(), Open(Data, Plan("User 0 :0,0,00100 0000200 1,,A#B,201,,,\n;\n")),
                    At(2, "textDocument/hover", Data, 11, 2), Open(Table, "35 # 66\n300 A 1\n"),
                    At(3, "textDocument/hover", Data, 11, 2),
                    Call(5, "textDocument/documentSymbol", {{"textDocument", {{"uri", Table}}}}),
                    Close(Table), At(4, "textDocument/hover", Data, 11, 2)}));
  // The message shows the character as typed ('#'), even though the error comes from the byte it
  // becomes.
  const std::string Refused = Diagnostic(Range(11, 30, 31), 1, "invalid-character-name",
                                         "user 0 : Invalid character in name: '#'") +
                              "," +
                              Diagnostic(Range(11, 31, 32), 1, "name-format",
                                         "user 0 : Invalid file format (Check length of Name)");
  // This single reply text answers both requests 2 and 4, each time with its id changed through
  // replace.
  const std::string NotStored =
      Reply(0, R"({"contents":{"kind":"plaintext","value":"user 0: not stored, its record has )"
               R"(errors"},"range":)" +
                   Range(11, 0, 8) + "}");
  // A table's document symbols are an empty list. Closing the table publishes its cleared
  // diagnostics first, and then re-publishes plan.dat.
  const std::vector<std::string> Expected = {
      Utf16Result,
      Publish("plan.dat", "1", Refused),
      std::string(NotStored).replace(NotStored.find("\"id\":0"), 6, "\"id\":2"),
      Publish("plan.dat", "1", ""),
      Reply(3, R"({"contents":{"kind":"plaintext","value":"user 0: LID 0 (IWU 0 x 8 + channel )"
               R"(0)\nThe handset shows (as stored, after the conversion table):\nname )"
               R"(\"ABB\"\nstand-by text \"\"\npresentation text \"\"\nlocal number 201"},)"
               R"("range":)" +
                   Range(11, 0, 8) + "}"),
      Publish("appdbvem.ini", "1",
              Diagnostic(Range(1, 0, 0), 2, "table-old-value-out-of-range",
                         "conversion table line \\\"300 A 1\\\" changes nothing: its old value "
                         "is outside 0 to 255")),
      Reply(5, "[]"),
      Publish("appdbvem.ini", "", ""),
      Publish("plan.dat", "1", Refused),
      std::string(NotStored).replace(NotStored.find("\"id\":0"), 6, "\"id\":4")};
  EXPECT_EQ(S.Messages, Expected);
}

// ---------------------------------------------------------------- what is not as it should be

// Each broken message is answered (with id null where its id cannot be
// known) or, as a notification, passed over; the server goes on.
TEST(Lsp, BrokenMessagesAreAnsweredAndPassedOver) {
  TempDir Dir;
  std::string Long(70000, 'a'); // a string this long is decoded on its own
  // One frame per kind of fault. "id":true cannot be an id, so it is answered with null.
  // "Content-Type" is a header with no length. The didOpen with no params is a notification and
  // gets no reply. The params with 5000 digits exceed the 4096-character limit.
  const std::string Input =
      Frame(std::string("{broken")) + Frame(std::string("[1]")) +
      Frame(std::string(R"({"jsonrpc":"2.0","id":true,"method":"x"})")) +
      Frame(std::string(R"({"jsonrpc":"1.0","id":3,"method":"x"})")) +
      Frame(std::string(R"({"jsonrpc":"2.0","id":4})")) + Frame(Initialize(5)) +
      Frame(Call(6, "textDocument/rename")) + Frame(Call(7, "textDocument/hover")) +
      "Content-Type: text/plain\r\n\r\n" + Frame(Tell("textDocument/didOpen")) +
      Frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
            R"({"uri":"file:///x.dat","text":")" +
            Long + R"(\ud800"}}})") +
      Frame(std::string(R"({"jsonrpc":"2.0","id":8,"method":"x","params":[)") +
            std::string(5000, '1') + "]}") +
      Frame(Call(9, "shutdown")) + Frame(Tell("exit"));
  const Served S = Serve(Dir, Input);
  // Only id 9 is answered with a result. The didOpen notifications add nothing to the output, but
  // each one that fails leaves a line on stderr.
  const std::vector<std::string> Expected = {
      Refusal("null", -32700,
              "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
              "while parsing object key - invalid literal; last read: '{b'; expected string "
              "literal"),
      Refusal("null", -32600, "a message is a JSON object"),
      Refusal("null", -32600, "an id is an integer or a string"),
      Refusal("3", -32600, "a message has \\\"jsonrpc\\\": \\\"2.0\\\""),
      Refusal("4", -32600, "a request or notification has a method"),
      std::string(Utf16Result).replace(Utf16Result.find("\"id\":1"), 6, "\"id\":5"),
      Refusal("6", -32601, "no method textDocument/rename"),
      Refusal("7", -32602,
              "textDocument/hover: [json.exception.out_of_range.403] key 'textDocument' not "
              "found"),
      Refusal("null", -32700, "a message without a Content-Length"),
      Refusal("null", -32700, "a string holds a high surrogate without a low one after it"),
      Refusal("null", -32600, "a number or word of more than 4096 characters"),
      Reply(9, "null")};
  EXPECT_EQ(S.Messages, Expected);
  EXPECT_EQ(S.Status, 0);
  // The standard error shows only faults that cannot be returned to a request: broken frames, the
  // missing length, and the passed-over notification. Requests that are merely refused are not
  // logged.
  EXPECT_EQ(S.Err, "vemtool: lsp: a broken message: [json.exception.parse_error.101] parse error "
                   "at line 1, column 2: syntax error while parsing object key - invalid "
                   "literal; last read: '{b'; expected string literal\n"
                   "vemtool: lsp: passed over a message without a Content-Length\n"
                   "vemtool: lsp: textDocument/didOpen passed over: "
                   "[json.exception.out_of_range.403] key 'textDocument' not found\n"
                   "vemtool: lsp: a broken message: a string holds a high surrogate without a "
                   "low one after it\n"
                   "vemtool: lsp: a broken message: a number or word of more than 4096 "
                   "characters\n");
}

// A binary file or UTF-16 text read by an editor: one diagnostic says so.
TEST(Lsp, ADocumentThatIsNoDataFile) {
  TempDir Dir;
  std::string Utf16;
  // Each ASCII byte followed by a zero byte. The 23 characters become 46 bytes, 23 of them zero,
  // which is the count in the second diagnostic.
  for (const char c : std::string("Plan\nExchange code :9,\n"))
    Utf16 += std::string(1, c) + '\0';
  // wide.dat begins with two characters ahead of the UTF-16 text and is reported as starting with
  // a byte order mark. zeros.dat has no such start and is judged by its zero bytes.
  const Served S =
      Serve(Dir, Session({Initialize(), Open(UriOf(Dir, "wide.dat"), "\xC3\xBF\xC3\xBE" + Utf16),
                          Open(UriOf(Dir, "zeros.dat"), Utf16)}));
  ASSERT_EQ(S.Messages.size(), 3u);
  EXPECT_EQ(S.Messages[1], Publish("wide.dat", "1",
                                   Diagnostic(Range(0, 0, 0), 1, "",
                                              "not a data file: it begins with a UTF-16 byte "
                                              "order mark; appdbvem reads text of one byte a "
                                              "character (ISO-8859-1 or ASCII)")));
  // Both diagnostics have no code and an empty range at 0:0, which places them at the start of the
  // file.
  EXPECT_EQ(S.Messages[2], Publish("zeros.dat", "1",
                                   Diagnostic(Range(0, 0, 0), 1, "",
                                              "not a data file: 23 of its first 46 bytes are "
                                              "zero bytes, as in a binary file or UTF-16 text; "
                                              "appdbvem reads text of one byte a character "
                                              "(ISO-8859-1 or ASCII)")));
}

// A text long enough to be decoded on its own reads as any other, its
// escapes, line feeds and surrogate pairs decoded. A message beyond 64 MiB
// is passed over unread; 16 MB of free text full of commas (an error each)
// costs less than its size and 64 MB, the diagnostics listed up to their
// limit and the rest counted.
TEST(Lsp, LongTextsAndHugeMessagesStayBounded) {
  TempDir Dir;
  const std::string Uri = UriOf(Dir, "plan.dat");
  std::string Title;
  int Lines = 0;
  for (; Title.size() < 70000; ++Lines)
    Title += "Line " + std::to_string(Lines) + " \xC3\xA9 \"q\" \\ \t \xF0\x9F\x98\x80\n";
  // The client escapes what it likes.
  std::string Opened =
      Open(Uri, Title + Plan(Desk + "User 1 :0,1,00100 0000201 2,,D\xC3\xA9,202,,,\n;\n")).dump();
  for (std::size_t k; (k = Opened.find("\xF0\x9F\x98\x80")) != std::string::npos;)
    Opened.replace(k, 4, "\\ud83d\\ude00");
  // The name stays 2 UTF-16 units, "D" at 29 and the letter at 30, giving the range 29 to 31.
  Opened.replace(Opened.find("D\xC3\xA9"), 3, "D\\u00e9");

  std::string Text = Plan(Desk);
  const std::string Remark = "remark, remark, remark, remark, remark, remark\n";
  int Remarks = 0;
  // Each remark line has 5 commas, and each is an error. Text grows past 16 MiB, so Remarks is in
  // the hundreds of thousands.
  for (; Text.size() < 16U * 1024 * 1024; ++Remarks)
    Text += Remark;
  Text += ";\n";

  // 67108865 is 64 MiB plus one. The one space written here plus the 64 blocks of 1 MiB below add
  // up to exactly that body, so the frames after it line up.
  Append(Dir, Frame(Initialize()) + Frame(Opened) +
                  Frame(At(2, "textDocument/hover", Uri, Lines + 12, 2)) +
                  "Content-Length: 67108865\r\n\r\n ");
  const std::string Blanks(1024 * 1024, ' ');
  for (int k = 0; k < 64; ++k)
    Append(Dir, Blanks);
  Append(Dir, Frame(Open(UriOf(Dir, "big.dat"), Text)) + Frame(Call(3, "shutdown")));
  const std::size_t Size = Text.size();
  // Frees the test's copy of the large text; only its size is kept for the memory bound.
  std::string().swap(Text);
  const Served S = ServeSession(Dir);
  // Six bodies: the initialize reply, the plan.dat publish, hover 2, the refusal of the oversized
  // message, the big.dat publish, and the shutdown reply.
  ASSERT_EQ(S.Messages.size(), 6u);
  EXPECT_EQ(S.Messages[1],
            Publish("plan.dat", "1",
                    Diagnostic(Range(Lines + 12, 29, 31), 2, "text-in-utf-8",
                               "user 1 : name holds UTF-8 text \\\"D\xC3\xA9\\\": the handset "
                               "shows \\\"D\xC3\x83\xC2\xA9\\\"; save the data file in "
                               "ISO-8859-1 (one byte a character), or map such bytes in "
                               "appdbvem.ini")));
  EXPECT_NE(S.Messages[2].find("name \\\"D\xC3\x83\xC2\xA9\\\""), std::string::npos)
      << S.Messages[2];
  EXPECT_EQ(
      S.Messages[3],
      Refusal("null", -32600, "a message of 67108865 bytes, more than the 67108864 that are read"));
  const Json Big = Json::parse(S.Messages[4]);
  const auto &Listed = Big["params"]["diagnostics"];
  // 1000 diagnostics listed, plus one information entry at the end that counts the rest.
  ASSERT_EQ(Listed.size(), 1001u);
  EXPECT_EQ(Listed[0].dump(),
            Diagnostic(Range(12, 6, 7), 1, "comma-before-user-record",
                       "user 1 : Invalid file format (a \\\",\\\" or \\\";\\\" in the text "
                       "before the record: a label may hold neither)"));
  EXPECT_EQ(Listed[1000].dump(),
            Diagnostic(Range(212, 6, 7), 3, "",
                       std::to_string(5 * Remarks - 1000) +
                           " more diagnostics from here on are not listed; vemtool check lists "
                           "them all"));
  EXPECT_EQ(S.Messages[5], Reply(3, "null"));
  EXPECT_EQ(S.Status, 0);
  // The bound is in KiB: the text's size plus 64 MiB.
  if (!Sanitized && S.PeakKiB > 0) { // wine tells nothing
    EXPECT_LT(S.PeakKiB, static_cast<long>(Size / 1024) + 64 * 1024);
  }
}

// Memory that runs out is an answer, not the server's end: under an
// address-space limit of 64 MiB a message of 60 MiB cannot be held.
TEST(Lsp, MemoryThatRunsOutIsAnAnswer) {
  if (Sanitized)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no address-space limit "
                    "can be set under it";
  if (portable::Windows)
    GTEST_SKIP() << "prlimit, which limits the address space, is a Linux program";
  TempDir Dir;
  // 62914560 is 60 MiB, written below as 60 blocks of 1 MiB so that the body matches its header.
  Append(Dir, Frame(Initialize()) + "Content-Length: 62914560\r\n\r\n");
  const std::string Blanks(1024 * 1024, ' ');
  for (int k = 0; k < 60; ++k)
    Append(Dir, Blanks);
  Append(Dir, Frame(Call(2, "shutdown")) + Frame(Tell("exit")));
  const std::string Home = Dir.path.u8string();
  // prlimit caps the server's address space at 64 MiB, so a 60 MiB body cannot be held alongside
  // the rest of the process.
  const Result End = RunCommand(Dir.path,
                                "prlimit --as=" + std::to_string(64 * 1024 * 1024) +
                                    " " VEMTOOL_BIN " lsp <session",
                                Dir / "out", Dir / "err");
  EXPECT_EQ(End.status, 0);
  // This one text appears both in the null-id refusal and on stderr after "passed over".
  const std::string Refused = "a message of 62914560 bytes, for which memory ran out";
  EXPECT_EQ(Dir.Read("out"),
            Frame(Utf16Result) + Frame(Refusal("null", -32600, Refused)) + Frame(Reply(2, "null")));
  EXPECT_EQ(Dir.Read("err"), "vemtool: lsp: passed over " + Refused + "\n");
}

// ---------------------------------------------------------------- a real editor

// Neovim, headless, with the server set up as the README says: the
// diagnostics it shows (ranges, codes, related information), a hover and a
// definition, and the diagnostics after an edit of the buffer.
TEST(Lsp, NeovimShowsWhatTheServerFinds) {
  if (portable::Windows)
    GTEST_SKIP() << "Neovim is run here as a Linux program";
  bool Found = false;
  // An unset PATH is treated as empty and searched as a single empty entry.
  const std::string Path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Using <= also visits the entry after a trailing ':'. When no ':' is left, find returns npos
  // and min clips it to the end.
  for (std::size_t From = 0; !Found && From <= Path.size();) {
    const std::size_t To = std::min(Path.find(':', From), Path.size());
    Found = fs::exists(fs::path(Path.substr(From, To - From)) / "nvim");
    From = To + 1;
  }
  if (!Found)
    GTEST_SKIP() << "nvim is not installed (Debian package neovim, in scripts/packages.txt)";
  TempDir Dir;
  Dir.Write("plan.dat", Plan(Desk + SameIpei + ";\n"));
  Dir.Write("appdbvem.ini", "# no entries\n");
  const std::string Home = Dir.path.u8string();
  // Pointing every XDG directory at the temporary folder and passing --clean keeps the user's own
  // Neovim setup out of the run. The timeout 60 stops a run that never ends.
  const Result End =
      RunCommand(Dir.path,
                 "XDG_CONFIG_HOME=" + Home + " XDG_DATA_HOME=" + Home + " XDG_STATE_HOME=" + Home +
                     " XDG_CACHE_HOME=" + Home + " VEMTOOL=" VEMTOOL_BIN " VEMTOOL_RESULT=" + Home +
                     "/result timeout 60 nvim --headless --clean -u " EDITORS_DIR
                     "/nvim/test-init.lua plan.dat",
                 Dir / "out", Dir / "err");
  EXPECT_EQ(End.status, 0) << End.err;
  // Positions in the result file are line:character counting from 0, the same numbers as the
  // server's ranges.
  EXPECT_EQ(Dir.Read("result"),
            "opened\n"
            "  12:12-12:27 ERROR [vemtool] user 1 : Duplicate IPEI (code duplicate-ipei)\n"
            "    related 11:12-11:27 user 0 has IPEI 00100 0000200 1\n"
            "hover on the IPEI of user 1\n"
            "  IPEI of user 1: EMC 00100 (100), PSN 0000200 (200)\n"
            "  check character 1: the typed one matches\n"
            "  packed as stored: 00064000C8\n"
            "definition of the IPEI of user 1\n"
            "  11:12-11:27\n"
            "after the edit\n"
            "  12:26-12:27 WARN [vemtool] user 1 : IPEI check character is 3, expected 2 (the "
            "EMC or PSN may be mistyped as well: read the label again rather than change the "
            "character) (code ipei-check-character)\n");
}

} // namespace
