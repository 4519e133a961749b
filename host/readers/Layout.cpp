/*
 * Compiles the text of a log layout (Apache's LogFormat, nginx's log_format or the program's own
 * table form) into a list of literals and fields, then reads lines by that list. Compile unquotes
 * the text, splits it into items and lets Finish settle how each field is delimited and which
 * field serves each role. Parse walks those items along a line and notes where each role's text
 * starts and stops; RecordFromSpans turns these spans into a record. The record points into the
 * line instead of copying it, so the line must outlive the record. Parse relies on what Finish
 * sets up, so a layout is usable only after Compile has returned true.
 */
#include "Layout.h"

#include <climits>
#include <cstring>

#include "AsciiText.h"
#include "FieldText.h"
#include "LogTime.h"

using FieldText::Find;

namespace {

// Lets a caller set the reason and return in one statement. Reason may be null; otherwise it
// receives the pointer itself, so Text must be a string that stays alive, as the literals passed
// here do.
LineKind Malformed(const char** Reason, const char* Text) {
  if (Reason) *Reason = Text;
  return LineKind::Malformed;
}

// One row of the name tables below. Rank matters only when a layout holds several fields of one
// role: Finish keeps the lowest.
struct Named {
  const char* Name;
  FieldRole Role;
  int Rank;
};

// Apache's directives by letter (mod_log_config), with what each gives.
FieldRole ApacheRole(char Letter, const std::string& Arg, bool Final, int* Rank, FieldSyntax* Syntax, bool* Known) {
  *Known = true;
  *Rank = 0;
  // The ranks order directives that give the same role: with both %h and %a in a layout, %h (0) is
  // read and %a (1) is passed over.
  switch (Letter) {
    case 'h': return FieldRole::Client;
    case 'a': *Rank = 1; return FieldRole::Client;
    case 'v': return FieldRole::Host;
    case 'V': *Rank = 1; return FieldRole::Host;
    case 'm': return FieldRole::Method;
    case 'U': return FieldRole::Path;
    case 'q': return FieldRole::Query;
    case 'r': return FieldRole::Request;
    // %>s is the status after internal redirects and %s the one before them, so %>s wins when a
    // layout logs both.
    case 's': *Rank = Final ? 0 : 1; return FieldRole::Status;
    case 'b': return FieldRole::Size;
    case 'B': *Rank = 1; return FieldRole::Size;
    case 'O': *Rank = 2; return FieldRole::Size;
    case 't':
      // A plain %t is written with its own brackets, which the layout text does not show, so the
      // syntax is set here. With a {format} no brackets are added, and the literals around the
      // field decide.
      if (Arg.empty()) *Syntax = FieldSyntax::Bracketed;
      return FieldRole::Time;
    case 'i': {
      std::string Lower;
      // Header names are case-insensitive, so %{Referer}i and %{referer}i must give the same role.
      for (char C : Arg) Lower += AsciiText::ToLower(C);
      if (Lower == "referer") return FieldRole::Referrer;
      if (Lower == "user-agent") return FieldRole::UserAgent;
      if (Lower == "host") {
        *Rank = 2;
        return FieldRole::Host;
      }
      // Other headers are valid fields whose text is passed over but not stored.
      return FieldRole::Skip;
    }
    // clang-format off
    case 'A': case 'C': case 'D': case 'e': case 'f': case 'H': case 'I': case 'k': case 'l': case 'L':
    // Known directives without a role still have to be listed: a letter that is not here makes the
    // whole layout fail to compile.
    case 'n': case 'o': case 'p': case 'P': case 'R': case 'S': case 'T': case 'u': case 'X': case '^':
      return FieldRole::Skip;
    // clang-format on
    default: *Known = false; return FieldRole::Skip;
  }
}

// Variables matched by their whole name. NginxRole searches this table before the prefixes, so
// http_referer gets its role here although "http_" would skip it.
const Named NginxNames[] = {
    {"remote_addr", FieldRole::Client, 0},
    {"realip_remote_addr", FieldRole::Client, 1},
    {"binary_remote_addr", FieldRole::Skip, 0},
    {"remote_user", FieldRole::Skip, 0},
    {"remote_port", FieldRole::Skip, 0},
    {"time_local", FieldRole::Time, 0},
    {"time_iso8601", FieldRole::Time, 0},
    {"msec", FieldRole::Time, 1},
    {"request", FieldRole::Request, 0},
    {"request_uri", FieldRole::Target, 0},
    {"uri", FieldRole::Path, 0},
    {"document_uri", FieldRole::Path, 1},
    {"args", FieldRole::Query, 0},
    {"query_string", FieldRole::Query, 1},
    {"is_args", FieldRole::IsArgs, 0},
    {"request_method", FieldRole::Method, 0},
    {"status", FieldRole::Status, 0},
    {"body_bytes_sent", FieldRole::Size, 0},
    {"bytes_sent", FieldRole::Size, 1},
    {"http_referer", FieldRole::Referrer, 0},
    {"http_user_agent", FieldRole::UserAgent, 0},
    {"host", FieldRole::Host, 0},
    {"http_host", FieldRole::Host, 1},
    {"server_name", FieldRole::Host, 2},
    {"hostname", FieldRole::Skip, 0},
    {"server_addr", FieldRole::Skip, 0},
    {"server_port", FieldRole::Skip, 0},
    {"server_protocol", FieldRole::Skip, 0},
    {"scheme", FieldRole::Skip, 0},
    {"https", FieldRole::Skip, 0},
    {"request_time", FieldRole::Skip, 0},
    {"request_length", FieldRole::Skip, 0},
    {"request_id", FieldRole::Skip, 0},
    {"request_body", FieldRole::Skip, 0},
    {"request_completion", FieldRole::Skip, 0},
    {"request_filename", FieldRole::Skip, 0},
    {"connection", FieldRole::Skip, 0},
    {"connection_requests", FieldRole::Skip, 0},
    {"connection_time", FieldRole::Skip, 0},
    {"content_length", FieldRole::Skip, 0},
    {"content_type", FieldRole::Skip, 0},
    {"document_root", FieldRole::Skip, 0},
    {"realpath_root", FieldRole::Skip, 0},
    {"gzip_ratio", FieldRole::Skip, 0},
    {"limit_rate", FieldRole::Skip, 0},
    {"nginx_version", FieldRole::Skip, 0},
    {"pid", FieldRole::Skip, 0},
    {"pipe", FieldRole::Skip, 0},
    {"proxy_add_x_forwarded_for", FieldRole::Skip, 0},
    {"proxy_host", FieldRole::Skip, 0},
    {"proxy_port", FieldRole::Skip, 0},
    {"proxy_protocol_addr", FieldRole::Skip, 0},
    {"proxy_protocol_port", FieldRole::Skip, 0},
    {"realip_remote_port", FieldRole::Skip, 0},
    {"tcpinfo_rtt", FieldRole::Skip, 0},
    {"tcpinfo_rttvar", FieldRole::Skip, 0},
    {"tcpinfo_snd_cwnd", FieldRole::Skip, 0},
    {"tcpinfo_rcv_space", FieldRole::Skip, 0},
    {"date_local", FieldRole::Skip, 0},
    {"date_gmt", FieldRole::Skip, 0},
};

// Families of nginx variables named by a prefix.
// clang-format off
const char* const NginxPrefixes[] = {"http_", "sent_http_", "sent_trailer_", "cookie_", "arg_", "upstream_",
                                     "ssl_", "geoip_", "geoip2_", "jwt_", "proxy_protocol_tlv_", "limit_req_",
                                     "limit_conn_", "invalid_referer", "secure_link", "slice_", "realip_",
                                     "spdy", "http2", "http3", "quic"};
// clang-format on

// Roles of our own table's "$_name" fields.
const Named TableNames[] = {
    {"_slash_status", FieldRole::SlashStatus, 0},
    {"_target", FieldRole::Target, 0},
    {"_client_port", FieldRole::ClientPort, 0},
    {"_http_type", FieldRole::HttpType, 0},
};

// At must not be greater than S.size(), since compare throws std::out_of_range past that; At equal
// to the size is fine.
bool StartsWith(const std::string& S, size_t At, const char* Prefix) {
  return S.compare(At, std::strlen(Prefix), Prefix) == 0;
}

// Semicolons at the end go together with the blanks, so a directive pasted with its closing ';'
// and line end comes out clean of both.
std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && (AsciiText::IsBlank(S[B]) || S[B] == '\n' || S[B] == '\r')) ++B;
  while (E > B && (AsciiText::IsBlank(S[E - 1]) || S[E - 1] == '\n' || S[E - 1] == '\r' || S[E - 1] == ';')) --E;
  return S.substr(B, E - B);
}

