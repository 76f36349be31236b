// The web door's HTTP side: a request head read within strict bounds, and
// the one answer the door gives it: a page file, the WebSocket handshake's
// 101 or a refusal, after which the door closes. Pure code without I/O,
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontdoors::web {

// The request line and headers together, blank line included, may not be
// longer than this.
inline constexpr size_t kMaxRequestHead = 8 * 1024;
// The path of the WebSocket that carries the terminal.
inline constexpr std::string_view kSocketPath = "/ws";

enum class HeadStatus { kIncomplete, kComplete, kTooLarge };
// Looks for the blank line that ends the head at the start of bytes (CR LF
// CR LF, or LF LF, which ParseRequest then refuses); on kComplete *headSize
// is the head's length with it. kTooLarge once
// kMaxRequestHead bytes hold no end.
HeadStatus FindRequestHead(std::string_view bytes, size_t* headSize);

struct Request {
  std::string method;
  std::string target;
  std::string version;
  // In the order sent; names in lower case, values without the spaces
  // around them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header named (lower case), or "".
  std::string_view Header(std::string_view name) const;
  size_t Count(std::string_view name) const;
};

// Parses a head as FindRequestHead found it. False, with the reason in
// *why, for anything but "METHOD SP target SP HTTP/1.x" followed by
// "name: value" lines, each ending in CR LF: bare LF, folded lines, control
// bytes, a name with spaces or without a colon.
bool ParseRequest(std::string_view head, Request* request, std::string* why);

struct Answer {
  int status = 0;     // 101, 200, or the refusal's 4xx
  std::string bytes;  // the whole response, head and body
  std::string why;    // a refusal's reason, for the log; "" otherwise
};

// The door's answer to a well-formed request: GET only (405 otherwise), of
// a page file (200) or of kSocketPath (404 for anything else; a query is
// ignored). A GET of kSocketPath must be a WebSocket handshake of version
// 13 with a 16-byte key (400, or 426 for another version) from a page of
// this same host: its Origin must name the Host it was sent to (403).
Answer AnswerRequest(const Request& request);
// A refusal: status line, a one-line text body, Connection: close.
Answer Refusal(int status, std::string why);
// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

}  // namespace frontdoors::web
