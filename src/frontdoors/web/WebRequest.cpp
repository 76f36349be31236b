/*
 * Turns the raw bytes of an HTTP request into a finished response string plus a status and a log
 * reason. A caller grows a buffer until FindRequestHead reports an end, passes that prefix to
 * ParseRequest, and gives the filled Request to AnswerRequest, which picks the handshake, an asset
 * page or a refusal. Parsing stores header names in lower case, and the later lookups compare
 * exactly and rely on that. No state is kept between calls, so the result depends on the arguments
 * and the compiled-in assets alone.
 */
#include "frontdoors/web/WebRequest.h"

#include <algorithm>

#include "frontdoors/web/Digest.h"
#include "frontdoors/web/WebAssets.h"

namespace frontdoors::web {

namespace {

// Fixed by RFC 6455 section 1.3.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The page's files come only from the board: no script, style, font or
// connection from another host.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "frame-ancestors 'none'";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Folds ASCII letters only, independent of locale; bytes from 128 up pass unchanged.
std::string LowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

// The result is a view into the caller's storage and lives no longer than that. An all-blank text
// becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the comma-separated list holds token (any case).
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    // For "keep-alive, Upgrade" the comma is at 10: "keep-alive" fails, 11 characters are removed,
    // and " Upgrade" is trimmed and matches. Without a comma, substr takes the whole rest as the
    // last element.
    size_t comma = list.find(',');
    if (EqualsIgnoringCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The characters HTTP allows in a token. Space, tab and colon are not among them, which is how
// ParseRequest refuses a folded line or a space before the colon.
bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBase64Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '/';
}

// 16 bytes in base64: 22 characters and "==".
bool IsSocketKey(std::string_view key) {
  // The length is tested first because substr(22) throws on a shorter string.
  return key.size() == 24 && key.substr(22) == "==" &&
         std::all_of(key.begin(), key.begin() + 22, IsBase64Char);
}

// A status not listed here goes out as "Error", so a new refusal code needs its own case.
const char* StatusText(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
}

// This response has no body and no length: the bytes after its blank line already belong to the
// WebSocket. The relay starts only on status 101.
Answer Upgrade(std::string_view key) {
  Answer answer;
  answer.status = 101;
  answer.bytes = StatusLine(101) +
                 "Upgrade: websocket\r\n"
                 "Connection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " +
                 AcceptKey(key) + "\r\n\r\n";
  return answer;
}

Answer Page(const Asset& asset) {
  Answer answer;
  answer.status = 200;
  answer.bytes = StatusLine(200);
  answer.bytes += "Content-Type: ";
  answer.bytes += asset.contentType;
  // The length counts the body alone and must match what is appended last.
  answer.bytes += "\r\nContent-Length: " + std::to_string(asset.body.size()) + "\r\n";
  answer.bytes += "Content-Security-Policy: ";
  answer.bytes += kPagePolicy;
  answer.bytes +=
      "\r\nX-Content-Type-Options: nosniff\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n";
  answer.bytes += asset.body;
  return answer;
}

Answer Handshake(const Request& request) {
  if (!HasToken(request.Header("upgrade"), "websocket") ||
      !HasToken(request.Header("connection"), "upgrade")) {
    return Refusal(400, "GET /ws without a WebSocket upgrade");
  }
  if (request.Header("sec-websocket-version") != "13") {
    // Refusal returns a complete response with its body, so a header appended at the end would
    // land in the body. It goes right after the status line instead, and Content-Length stays
    // correct. A missing version header reads as empty and is refused here too.
    Answer answer = Refusal(
        426, "WebSocket version \"" + std::string(request.Header("sec-websocket-version")) + "\"");
    // The version the door speaks, before the blank line.
    answer.bytes.insert(answer.bytes.find("\r\n") + 2, "Sec-WebSocket-Version: 13\r\n");
    return answer;
  }
  // Header returns only the first value, so the count is what catches a repeated key.
  if (request.Count("sec-websocket-key") != 1 ||
      !IsSocketKey(request.Header("sec-websocket-key"))) {
    return Refusal(400, "bad Sec-WebSocket-Key");
  }
  // A page of another site may not open a caller's session here; browsers
  // always send Origin with a WebSocket.
  const std::string_view origin = request.Header("origin");
  const std::string_view host = request.Header("host");
  const bool sameHost =
      request.Count("origin") == 1 && (EqualsIgnoringCase(origin, "http://" + std::string(host)) ||
                                       EqualsIgnoringCase(origin, "https://" + std::string(host)));
  if (!sameHost) {
    return Refusal(
        403, "Origin \"" + std::string(origin) + "\" is not host \"" + std::string(host) + "\"");
  }
  return Upgrade(request.Header("sec-websocket-key"));
}

}  // namespace

HeadStatus FindRequestHead(std::string_view bytes, size_t* headSize) {
  // The terminator must lie wholly within the limit: a head of exactly 8192 bytes still completes,
  // while 8192 bytes without an end are too large, even if the next byte would finish it.
  const std::string_view within = bytes.substr(0, kMaxRequestHead);
  size_t end = within.find("\r\n\r\n");
  if (end != std::string_view::npos) {
    *headSize = end + 4;
    return HeadStatus::kComplete;
  }
  // A head of bare LFs ends too, for ParseRequest to refuse at once.
  end = within.find("\n\n");
  if (end != std::string_view::npos) {
    *headSize = end + 2;
    return HeadStatus::kComplete;
  }
  return bytes.size() >= kMaxRequestHead ? HeadStatus::kTooLarge : HeadStatus::kIncomplete;
}

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

size_t Request::Count(std::string_view name) const {
  return size_t(std::count_if(headers.begin(), headers.end(),
                              [&](const auto& header) { return header.first == name; }));
}

bool ParseRequest(std::string_view head, Request* request, std::string* why) {
  *request = Request();
  for (char c : head) {
    // The cast keeps bytes from 128 up out of the control range where char is signed. CR and LF
    // pass here and are judged line by line below.
    if ((uint8_t(c) < 32 && c != '\r' && c != '\n' && c != '\t') || c == 127) {
      *why = "control byte in the request head";
      return false;
    }
  }
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(0, end);
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      *why = "a line not ended by CR LF";
      return false;
    }
    // The views point into the storage behind head, which stays in place while head itself
    // shrinks.
    lines.push_back(line);
    // The last line may lack its CR LF, and then end + 2 would run past the end; min stops there.
    head.remove_prefix(std::min(head.size(), end + 2));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) {
    *why = "empty request";
    return false;
  }
  std::string_view first = lines[0];
  size_t space1 = first.find(' ');
  // For "GET /ws HTTP/1.1" the spaces are at 3 and 7, so the target is the 3 characters from 4.
  // With no first space, space2 becomes npos too and one test covers both cases.
  size_t space2 = space1 == std::string_view::npos ? space1 : first.find(' ', space1 + 1);
  if (space2 == std::string_view::npos || first.find(' ', space2 + 1) != std::string_view::npos) {
    *why = "bad request line";
    return false;
  }
  request->method = first.substr(0, space1);
  request->target = first.substr(space1 + 1, space2 - space1 - 1);
  request->version = first.substr(space2 + 1);
  if (request->method.empty() ||
      !std::all_of(request->method.begin(), request->method.end(), IsTokenChar)) {
    *why = "bad method";
    return false;
  }
  if (request->target.empty() || request->target[0] != '/') {
    *why = "bad request target";
    return false;
  }
  if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") {
    *why = "bad HTTP version";
    return false;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      *why = "bad header line";
      return false;
    }
    // Only the first colon splits, so a value such as "board:8080" stays whole. Lower-casing here
    // is what lets Header and Count find the name.
    request->headers.emplace_back(LowerCase(name), Trim(line.substr(colon + 1)));
  }
  // A second Host would leave it unclear which one the Origin check in Handshake compares with.
  if (request->Count("host") > 1) {
    *why = "more than one Host";
    return false;
  }
  if (request->version == "HTTP/1.1" && request->Count("host") == 0) {
    *why = "no Host";
    return false;
  }
  // The door reads no body: a request that announces one is refused.
  if (request->Count("transfer-encoding") != 0 ||
      (request->Count("content-length") != 0 && request->Header("content-length") != "0")) {
    *why = "a request with a body";
    return false;
  }
  return true;
}

Answer AnswerRequest(const Request& request) {
  if (request.method != "GET") return Refusal(405, "method " + request.method);
  // Without a '?' find gives npos and the whole target is the path; "/ws?x=1" becomes "/ws". No
  // percent-decoding takes place, so paths match literally.
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  if (path == kSocketPath) return Handshake(request);
  if (const Asset* asset = FindAsset(path)) return Page(*asset);
  return Refusal(404, "no page " + std::string(path));
}

Answer Refusal(int status, std::string why) {
  Answer answer;
  answer.status = status;
  // The browser sees only the status, as in "404 Not Found" and a newline, 14 bytes; the reason
  // stays in why for the log.
  const std::string body = std::to_string(status) + " " + StatusText(status) + "\n";
  answer.bytes = StatusLine(status);
  if (status == 405) answer.bytes += "Allow: GET\r\n";
  answer.bytes +=
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  answer.why = std::move(why);
  return answer;
}

std::string AcceptKey(std::string_view key) {
  // The hash covers the key's base64 text as sent, not the 16 bytes it encodes.
  return Base64(Sha1(std::string(key) + std::string(kAcceptGuid)));
}

}  // namespace frontdoors::web