// Skips a directive's name and the word after it ("LogFormat", "log_format main").
size_t SkipWord(const std::string& S, size_t P) {
  while (P < S.size() && !AsciiText::IsBlank(S[P])) ++P;
  while (P < S.size() && AsciiText::IsBlank(S[P])) ++P;
  // Equals S.size() when no word follows, which is still a valid position for StartsWith and
  // substr.
  return P;
}

// The format string as the server reads it from its configuration: the quoted strings of a
// directive (concatenated, as nginx joins them), their escapes undone; an unquoted text as it is.
std::string Unquote(const std::string& Text, bool Apache) {
  std::string S = Trim(Text);
  size_t P = 0;
  bool Directive = false;
  // The directive name with its blank is 10 characters, so the size test also makes sure that
  // something follows it.
  if (Apache && S.size() > 10 && AsciiText::EqualsNoCase(S.data(), 10, "logformat ")) {
    P = SkipWord(S, 0);
    Directive = true;
  }
  if (!Apache && StartsWith(S, 0, "log_format ")) {
    // Two words are skipped, "log_format" and the name of the layout; Apache's name comes after
    // the string instead.
    P = SkipWord(S, SkipWord(S, 0));
    Directive = true;
  }
  // nginx allows a parameter such as escape=json between the name and the strings; it is not part
  // of the layout.
  if (!Apache && StartsWith(S, P, "escape=")) P = SkipWord(S, P);
  // A layout may start with a quote of its own: only a directive, or a string quoted the way
  // the configuration quotes it (Apache's "... \"%r\" ...", nginx's '...'), is unquoted.
  const bool Quoted = P < S.size() && (Apache ? S[P] == '"' && S.find("\\\"") != std::string::npos : S[P] == '\'');
  // An Apache layout given as "%r" %>s holds no \" and so keeps its quotes, while "\"%r\" %>s" is
  // unquoted to "%r" %>s.
  if (P >= S.size() || (S[P] != '"' && S[P] != '\'') || (!Directive && !Quoted)) return S.substr(P);
  std::string Out;
  while (P < S.size() && (S[P] == '"' || S[P] == '\'')) {
    const char Quote = S[P++];
    while (P < S.size() && S[P] != Quote) {
      // A backslash that is the last character has nothing to escape and is copied as it is by the
      // other branch.
      if (S[P] == '\\' && P + 1 < S.size()) {
        const char C = S[P + 1];
        // Apache turns \n and \t into line feed and tab; a backslash before anything else (a
        // quote, a backslash) stands for that character, in both servers.
        Out += Apache && C == 'n' ? '\n' : Apache && C == 't' ? '\t' : C;
        P += 2;
      } else {
        Out += S[P++];
      }
    }
    // Steps over the closing quote. When that quote is missing, P ends one past S.size(), so the
    // loops must go on testing with < and not with !=.
    ++P;
    while (P < S.size() && (AsciiText::IsBlank(S[P]) || S[P] == '\n' || S[P] == '\r')) ++P;
    // Apache's directive names the layout after its string; nginx's strings go on.
    if (Apache) break;
  }
  return Out;
}

