// vemtool lsp: the language server. It keeps the documents the editor has
// open, reads each data file as check does whenever it changes (with the
// conversion table appdbvem would use: appdbvem.ini in the file's folder,
// the editor's buffer of it where one is open), publishes what it finds,
// and answers hover, definition, document symbol and code action requests.
// Messages are handled one at a time; a document's reading waits until no
// further message has arrived, so a burst of changes is read once.
#include "lsp.h"

#include <map>
#include <new>

#ifndef VEMTOOL_VERSION
// Reported as the server's version in the initialize answer when the build does not define
// VEMTOOL_VERSION.
#define VEMTOOL_VERSION "unknown"
#endif

namespace lsp {

namespace {

// The JSON-RPC error codes the answers use; ServerNotInitialized is the one the language server
// protocol adds for requests that come before initialize.
enum ErrorCode {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
  ServerNotInitialized = -32002
};

// Gives -1 for any character that is not a hex digit, so callers test for >= 0 before using the
// value.
int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// The file that a file: URI names ("" for any other URI): percent escapes
// decoded, a host kept as a UNC name, "/C:/..." as "C:/...".
std::string PathOfUri(const std::string &Uri) {
  // Any other scheme gives "", which leaves the document without a folder, so it never shares a
  // conversion table with another document.
  if (Uri.compare(0, 7, "file://") != 0)
    return "";
  const std::size_t Slash = Uri.find('/', 7);
  if (Slash == std::string::npos)
    return "";
  const std::string Host = Uri.substr(7, Slash - 7);
  std::string Path = Host.empty() || Host == "localhost" ? "" : "//" + Host;
  for (std::size_t i = Slash; i < Uri.size(); ++i) {
    // An escape is decoded only when two hex digits follow the "%", and i + 2 < size ensures both
    // exist; a lone "%" or "%G1" is copied as it stands. For example, "%20" gives 2*16+0 = 32, a
    // space.
    if (Uri[i] == '%' && i + 2 < Uri.size() && HexDigit(Uri[i + 1]) >= 0 &&
        HexDigit(Uri[i + 2]) >= 0) {
      Path += static_cast<char>(HexDigit(Uri[i + 1]) * 16 + HexDigit(Uri[i + 2]));
      i += 2;
    } else {
      Path += Uri[i];
    }
  }
  // For example, "/c%3A/data/a.dat" decodes to "/c:/data/a.dat" and ends as "C:/data/a.dat".
  // Folders are later compared as exact strings, so the same drive written in either case still
  // matches.
  if (Path.size() >= 3 && Path[0] == '/' && Path[2] == ':' &&
      ((Path[1] >= 'a' && Path[1] <= 'z') || (Path[1] >= 'A' && Path[1] <= 'Z'))) {
    Path.erase(0, 1);
    if (Path[0] >= 'a')
      Path[0] = static_cast<char>(Path[0] - 32); // one spelling of the drive
  }
  return Path;
}

// One open editor document. Read holds the Facts of its last reading, which Current renews
// whenever Pending is set.
struct Document {
  std::string Uri;
  std::string Folder; // its file's directory with its "/"; "" where no file is known
  bool Table = false; // appdbvem.ini
  std::string Text;
  long long Version = 0;
  // When this is false, diagnostics are published without a version.
  bool Versioned = false; // the editor gave a version
  bool Pending = false;   // changed since it was last read
  Facts Read;
};

// LspCommand passes each framed message to Handle (or to Fault when framing fails) and calls
// Publish whenever no input is waiting. Ended and Status decide when the loop stops and with what
// exit code.
class Server {
public:
  explicit Server(std::FILE *To) : Output(To) {}
  void Handle(std::string Bytes);
  void Fault(Reader::Result Result, const std::string &Why);
  void Publish(); // reads and publishes every document changed since
  bool Ended() const { return Exited || Gone; }
  // The exit code is 0 only when shutdown was requested and output could still be written; an exit
  // without shutdown, the end of input or a lost editor all give 1.
  int Status() const { return !Gone && ShutDown ? 0 : 1; }

private:
  std::FILE *Output;
  std::map<std::string, Document> Documents; // by URI
  // MarkChanged and MarkFolder append to this queue only for documents not already pending.
  // Publish drains it, so a burst of changes to one document queues it once.
  std::vector<std::string> Changed;          // in the order of their changes
  bool Initialized = false, ShutDown = false, Exited = false, Gone = false;
  // Both are set once by Initialize. Utf8 decides how every position is converted to and from byte
  // offsets, and Nested decides the symbol answer's shape.
  bool Utf8 = false, Nested = false;