// Joins a literal to one that already ends the list, so that two literals never stand in a row,
// and adds none that is empty. Finish looks only at the direct neighbours of a field and counts on
// this.
void AddLiteral(std::vector<LineLayout::Item>* Items, const std::string& Text) {
  if (Text.empty()) return;
  if (!Items->empty() && !Items->back().IsField) {
    Items->back().Text += Text;
    return;
  }
  LineLayout::Item I;
  I.Text = Text;
  Items->push_back(I);
}

// A '-' or '.' ends a variable name, so "$host-$status" is two variables with a literal '-'
// between them.
bool IsNameChar(char C) { return AsciiText::IsMethodChar(C) && C != '-' && C != '.'; }

// Reads the "{...}" that stands at *P, when one does, into *Out and moves *P past it; false, with
// *Error naming Opener ("%" or "$"), when its closing brace is missing.
bool ReadBraced(const std::string& S, size_t* P, const char* Opener, std::string* Out, std::string* Error) {
  // The braces are optional: without them *Out and *P stay as they were, and this is no error.
  if (*P >= S.size() || S[*P] != '{') return true;
  const size_t Close = S.find('}', *P);
  if (Close == std::string::npos) {
    *Error = std::string("unterminated ") + Opener + "{...} in the layout";
    return false;
  }
  *Out = S.substr(*P + 1, Close - *P - 1);
  *P = Close + 1;
  return true;
}

// Gathers plain text in Literal and flushes it each time a directive is complete, so the items
// keep the order of the layout. "%%" adds one '%' to the literal. On false the items read so far
// stay in *Items.
bool TokenizeApache(const std::string& S, std::vector<LineLayout::Item>* Items, std::string* Error) {
  std::string Literal;
  for (size_t P = 0; P < S.size();) {
    if (S[P] != '%') {
      Literal += S[P++];
      continue;
    }
    const size_t Start = P++;
    if (P < S.size() && S[P] == '%') {
      Literal += '%';
      ++P;
      continue;
    }
    bool Final = false;
    // Modifiers may stand between '%' and the directive: '<' or '>', and a list of status codes as
    // in %!200,304{Referer}i. Only '>' changes what is read, through Final.
    while (P < S.size() && (S[P] == '<' || S[P] == '>' || S[P] == '!' || S[P] == ',' || AsciiText::IsDigit(S[P]))) {
      if (S[P] == '>') Final = true;
      ++P;
    }
    std::string Arg;
    if (!ReadBraced(S, &P, "%", &Arg, Error)) return false;
    if (P >= S.size()) {
      *Error = "the layout ends inside a directive";
      return false;
    }
    char Letter = S[P++];
    // A directive that starts with '^' has two more letters, as in %^ti. This can move P past the
    // end, hence the second check below; P equal to the size is a directive that ends the layout.
    if (Letter == '^') P += 2;
    if (P > S.size()) {
      *Error = "the layout ends inside a directive";
      return false;
    }
    LineLayout::Item I;
    I.IsField = true;
    // Keeps the directive as written, modifiers included, for use in the error messages.
    I.Text = S.substr(Start, P - Start);
    bool Known;
    I.Role = ApacheRole(Letter, Arg, Final, &I.Rank, &I.Syntax, &Known);
    if (!Known) {
      *Error = "unknown directive " + I.Text + " in the layout";
      return false;
    }
    AddLiteral(Items, Literal);
    Literal.clear();
    Items->push_back(I);
  }
  AddLiteral(Items, Literal);
  return true;
}

// Tries the exact names, then the table's own names, then the prefixes. False means that the name
// is unknown, which makes the layout fail.
bool NginxRole(const std::string& Name, bool Table, FieldRole* Role, int* Rank) {
  *Rank = 0;
  for (const Named& N : NginxNames) {
    if (Name == N.Name) {
      *Role = N.Role;
      *Rank = N.Rank;
      return true;
    }
  }
  // In the table dialect every name with a leading '_' is accepted; those not listed in TableNames
  // are skipped fields and not errors.
  if (Table && !Name.empty() && Name[0] == '_') {
    *Role = FieldRole::Skip;
    for (const Named& N : TableNames)
      if (Name == N.Name) *Role = N.Role;
    return true;
  }
  for (const char* Prefix : NginxPrefixes) {
    if (StartsWith(Name, 0, Prefix)) {
      *Role = FieldRole::Skip;
      return true;
    }
  }
  return false;
}

bool TokenizeNginx(const std::string& S, bool Table, std::vector<LineLayout::Item>* Items, std::string* Error) {
  std::string Literal;
  for (size_t P = 0; P < S.size();) {
    if (S[P] != '$') {
      Literal += S[P++];
      continue;
    }
    const size_t Start = P++;
    std::string Name;
    if (P < S.size() && S[P] == '{') {
      if (!ReadBraced(S, &P, "$", &Name, Error)) return false;
    } else {
      while (P < S.size() && IsNameChar(S[P])) Name += S[P++];
    }
    // A '$' that no name follows stands for itself.
    if (Name.empty()) {
      Literal += '$';
      continue;
    }
    LineLayout::Item I;
    I.IsField = true;
    I.Text = S.substr(Start, P - Start);
    if (!NginxRole(Name, Table, &I.Role, &I.Rank)) {
      *Error = "unknown variable $" + Name + " in the layout";
      return false;
    }
    AddLiteral(Items, Literal);
    Literal.clear();
    Items->push_back(I);
  }
  AddLiteral(Items, Literal);
  return true;
}

}  // namespace

// Only the server dialects go through Unquote; a table text is taken literally, quotes and
// backslashes included. When this returns false, Items may be partly filled and CoreEnd not set
// for them.
bool LineLayout::Compile(LayoutDialect Dialect, const std::string& Text, std::string* Error) {
  Items.clear();
  const bool Apache = Dialect == LayoutDialect::Apache;
  const std::string S = Dialect == LayoutDialect::Table ? Text : Unquote(Text, Apache);
  const bool Ok = Apache ? TokenizeApache(S, &Items, Error)
                         : TokenizeNginx(S, Dialect == LayoutDialect::Table, &Items, Error);
  return Ok && Finish(Dialect, Error);
}