  void Send(const Sent &Message);
  void Respond(const Json &Id, Sent Result);
  void Refuse(const Json &Id, int Code, const std::string &Why);
  void Request(const Json &Id, const std::string &Method, const Json &Params);
  void Notification(const std::string &Method, const Json &Params, Body &Parts);

  Sent Initialize(const Json &Params);
  void Open(const Json &Params, Body &Parts);
  void Change(const Json &Params, Body &Parts);
  void Close(const Json &Params);
  void MarkChanged(Document &Doc);
  void MarkFolder(const std::string &Folder);
  TableChoice TableFor(const Document &Doc) const;
  Document &Current(Document &Doc); // read anew where it changed
  Document *Find(const Json &Params);
  long long OffsetAt(const Document &Doc, const Json &At) const;

  Sent Diagnostics(const Document &Doc, const std::vector<Finding> &List) const;
  Sent Range(const Document &Doc, long long Start, long long End) const;
  Sent Hover(const Json &Params);
  Sent Definition(const Json &Params);
  Sent Symbols(const Json &Params);
  Sent CodeActions(const Json &Params);
};

// ---------------------------------------------------------------- messages

void Server::Send(const Sent &Message) {
  // After the first failed write, Gone stays set, so later answers are not written and Ended()
  // ends the main loop.
  if (!Gone && !WriteMessage(Output, Message)) {
    Gone = true;
    Diagnose("lsp: cannot write to standard output; the editor has gone");
  }
}

void Server::Respond(const Json &Id, Sent Result) {
  Sent Answer = {{"jsonrpc", "2.0"}};
  Answer["id"] = Id;
  Answer["result"] = std::move(Result);
  Send(Answer);
}

void Server::Refuse(const Json &Id, int Code, const std::string &Why) {
  Sent Answer = {{"jsonrpc", "2.0"}};
  Answer["id"] = Id;
  Answer["error"] = {{"code", Code}, {"message", Why}};
  Send(Answer);
}

// No id can be known for a message whose framing failed, so the error answer carries a null id.
void Server::Fault(Reader::Result Result, const std::string &Why) {
  Diagnose("lsp: passed over " + Why);
  Refuse(nullptr, Result == Reader::BadHeader ? ParseError : InvalidRequest, Why);
}

// Checks run in order: load and parse, an object, the id, "jsonrpc", the method, then params. Id
// is filled in before anything else can fail, so the out-of-memory handler below can still answer
// a request.
void Server::Handle(std::string Bytes) {
  Json Id;
  try {
    Body Parts;
    std::string Why;
    // Parts stays alive until the notification is handled, so TextOf can take a document's text
    // from it.
    Body::Outcome Read = Parts.Load(std::move(Bytes), Why);
    Json Got;
    if (Read == Body::Parsed)
      Read = Parts.Parse(Got, Why);
    if (Read != Body::Parsed) {
      Diagnose("lsp: a broken message: " + Why);
      Refuse(nullptr, Read == Body::SyntaxError ? ParseError : InvalidRequest, Why);
      return;
    }
    // The protocol has no batches: a message is one object.
    if (!Got.is_object()) {
      Refuse(nullptr, InvalidRequest, "a message is a JSON object");
      return;
    }
    const auto IdAt = Got.find("id");
    const bool HasId = IdAt != Got.end();
    // An id of any other type cannot be echoed back, so the refusal carries a null id.
    if (HasId && !IdAt->is_number_integer() && !IdAt->is_string()) {
      Refuse(nullptr, InvalidRequest, "an id is an integer or a string");
      return;
    }
    if (HasId)
      Id = *IdAt;
    const auto Version = Got.find("jsonrpc");
    if (Version == Got.end() || *Version != "2.0") {
      Refuse(Id, InvalidRequest, "a message has \"jsonrpc\": \"2.0\"");
      return;
    }
    const auto Method = Got.find("method");
    if (Method == Got.end()) {
      // A message with an id and a result or error is a response; it is ignored with no answer.
      if (HasId && (Got.contains("result") || Got.contains("error")))
        return; // a response: the server asks nothing, so it expects none
      Refuse(Id, InvalidRequest, "a request or notification has a method");
      return;
    }
    // Params are an object or an array; null stands for none, as some
    // clients send it with shutdown and exit.
    const auto Params = Got.find("params");
    // When params are absent or null, Given is an empty object, so a handler's at() throws on the
    // missing fields and a request gets InvalidParams.
    const bool HasParams = Params != Got.end() && !Params->is_null();
    if (!Method->is_string() || (HasParams && !Params->is_object() && !Params->is_array())) {
      Refuse(Id, InvalidRequest, "a method is a string, and params an object or an array");
      return;
    }
    const Json &Given = HasParams ? *Params : Json::object();
    if (HasId)
      Request(Id, Method->get<std::string>(), Given);
    else
      Notification(Method->get<std::string>(), Given, Parts);
  } catch (const std::bad_alloc &) {
    Diagnose("lsp: out of memory; the message was passed over");
    // Only a request can be answered; a notification that ran out of memory is reported only
    // through Diagnose.
    if (!Id.is_null())
      Refuse(Id, InternalError, "out of memory");
  }
}

// The order of the checks matters. The first initialize is answered and any later one refused;
// before it, every other request gets ServerNotInitialized; after shutdown, every request is
// refused.
void Server::Request(const Json &Id, const std::string &Method, const Json &Params) {
  if (Method == "initialize") {
    if (Initialized)
      return Refuse(Id, InvalidRequest, "the server is initialized already");
    Initialized = true;
    return Respond(Id, Initialize(Params));
  }
  if (!Initialized)
    return Refuse(Id, ServerNotInitialized, "the server is not initialized yet");
  if (ShutDown)
    return Refuse(Id, InvalidRequest, "the server is shutting down");
  try {
    // Json exceptions from a missing or mistyped field in any handler become InvalidParams; a
    // method not matched here falls through to MethodNotFound.
    if (Method == "shutdown") {
      ShutDown = true;
      return Respond(Id, nullptr);
    }
    if (Method == "textDocument/hover")
      return Respond(Id, Hover(Params));
    if (Method == "textDocument/definition")
      return Respond(Id, Definition(Params));
    if (Method == "textDocument/documentSymbol")
      return Respond(Id, Symbols(Params));
    if (Method == "textDocument/codeAction")
      return Respond(Id, CodeActions(Params));
  } catch (const Json::exception &Error) {
    return Refuse(Id, InvalidParams, Method + ": " + Error.what());
  }
  Refuse(Id, MethodNotFound, "no method " + Method);
}

void Server::Notification(const std::string &Method, const Json &Params, Body &Parts) {
  // Exit is honoured in every state, even before initialize; Status then tells whether shutdown
  // came first.
  if (Method == "exit") {
    Exited = true;
    return;
  }
  if (!Initialized || ShutDown)
    return; // dropped, as the protocol asks
  try {
    if (Method == "textDocument/didOpen")
      Open(Params, Parts);
    else if (Method == "textDocument/didChange")
      Change(Params, Parts);
    else if (Method == "textDocument/didClose")
      Close(Params);
    // Anything else ("initialized", "$/cancelRequest", ...) needs nothing.
  } catch (const Json::exception &Error) {
    Diagnose("lsp: " + Method + " passed over: " + Error.what());
  }
}

Sent Server::Initialize(const Json &Params) {
  // Capabilities that are missing or of the wrong type fall back to empty defaults, so a sparse
  // client gets utf-16 positions and flat symbols.
  const Json Capabilities = Params.value("capabilities", Json::object());
  if (Capabilities.is_object()) {
    const Json General = Capabilities.value("general", Json::object());
    const Json Encodings =
        General.is_object() ? General.value("positionEncodings", Json::array()) : Json::array();
    // utf-8 is chosen only when the client lists it among its position encodings; otherwise
    // positions stay in utf-16, the protocol's default.
    for (const Json &Encoding : Encodings)
      Utf8 = Utf8 || Encoding == "utf-8";
    const Json Symbol =
        Capabilities.value(Json::json_pointer("/textDocument/documentSymbol"), Json());
    const Json Flag = Symbol.is_object()
                          ? Symbol.value("hierarchicalDocumentSymbolSupport", Json(false))
                          : Json(false);
    Nested = Flag.is_boolean() && Flag.get<bool>();
  }
  Sent Result;
  // A sync kind of 1 asks for whole-document changes, but Change also applies ranged edits for
  // clients that send them anyway.
  Result["capabilities"] = {
      {"positionEncoding", Utf8 ? "utf-8" : "utf-16"},
      {"textDocumentSync", 1},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"documentSymbolProvider", true},
      {"codeActionProvider", {{"codeActionKinds", Sent::array({"quickfix"})}}}};
  Result["serverInfo"] = {{"name", "vemtool"}, {"version", VEMTOOL_VERSION}};
  return Result;
}

// ---------------------------------------------------------------- documents

// The text of a didOpen or of a whole-document change, decoded from the
// message where it was long.
void TextOf(const Json &Value, Body &Parts, std::string &Text) {
  // When Parts does not supply the text, the JSON value is used, and get throws if it is not a
  // string.
  if (!Parts.Take(Value, Text))
    Text = Value.get<std::string>();
}

// The version the editor gives a document (an integer), if it gives one.
void SetVersion(Document &Doc, const Json &Item) {
  const auto Version = Item.find("version");
  // A missing or non-integer version counts as none and resets Version to 0.
  Doc.Versioned = Version != Item.end() && Version->is_number_integer();
  Doc.Version = Doc.Versioned ? Version->get<long long>() : 0;
}

void Server::Open(const Json &Params, Body &Parts) {
  const Json &Item = Params.at("textDocument");
  const std::string Uri = Item.at("uri").get<std::string>();
  // operator[] reuses an entry for a URI that is already open, so a repeated didOpen replaces its
  // text and stays queued at most once.
  Document &Doc = Documents[Uri];
  Doc.Uri = Uri;
  const std::string Path = PathOfUri(Uri);
  const std::size_t Slash = Path.find_last_of('/');
  // The folder keeps its trailing "/": "C:/data/a.dat" gives "C:/data/".
  Doc.Folder = Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
  // When there is no "/", Slash + 1 wraps from npos to 0 and the whole path is compared with the
  // table's name.
  Doc.Table = !Path.empty() && Path.compare(Slash + 1, std::string::npos, ConvTableName) == 0;
  SetVersion(Doc, Item);
  // Swapping with an empty string frees the old text before the new one is decoded, so both are
  // never held at once.
  std::string().swap(Doc.Text);
  TextOf(Item.at("text"), Parts, Doc.Text);
  MarkChanged(Doc);
}

void Server::Change(const Json &Params, Body &Parts) {
  const Json &Item = Params.at("textDocument");
  const std::string Uri = Item.at("uri").get<std::string>();
  const auto Known = Documents.find(Uri);
  if (Known == Documents.end()) {
    // Each change holds the whole text: a document unknown here (its
    // opening was passed over) is taken up as it now is.
    Json Opened = {{"textDocument", Item}};
    // The last change holds the whole text as it now is, which becomes the opened text.
    Opened["textDocument"]["text"] = Params.at("contentChanges").back().at("text");
    return Open(Opened, Parts);
  }
  Document &Doc = Known->second;
  // Edits are applied in order, and each range is resolved against the text the earlier edits
  // left.
  for (const Json &Edit : Params.at("contentChanges")) {
    const auto Span = Edit.find("range");
    if (Span == Edit.end()) {
      std::string().swap(Doc.Text); // the old text goes before the new one is decoded
      TextOf(Edit.at("text"), Parts, Doc.Text);
      continue;
    }
    // A client that sends ranges all the same: the edit is made.
    const long long Start = OffsetAt(Doc, Span->at("start"));
    // A reversed range is clamped to an empty one at Start, so it inserts without deleting.
    const long long End = std::max(Start, OffsetAt(Doc, Span->at("end")));
    std::string Text;
    TextOf(Edit.at("text"), Parts, Text);
    Doc.Text.replace(static_cast<std::size_t>(Start), static_cast<std::size_t>(End - Start), Text);
  }
  SetVersion(Doc, Item);
  MarkChanged(Doc);
}

void Server::Close(const Json &Params) {
  const std::string Uri = Params.at("textDocument").at("uri").get<std::string>();
  const auto Known = Documents.find(Uri);
  if (Known == Documents.end())
    return;
  // Both values are copied before erase invalidates the entry.
  const bool Table = Known->second.Table;
  const std::string Folder = Known->second.Folder;
  Documents.erase(Known);
  // An empty list clears the closed document's marks in the editor.
  Sent Cleared = {{"uri", Uri}, {"diagnostics", Sent::array()}};
  Send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", Cleared}});
  if (Table)
    MarkFolder(Folder); // their table is the file again
}

void Server::MarkChanged(Document &Doc) {
  if (!Doc.Pending)
    Changed.push_back(Doc.Uri);
  Doc.Pending = true;
  // An edited table also queues every open data file in its folder, because their readings depend
  // on it.
  if (Doc.Table)
    MarkFolder(Doc.Folder);
}

// The data files of a folder whose table changed.
void Server::MarkFolder(const std::string &Folder) {
  // An empty folder means a non-file URI, which shares no table with anything.
  if (Folder.empty())
    return;
  for (auto &Entry : Documents)
    if (!Entry.second.Table && Entry.second.Folder == Folder && !Entry.second.Pending) {
      Entry.second.Pending = true;
      Changed.push_back(Entry.first);
    }
}

// The table appdbvem would read for the document: appdbvem.ini beside it,
// the editor's buffer of it where one is open.
TableChoice Server::TableFor(const Document &Doc) const {
  TableChoice Choice;
  // Without a folder, the choice is returned as constructed.
  if (Doc.Folder.empty())
    return Choice;
  // When several open table documents share the folder, the first in URI order is used.
  for (const auto &Entry : Documents)
    if (Entry.second.Table && Entry.second.Folder == Doc.Folder) {
      Choice.Source = TableInMemory;
      // The pointer refers to text held in the Documents map; map entries stay in place while
      // others are added, and the pointer is used at once by ReadDocument.
      Choice.Text = &Entry.second.Text;
      return Choice;
    }
  Choice.Source = TableAtPath;
  Choice.Path = Doc.Folder + ConvTableName;
  return Choice;
}

Document &Server::Current(Document &Doc) {
  if (!Doc.Pending)
    return Doc;
  // Pending is cleared first, so a reading that runs out of memory is not retried on every request
  // until the next change.
  Doc.Pending = false;
  try {
    // Clearing the old Facts first frees them before the new reading allocates.
    Doc.Read = Facts();
    if (Doc.Table) {
      TableChoice Table;
      Table.Source = TableInMemory;
      Table.Text = &Doc.Text;
      // A table document is read with empty data text and itself as the table; its diagnostics
      // come from TableFindings.
      Doc.Read = ReadDocument("", Table);
    } else {
      Doc.Read = ReadDocument(Doc.Text, TableFor(Doc));
    }
  } catch (const std::bad_alloc &) {
    // The reading's copy of the text is what did not fit.
    Diagnose("lsp: out of memory reading " + Doc.Uri);
    Doc.Read = Facts();
    // A severity of 1 is an error, placed at offset 0. Both lists get it, so it shows whichever
    // list is published.
    Doc.Read.Findings.push_back({0, 0, 1, "", "not checked: memory ran out", {}});
    Doc.Read.TableFindings = Doc.Read.Findings;
  }
  Sent Params = {{"uri", Doc.Uri}};
  if (Doc.Versioned)
    Params["version"] = Doc.Version;
  Params["diagnostics"] = Diagnostics(Doc, Doc.Table ? Doc.Read.TableFindings : Doc.Read.Findings);
  Send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", Params}});
  return Doc;
}

void Server::Publish() {
  std::vector<std::string> Uris;
  // Taking the queue whole leaves it empty for the next burst; URIs closed since they were queued
  // are skipped.
  Uris.swap(Changed);
  for (const std::string &Uri : Uris) {
    const auto Known = Documents.find(Uri);
    if (Known != Documents.end())
      Current(Known->second);
  }
}

Document *Server::Find(const Json &Params) {
  const auto Known = Documents.find(Params.at("textDocument").at("uri").get<std::string>());
  // Current brings the document up to date before a request is answered. A request that arrives in
  // the middle of a burst therefore sees the latest text, and its diagnostics are published first.
  return Known == Documents.end() ? nullptr : &Current(Known->second);
}

long long Server::OffsetAt(const Document &Doc, const Json &At) const {
  Position P;
  // A missing or non-integer line or character throws a Json exception, which the request turns
  // into InvalidParams.
  P.Line = At.at("line").get<long long>();
  P.Character = At.at("character").get<long long>();
  return OffsetOf(Doc.Text, Utf8, P);
}

// ---------------------------------------------------------------- answers

Sent PositionJson(const Position &P) { return {{"line", P.Line}, {"character", P.Character}}; }

Sent Server::Range(const Document &Doc, long long Start, long long End) const {
  // Both ends are converted in one pass, the start marked false and the end true, as Diagnostics
  // marks them.
  const std::vector<Position> At = PositionsOf(Doc.Text, Utf8, {{Start, false}, {End, true}});
  return {{"start", PositionJson(At[0])}, {"end", PositionJson(At[1])}};
}

Sent Server::Diagnostics(const Document &Doc, const std::vector<Finding> &List) const {
  // Every place in one pass over the text.
  std::vector<std::pair<long long, bool>> Offsets;
  for (const Finding &F : List) {
    Offsets.emplace_back(F.Start, false);
    Offsets.emplace_back(F.End, true);
    for (const Note &N : F.Notes) {
      Offsets.emplace_back(N.Start, false);
      Offsets.emplace_back(N.End, true);
    }
  }
  const std::vector<Position> At = PositionsOf(Doc.Text, Utf8, Offsets);
  std::size_t Next = 0;
  // With one finding that has one note, At[0] and At[1] give the finding's range and At[2] and
  // At[3] the note's range.
  const auto NextRange = [&At, &Next]() {
    Sent R = {{"start", PositionJson(At[Next])}, {"end", PositionJson(At[Next + 1])}};
    Next += 2;
    return R;
  };
  Sent Array = Sent::array();
  for (const Finding &F : List) {
    Sent Item = {{"range", NextRange()}, {"severity", F.Severity}};
    if (!F.Code.empty())
      Item["code"] = F.Code;
    Item["source"] = "vemtool";
    Item["message"] = F.Message;
    if (!F.Notes.empty()) {
      Sent Related = Sent::array();
      for (const Note &N : F.Notes)
        Related.push_back(
            {{"location", {{"uri", Doc.Uri}, {"range", NextRange()}}}, {"message", N.Message}});
      Item["relatedInformation"] = Related;
    }
    Array.push_back(Item);
  }
  return Array;
}

Sent Server::Hover(const Json &Params) {
  Document *Doc = Find(Params);
  // Table documents offer no hover or definition; a null result tells the client there is nothing
  // there.
  if (!Doc || Doc->Table)
    return nullptr;
  long long Start = 0, End = 0;
  // HoverText sets Start and End to the span that the hover text describes.
  const std::string Text =
      HoverText(Doc->Read, Doc->Text, OffsetAt(*Doc, Params.at("position")), Start, End);
  if (Text.empty())
    return nullptr;
  return {{"contents", {{"kind", "plaintext"}, {"value", Text}}},
          {"range", Range(*Doc, Start, End)}};
}

Sent Server::Definition(const Json &Params) {
  Document *Doc = Find(Params);
  if (!Doc || Doc->Table)
    return nullptr;
  const std::vector<Note> Places =
      Definitions(Doc->Read, Doc->Text, OffsetAt(*Doc, Params.at("position")));
  if (Places.empty())
    return nullptr;
  Sent Locations = Sent::array();
  for (const Note &N : Places)
    Locations.push_back({{"uri", Doc->Uri}, {"range", Range(*Doc, N.Start, N.End)}});
  return Locations;
}

Sent Server::Symbols(const Json &Params) {
  Document *Doc = Find(Params);
  Sent List = Sent::array();
  if (!Doc || Doc->Table)
    return List;
  const Facts &Read = Doc->Read;
  // One symbol is made for each record place that the reading found.
  for (std::size_t i = 0; i < Read.Places.size(); ++i) {
    const RecordPlace &P = Read.Places[i];
    const long long Label = LabelStart(Read, Doc->Text, i), End = RecordEnd(Read, Doc->Text, P);
    std::string Name, Detail;
    int Kind = 14; // a constant
    switch (P.Section) {
    case SectionExchCode:
      Name = "exchange code";
      Detail = Read.Stored.ExchCode.empty() ? "(none)" : Read.Stored.ExchCode;
      break;
    case SectionRingMode:
      Name = "ringing mode";
      Detail = Format("%u", Read.Stored.RingMode);
      break;
    case SectionIwu:
      Name = Format("IWU %d", P.Index);
      Kind = 23; // a struct
      // The members are written as two-digit hex values separated by spaces, such as "01 0A FF".
      for (int m = 0; m < IwuMemberCount; ++m)
        Detail += Format(m ? " %02X" : "%02X", Read.Stored.Iwu[P.Index][m]);
      break;
    default: {
      Name = Format("user %d", P.Index);
      Kind = 19; // an object
      const UserView *User = StoredUser(Read, P.Index);
      // When a user record was not stored, Unstored supplies the detail from the text instead.
      if (User) {
        Name += " " + HandsetText(User->Name);
        Detail = std::string(UserColumns[ColumnLocalNo].Title) + " " +
                 (User->LocalNo.empty() ? "(none)" : User->LocalNo);
      } else {
        Detail = Unstored(Read, Doc->Text, P);
      }
      break;
    }
    }
    // A client with hierarchical support gets a name, detail, range and a selection from the label
    // to one past the place's start. Other clients get flat entries whose name joins the name and
    // detail, such as "ringing mode: 2".
    if (Nested) {
      List.push_back({{"name", Name},
                      {"detail", Detail},
                      {"kind", Kind},
                      {"range", Range(*Doc, Label, End)},
                      {"selectionRange", Range(*Doc, Label, P.Start + 1)}});
    } else {
      Name += ": ";
      Name += Detail;
      List.push_back({{"name", Name},
                      {"kind", Kind},
                      {"location", {{"uri", Doc->Uri}, {"range", Range(*Doc, Label, End)}}}});
    }
  }
  return List;
}

// A quick fix only where it is sure to be right: the ";" that ends the list
// of users, where the file ends in its stead.
Sent Server::CodeActions(const Json &Params) {
  Document *Doc = Find(Params);
  Sent List = Sent::array();
  // The only fix offered is for a list of users left without its ending.
  if (!Doc || Doc->Table || !Doc->Read.ListUnended)
    return List;
  const long long At = Doc->Read.InputEnd;
  // The inserted line follows the file's line endings: any "\r\n" in the text means CRLF.
  const std::string Eol = Doc->Text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const char Before = At > 0 ? Doc->Text[static_cast<std::size_t>(At - 1)] : '\n';
  // A text ending in "x" gets "\n;\n"; a text already ending in a line break gets ";\n".
  const std::string Insert = (Before == '\n' || Before == '\r' ? "" : Eol) + ";" + Eol;
  std::vector<Finding> Fixed;
  // Only errors reported at the insertion point are attached, so the editor links the fix to them.
  for (const Finding &F : Doc->Read.Findings)
    if (F.Start == At && F.Severity == 1)
      Fixed.push_back(F);
  Sent Edit = {{"range", Range(*Doc, At, At)}, {"newText", Insert}};
  Sent Action = {{"title", "End the list of users with \";\""}, {"kind", "quickfix"}};
  Action["diagnostics"] = Diagnostics(*Doc, Fixed);
  Action["isPreferred"] = true;
  Action["edit"] = {{"changes", {{Doc->Uri, Sent::array({Edit})}}}};
  List.push_back(Action);
  return List;
}

} // namespace

} // namespace lsp

// The main loop reads changed documents only when no further input is waiting, so a burst of edits
// is read once at its end.
int LspCommand() {
  KeepRunningOnClosedPipe();
  lsp::Reader Input(stdin);
  lsp::Server Server(stdout);
  std::string Bytes, Why;
  for (;;) {
    // Nothing more has arrived: what changed is read and published now.
    if (!Input.Buffered())
      Server.Publish();
    // This check comes before reading again, so an exit or a lost editor stops the loop instead of
    // blocking on standard input.
    if (Server.Ended())
      return Server.Status();
    const lsp::Reader::Result Result = Input.Next(Bytes, Why);
    // At the end of input, the exit code is 1 unless shutdown was requested.
    if (Result == lsp::Reader::End)
      return Server.Status();
    if (Result == lsp::Reader::Message)
      Server.Handle(std::move(Bytes));
    else
      Server.Fault(Result, Why);
    if (Server.Ended())
      return Server.Status();
  }
}