// The order of the steps matters. Path and query are joined before the roles are compared, so that
// the pair counts as one Target. Delimiters move from the literals into the fields before
// side-by-side fields are looked for, because a field with delimiters may touch its neighbour.
bool LineLayout::Finish(LayoutDialect Dialect, std::string* Error) {
  // A path and a query side by side (Apache's %U%q, nginx's $uri$is_args$args) are the target.
  for (size_t I = 0; I + 1 < Items.size(); ++I) {
    Item& A = Items[I];
    if (!A.IsField || A.Role != FieldRole::Path) continue;
    size_t J = I + 1;
    if (J < Items.size() && Items[J].IsField && Items[J].Role == FieldRole::IsArgs) ++J;
    if (J < Items.size() && Items[J].IsField && Items[J].Role == FieldRole::Query) {
      for (size_t K = I + 1; K <= J; ++K) A.Text += Items[K].Text;
      A.Role = FieldRole::Target;
      Items.erase(Items.begin() + static_cast<long>(I) + 1, Items.begin() + static_cast<long>(J) + 1);
    }
  }
  // A field between quotes, brackets or braces is read by that syntax.
  static const char Pairs[][2] = {{'"', '"'}, {'[', ']'}, {'{', '}'}};
  // In the same order as Pairs: index K picks the delimiters and the syntax together.
  static const FieldSyntax Syntaxes[] = {FieldSyntax::Quoted, FieldSyntax::Bracketed, FieldSyntax::Braced};
  for (size_t I = 0; I < Items.size(); ++I) {
    Item& F = Items[I];
    // Only a field with a literal on both sides can be enclosed. One whose syntax is already set,
    // such as Apache's %t, is left alone, since its brackets are not in the literals.
    if (!F.IsField || F.Syntax != FieldSyntax::Plain || I == 0 || I + 1 >= Items.size()) continue;
    Item& Before = Items[I - 1];
    Item& After = Items[I + 1];
    if (Before.IsField || After.IsField || Before.Text.empty() || After.Text.empty()) continue;
    for (int K = 0; K < 3; ++K) {
      if (Before.Text.back() == Pairs[K][0] && After.Text.front() == Pairs[K][1]) {
        F.Syntax = Syntaxes[K];
        // Parse consumes the delimiters with the field, so they must leave the literals. In "%r"
        // "%{Referer}i" the literal in the middle is quote, blank, quote: the first field takes
        // its front, the second its back, and a single blank remains.
        Before.Text.pop_back();
        After.Text.erase(0, 1);
        break;
      }
    }
  }
  // Literals emptied above must go: an empty text would count as Blanks further down, and Parse
  // would then demand a space that no line has.
  std::vector<Item> Kept;
  for (Item& I : Items)
    if (I.IsField || !I.Text.empty()) Kept.push_back(I);
  Items.swap(Kept);
  // Of several fields of one role, the one of lowest rank (the first of those) is read.
  for (size_t I = 0; I < Items.size(); ++I) {
    if (!Items[I].IsField || Items[I].Role == FieldRole::Skip) continue;
    for (size_t J = 0; J < Items.size(); ++J) {
      if (J == I || !Items[J].IsField || Items[J].Role != Items[I].Role) continue;
      if (Items[J].Rank < Items[I].Rank || (Items[J].Rank == Items[I].Rank && J < I)) {
        // The field stays in the list without a role, because its text still has to be passed over
        // in the line.
        Items[I].Role = FieldRole::Skip;
        break;
      }
    }
  }
  bool HasStatus = false, HasURL = false;
  for (size_t I = 0; I < Items.size(); ++I) {
    Item& It = Items[I];
    if (!It.IsField) {
      // A literal made only of spaces matches any run of one or more spaces in a line.
      It.Blanks = It.Text.find_first_not_of(' ') == std::string::npos;
      continue;
    }
    if (It.Role == FieldRole::IsArgs) It.Role = FieldRole::Skip;
    HasStatus = HasStatus || It.Role == FieldRole::Status || It.Role == FieldRole::SlashStatus;
    HasURL = HasURL || It.Role == FieldRole::Request || It.Role == FieldRole::Target || It.Role == FieldRole::Path;
    // A plain field ends only where something recognisable begins. "$status$host" is refused,
    // while "$status[$time_local]" is accepted because '[' ends the status.
    if (It.Syntax == FieldSyntax::Plain && I + 1 < Items.size() && Items[I + 1].IsField &&
        Items[I + 1].Syntax == FieldSyntax::Plain) {
      *Error = It.Text + " and " + Items[I + 1].Text +
               " stand side by side in the layout: nothing tells where one ends";
      return false;
    }
  }
  // One past the last item that a record needs. Parse stops there when no details are wanted, and
  // up to there a mismatch makes the line malformed.
  CoreEnd = 0;
  for (size_t I = 0; I < Items.size(); ++I)
    if (Items[I].IsField && IsCoreRole(Items[I].Role)) CoreEnd = I + 1;
  const bool Apache = Dialect == LayoutDialect::Apache;
  if (!HasStatus) {
    *Error = Apache ? "the layout has no status (%>s or %s)" : "the layout has no status ($status)";
    return false;
  }
  if (!HasURL) {
    *Error = Apache ? "the layout has no request or URL (%r, %U)"
                    : "the layout has no request or URL ($request, $request_uri, $uri)";
    return false;
  }
  return true;
}

// Field counts fields from 0, literals not included, so it must be called once the items are
// compiled. If there are not that many fields, OptionalItem stays unchanged.
void LineLayout::SetOptionalFrom(int Field) {
  int Seen = 0;
  for (size_t I = 0; I < Items.size(); ++I) {
    if (!Items[I].IsField) continue;
    if (Seen++ == Field) {
      // The literal before the field goes with it.
      OptionalItem = I > 0 && !Items[I - 1].IsField ? I - 1 : I;
      return;
    }
  }
}

namespace {

// The quote that closes a CSV field: one not doubled.
const char* FindCsvQuote(const char* P, const char* End) {
  // A doubled quote is an escaped one and is stepped over as a pair: in a""b", the quote after b
  // is returned. Null means that the field is not closed.
  for (;;) {
    const char* Q = Find(P, End, '"');
    if (Q == nullptr || Q + 1 == End || Q[1] != '"') return Q;
    P = Q + 2;
  }
}

const char* FindBlank(const char* P, const char* End) {
  const char* B = FieldText::FindNear(P, End, ' ');
  return B ? B : End;
}

bool IsHttpType(const char* P, const char* End) {
  static const char* const Types[] = {"http", "https", "h2", "grpcs", "grpc", "ws", "wss"};
  for (const char* T : Types)
    if (static_cast<size_t>(End - P) == std::strlen(T) && std::memcmp(P, T, static_cast<size_t>(End - P)) == 0)
      return true;
  return false;
}

}  // namespace

LineKind LineLayout::Parse(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                           RecordDetails* Details) const {
  // TrimLine is given the address of Length, so End must be worked out after this call.
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* P = Line;
  const char* End = Line + Length;
  if (!HeaderPrefix.empty() && Length >= HeaderPrefix.size() &&
      std::memcmp(Line, HeaderPrefix.data(), HeaderPrefix.size()) == 0) {
    return LineKind::Directive;
  }
  // Where other messages are mixed into the log, a line that does not begin with the layout's
  // first literal is one of those and not a broken record.
  if (MessagesAround && !Items.empty() && !Items[0].IsField &&
      (Length < Items[0].Text.size() || std::memcmp(Line, Items[0].Text.data(), Items[0].Text.size()) != 0)) {
    return LineKind::NotRequest;
  }
  RoleSpans S;
  const size_t N = Details != nullptr ? Items.size() : CoreEnd;
  // A line that does not match is malformed where its record is read; past that, the details
  // are read as far as it matches.
#define LAYOUT_MISMATCH(Text)       \
  do {                              \
    if (I >= CoreEnd) goto Done;    \
    return Malformed(Reason, Text); \
  } while (0)
  for (size_t I = 0; I < N; ++I) {
    const Item& It = Items[I];
    // The line may end before the optional items; the roles not reached simply stay unset.
    if (P == End && I >= OptionalItem) break;
    if (!It.IsField) {
      if (It.Blanks) {
        if (P == End || *P != ' ') LAYOUT_MISMATCH("does not match the layout");
        while (P < End && *P == ' ') ++P;
      } else {
        const size_t L = It.Text.size();
        if (static_cast<size_t>(End - P) < L || std::memcmp(P, It.Text.data(), L) != 0)
          LAYOUT_MISMATCH("does not match the layout");
        P += L;
      }
      continue;
    }
    const char* Start = P;
    const char* Stop = nullptr;
    if (It.Syntax != FieldSyntax::Plain) {
      const char Open = It.Syntax == FieldSyntax::Quoted ? '"' : It.Syntax == FieldSyntax::Bracketed ? '[' : '{';
      const char Close = It.Syntax == FieldSyntax::Quoted ? '"' : It.Syntax == FieldSyntax::Bracketed ? ']' : '}';
      if (P < End && *P == Open) {
        Start = P + 1;
        Stop = It.Syntax != FieldSyntax::Quoted ? Find(Start, End, Close)
               : CsvQuotes                      ? FindCsvQuote(Start, End)
                                                : FieldText::FindClosingQuote(Start, End);
        if (Stop == nullptr) LAYOUT_MISMATCH("unterminated field");
        P = Stop + 1;
      } else if (P < End && *P == '-') {
        // A field that is not there is logged as a bare '-'.
        Stop = P + 1;
        // Only the one character is consumed. DashRequest tells this bare '-' from a quoted "-",
        // which RecordFromSpans treats differently when the status is not 0.
        P = Stop;
        if (It.Role == FieldRole::Request) S.DashRequest = true;
      } else {
        LAYOUT_MISMATCH("does not match the layout");
      }
    } else if (I + 1 < Items.size() && !Items[I + 1].IsField) {
      const Item& Next = Items[I + 1];
      // A URL or a request is long: searched at once; the other fields are short.
      const bool Long = It.Role == FieldRole::Target || It.Role == FieldRole::Request || It.Role == FieldRole::Path;
      Stop = !Next.Blanks ? FieldText::FindText(P, End, Next.Text.data(), Next.Text.size())
             : Long       ? Find(P, End, ' ')
                          : FieldText::FindNear(P, End, ' ');
      if (Stop == nullptr) {
        // When the literal that should end this field is itself optional, the field may run to the
        // end of the line.
        if (I + 1 < OptionalItem) LAYOUT_MISMATCH("does not match the layout");
        Stop = End;
      }
      // P stays on the literal, which the next round of the loop checks and steps over.
      P = Stop;
    } else if (I + 1 < Items.size()) {
      // The next item is a field, and Finish has refused two plain ones in a row, so it has an
      // opening delimiter, and that ends this field.
      const FieldSyntax Next = Items[I + 1].Syntax;
      const char Open = Next == FieldSyntax::Quoted ? '"' : Next == FieldSyntax::Bracketed ? '[' : '{';
      Stop = Find(P, End, Open);
      if (Stop == nullptr) LAYOUT_MISMATCH("does not match the layout");
      P = Stop;
    } else {
      Stop = FindBlank(P, End);
      P = Stop;
    }
    // Another kind of line can match the layout this far; a value that is not one of the listed
    // types shows that it is no request.
    if (It.Role == FieldRole::HttpType && !IsHttpType(Start, Stop)) return LineKind::NotRequest;
    if (It.Role != FieldRole::Skip) S.Set(It.Role, Start, Stop);
  }
Done:
#undef LAYOUT_MISMATCH
  return RecordFromSpans(S, StripQuery, Out, Reason, Details);
}

// Builds the record from the spans in two stages: status, URL and lengths are checked first, and
// *Out is written only once nothing can fail any more. A result other than Record therefore leaves
// *Out and *Details untouched.
LineKind RecordFromSpans(const RoleSpans& S, bool StripQuery, ParsedRecord* Out, const char** Reason,
                         RecordDetails* Details) {
  const auto At = [&](FieldRole R) { return S.Start(R); };
  const auto EndOf = [&](FieldRole R) { return S.End(R); };

  int Status = 0;
  if (S.Has(FieldRole::Status)) {
    if (!FieldText::ParseStatus(At(FieldRole::Status), EndOf(FieldRole::Status), &Status))
      return Malformed(Reason, "bad status");
  } else if (S.Has(FieldRole::SlashStatus)) {
    const char* B = At(FieldRole::SlashStatus);
    const char* E = EndOf(FieldRole::SlashStatus);
    // The status is what follows the last '/': "TCP_MISS/200" gives 200. Without a slash the
    // search runs back to B and the line is malformed.
    const char* Slash = E;
    while (Slash > B && Slash[-1] != '/') --Slash;
    if (Slash == B || !FieldText::ParseStatus(Slash, E, &Status)) return Malformed(Reason, "bad status");
  } else {
    return Malformed(Reason, "no status");
  }

  const char* URL = nullptr;
  const char* URLEnd = nullptr;
  TextSpan Method, Host;
  bool Split = false;
  if (S.Has(FieldRole::Request)) {
    const char* Request = At(FieldRole::Request);
    const char* RequestEnd = EndOf(FieldRole::Request);
    if (FieldText::IsDashes(Request, RequestEnd)) {
      // A load balancer's TCP connection, or an operation no client asked for.
      if (Status == 0 || S.DashRequest) return LineKind::NotRequest;
      // There was a client request but no request line, so the record is kept with a single '-' as
      // its URL.
      URL = Find(Request, RequestEnd, '-');
      URLEnd = URL + 1;
    } else if (FieldText::FindTarget(Request, RequestEnd, &URL, &URLEnd, true)) {
      // The blank before the target is left out: "GET /a HTTP/1.1" gives the method "GET".
      Method = FieldText::Span(Request, URL - 1);
      Split = true;
    } else {
      // A request that does not have the expected form still counts: its whole text becomes the
      // URL, and Split stays false so that it is not taken apart.
      URL = Request;
      URLEnd = RequestEnd;
    }
  } else {
    // A Target already carries its query, so it is preferred to a Path.
    const FieldRole R = S.Has(FieldRole::Target) ? FieldRole::Target : FieldRole::Path;
    if (!S.Has(R)) return Malformed(Reason, "no URL");
    URL = At(R);
    URLEnd = EndOf(R);
    if (URL == URLEnd || FieldText::IsDashes(URL, URLEnd)) {
      if (Status == 0) return LineKind::NotRequest;
    } else {
      Split = true;
    }
  }
  // An absolute URL is reduced to its target here. Its host is asked for only when there are
  // details to put it in.
  if (Split) FieldText::SplitAbsolute(&URL, &URLEnd, Details != nullptr ? &Host : nullptr);
  const char* Query = nullptr;
  const char* QueryEnd = nullptr;
  if (StripQuery) {
    if (const char* Question = Find(URL, URLEnd, '?')) URLEnd = Question;
  } else if (S.Has(FieldRole::Query) && !S.Has(FieldRole::Request) && !S.Has(FieldRole::Target)) {
    // A separate query is used only beside a Path, since a request or a target has its own. "?a=1"
    // becomes "a=1"; an empty value or "-" means no query.
    Query = At(FieldRole::Query);
    QueryEnd = EndOf(FieldRole::Query);
    if (Query < QueryEnd && *Query == '?') ++Query;
    if (Query == QueryEnd || (QueryEnd - Query == 1 && *Query == '-')) Query = nullptr;
  }
  // The record keeps lengths as int, so this check has to come before the casts below.
  if (URLEnd - URL > INT_MAX || (Query && QueryEnd - Query > INT_MAX)) return Malformed(Reason, "field too long");

  Out->Status = Status;
  Out->URL = URL;
  Out->URLLength = static_cast<int>(URLEnd - URL);
  Out->Query = Query;
  Out->QueryLength = Query ? static_cast<int>(QueryEnd - Query) : 0;
  Out->Time = nullptr;
  Out->TimeLength = 0;
  // A time of 64 characters or more is left out, but the record is still good.
  if (S.Has(FieldRole::Time) && EndOf(FieldRole::Time) - At(FieldRole::Time) < 64) {
    Out->Time = At(FieldRole::Time);
    Out->TimeLength = static_cast<int>(EndOf(FieldRole::Time) - At(FieldRole::Time));
  }
  Out->Details = nullptr;
  if (Details) {
    *Details = RecordDetails();
    // The method of the request line goes before a separate method field, as the host of an
    // absolute URL goes before a logged host below.
    Details->Method = Method.P ? Method : FieldText::Given(At(FieldRole::Method), EndOf(FieldRole::Method));
    Details->VirtualHost = Host.P ? Host
                           : S.Has(FieldRole::Host)
                               ? FieldText::WithoutPort(At(FieldRole::Host), EndOf(FieldRole::Host))
                               : TextSpan();
    // A client field of its own is preferred; otherwise the address is taken from the client:port
    // field with the port cut off.
    Details->Client = S.Has(FieldRole::Client) ? FieldText::Given(At(FieldRole::Client), EndOf(FieldRole::Client))
                      : S.Has(FieldRole::ClientPort)
                          ? FieldText::WithoutPort(At(FieldRole::ClientPort), EndOf(FieldRole::ClientPort))
                          : TextSpan();
    Details->Referrer = FieldText::Given(At(FieldRole::Referrer), EndOf(FieldRole::Referrer));
    Details->UserAgent = FieldText::Given(At(FieldRole::UserAgent), EndOf(FieldRole::UserAgent));
    // Shared by size and time, and read only after the parse that fills it has succeeded. A value
    // that cannot be parsed leaves its Has flag unset and does not fail the record.
    std::int64_t V;
    if (FieldText::ParseSize(At(FieldRole::Size), EndOf(FieldRole::Size), &V)) {
      Details->HasSize = true;
      Details->Size = V;
    }
    if (Out->Time != nullptr && ParseLogTime(Out->Time, Out->TimeLength, &V)) {
      Details->HasTime = true;
      Details->Time = V;
    }
    Out->Details = Details;
  }
  return LineKind::Record;
}
