// The web door's pure parts: SHA-1 and base64 against published vectors,
// the frame codec (every header form, every bound, fragmentation, every
// split of the input), the page's size message, and the request head parser
// with the door's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontdoors/web/Digest.h"
#include "frontdoors/web/SizeMessage.h"
#include "frontdoors/web/WebAssets.h"
#include "frontdoors/web/WebFrame.h"
#include "frontdoors/web/WebRequest.h"

namespace frontdoors {
namespace {

using namespace std::string_literals;

// Two lower-case digits per byte, high half first: 0xda gives kHex[13] and kHex[10], "da". The
// loop variable must be unsigned, because a plain char over 0x7f may be negative and would index
// before the table.
std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kHex[c >> 4], kHex[c & 15]};
  return out;
}

// SHA-1 appends one marker byte and an eight-byte length, then fills up to blocks of 64. 55 bytes
// come to 64 and fit one block; 56 come to 65 and need a second. 120 come to 129, just into a
// third block.
TEST(DigestTest, Sha1MatchesPublishedVectorsAcrossBlockBoundaries) {
  static const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // The lengths where the padding does or does not take a second block.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1(c.input)), c.digest) << c.input.size();
  // Takes in NUL and the bytes from 0x80 up, which the letters above don't reach: a digest that
  // stopped at a NUL or sign-extended a char would differ only here.
  std::string everyByte;
  for (int i = 0; i < 256; ++i) everyByte += char(i);
  EXPECT_EQ(Hex(Sha1(everyByte)), "4916d6bdb7f78e6803698cab32d1586ea457dfc8");
}

// The inputs grow a byte at a time, so both remainders come up twice: one byte left over gives two
// digits and "==", two give three digits and "=".
TEST(DigestTest, Base64MatchesRfc4648) {
  static const struct {
    const char* input;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.input), c.encoded);
  // The 24 bits split into 63, 63, 56 and 0, which are "/", "/", "4" and "A". The s suffix keeps
  // the trailing NUL in the input; without it only two bytes would be encoded.
  EXPECT_EQ(Base64("\xff\xfe\x00"s), "//4A");
}

// Joins the two functions tested above: the key with the protocol's fixed suffix is hashed, and
// the 20-byte digest becomes 28 characters of base64. The handshake case further down expects the
// same value in its answer.
TEST(DigestTest, AcceptKeyOfRfc6455) {
  EXPECT_EQ(web::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// --- Frames -----------------------------------------------------------------

const std::string kMask = "\x37\xfa\x21\x3d";

// A frame as a client sends it. The key is fixed so that the bytes can be foretold, and it has no
// zero byte, so a payload byte left unmasked would show.
std::string Masked(uint8_t opcode, const std::string& payload, bool fin = true) {
  return ws::EncodeFrame(opcode, payload, fin, kMask);
}

// Returns only the events of this call, while the reader keeps its state for the next. The result
// of Feed is dropped here, so tests that check whether the reader has ended call Feed themselves.
std::vector<ws::FrameEvent> FeedAll(ws::FrameReader& reader, const std::string& bytes) {
  std::vector<ws::FrameEvent> events;
  reader.Feed(bytes, &events);
  return events;
}

// "kind:payload" per event, codes after a '#'.
std::string Describe(const std::vector<ws::FrameEvent>& events) {
  // Indexed by the numeric value of the event's kind, so the order must follow the enumerators of
  // FrameEvent::Kind. A kind added there needs its name at the same place here.
  static const char* kKinds[] = {"data", "text", "ping", "pong", "close", "failed"};
  std::string out;
  for (const auto& e : events) {
    out += std::string(kKinds[int(e.kind)]) + ":" + e.payload;
    // A code of 0 means the event carries none and is left out: a close with 1000 and "bye" reads
    // "close:bye#1000;", one without a code just "close:;".
    if (e.code) out += "#" + std::to_string(e.code);
    out += ";";
  }
  return out;
}

// The lengths stand on both sides of each change of form: up to 125 the length sits in the second
// byte, from 126 to 65535 in two more bytes after 0x7e, and from 65536 in eight more after 0x7f,
// high byte first.
TEST(WebFrameTest, HeaderFormsByteForByte) {
  static const struct {
    size_t length;
    std::string header;  // of an unmasked final binary frame
  } cases[] = {
      {0, "\x82\x00"s},
      {125, "\x82\x7d"s},
      {126, "\x82\x7e\x00\x7e"s},
      {65535, "\x82\x7e\xff\xff"s},
      {65536, "\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},
  };
  for (const auto& c : cases) {
    const std::string frame = ws::EncodeFrame(ws::kBinary, std::string(c.length, 'x'));
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
    // Together with the prefix check this fixes where the payload starts: a header with extra
    // bytes would still match the prefix but make the frame too long.
    EXPECT_EQ(frame.size(), c.header.size() + c.length);
    ws::FrameHeader header;
    ASSERT_TRUE(ws::ParseFrameHeader(frame, &header));
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.size, c.header.size());
    // Every shorter prefix of the header is not yet a header.
    for (size_t n = 0; n < c.header.size(); ++n)
      EXPECT_FALSE(ws::ParseFrameHeader(frame.substr(0, n), &header)) << c.length << " " << n;
  }
  // A client's frame: the mask bit, the key, the payload XORed with it.
  EXPECT_EQ(Masked(ws::kText, "Hi"), "\x81\x82"s + kMask + "\x7f\x93");
  // A continuation has opcode 0, and without the final bit the whole first byte is 0.
  EXPECT_EQ(ws::EncodeFrame(ws::kContinuation, "", false), "\x00\x00"s);
  // 1002 is 0x03ea, sent high byte first. The expected literal is in two parts because b, a and d
  // are hex digits and would otherwise be read as part of the \xea escape.
  EXPECT_EQ(ws::ClosePayload(1002, "bad"),
            "\x03\xea"
            "bad"s);
}

TEST(WebFrameTest, EventsAreTheSameHoweverTheBytesAreSplit) {
  // A fragmented message with a ping inside it, a text frame, a text
  // message in three frames (one empty) around a ping, an empty text
  // message, a pong and a close, of lengths that take each header form.
  const std::string big(70000 / 2, 'b');
  // Binary and text are reported differently: each binary fragment becomes a data event as soon as
  // its frame is whole, while text is held until its final frame and comes as one event. So ping
  // q, sent inside the text message, is reported before that text.
  const std::string stream =
      Masked(ws::kBinary, "ab", false) + Masked(ws::kPing, "p") +
      Masked(ws::kContinuation, std::string(300, 'c'), false) + Masked(ws::kContinuation, "d") +
      Masked(ws::kText, "t\xc3\xa9") + Masked(ws::kText, "{\"co", false) + Masked(ws::kPing, "q") +
      Masked(ws::kContinuation, "", false) + Masked(ws::kContinuation, std::string(200, 'l')) +
      Masked(ws::kText, "") + Masked(ws::kBinary, big) + Masked(ws::kPong, "") +
      Masked(ws::kClose, ws::ClosePayload(1000, "bye"));
  const std::string expected = "data:ab;ping:p;data:" + std::string(300, 'c') +
                               ";data:d;text:t\xc3\xa9;ping:q;text:{\"co" + std::string(200, 'l') +
                               ";text:;data:" + big + ";pong:;close:bye#1000;";
  // The stream in one piece comes first, so that a failure here points at the decoding itself and
  // one in the loop below at the handling of splits.
  ws::FrameReader whole;
  EXPECT_EQ(Describe(FeedAll(whole, stream)), expected);
  // Pieces of one byte break every header, mask key and payload at each possible place; 1000 makes
  // one piece hold several frames and the start of another.
  for (size_t piece : {1, 2, 3, 7, 1000}) {
    ws::FrameReader reader;
    std::vector<ws::FrameEvent> events;
    for (size_t at = 0; at < stream.size(); at += piece) {
      // Feed appends to events, so the list grows over all the pieces. The last piece may be
      // shorter, as substr stops at the end of the stream.
      reader.Feed(std::string_view(stream).substr(at, piece), &events);
      // The reader may hold at most one unfinished frame, its longest header (2 + 8 + 4 bytes) and
      // the piece just fed. For pieces of 1000 that is 65536 + 14 + 1000 = 66550 bytes, however
      // long the stream.
      EXPECT_LE(reader.Pending(), ws::kMaxFramePayload + 14 + piece);
    }
    EXPECT_EQ(Describe(events), expected) << "pieces of " << piece;
  }
}

// The faults are of the frame alone (mask, reserved bit, opcode), of the order of frames, of
// control frames (fragmented, or over 125 bytes), of close payloads, and of size. Only size gives
// 1009. In the last case both frames are within the limit, and only their sum of 65537 bytes is
// over it.
TEST(WebFrameTest, EachProtocolFaultEndsTheReaderWithItsCode) {
  std::string unmasked = ws::EncodeFrame(ws::kBinary, "x");
  std::string reserved = Masked(ws::kBinary, "x");
  // Sets one of the three reserved bits: 0x82 becomes 0xc2, with the final bit and opcode
  // unchanged.
  reserved[0] = char(reserved[0] | 0x40);
  std::string unknown = Masked(ws::kBinary, "x");
  // The final bit with opcode 3, which the protocol leaves undefined.
  unknown[0] = char(0x83);
  static const struct {
    const char* name;
    std::string bytes;
    uint16_t code;
  } cases[] = {
      {"unmasked", unmasked, 1002},
      {"reserved bit", reserved, 1002},
      {"unknown opcode", unknown, 1002},
      {"fragmented ping", Masked(ws::kPing, "p", false), 1002},
      {"ping of 126 bytes", Masked(ws::kPing, std::string(126, 'p')), 1002},
      {"continuation first", Masked(ws::kContinuation, "x"), 1002},
      {"message inside a message", Masked(ws::kBinary, "a", false) + Masked(ws::kText, "b"), 1002},
      {"close of one byte", Masked(ws::kClose, "\x03"), 1002},
      {"close code 1005", Masked(ws::kClose, ws::ClosePayload(1005)), 1002},
      {"close code 999", Masked(ws::kClose, ws::ClosePayload(999)), 1002},
      {"close code 5000", Masked(ws::kClose, ws::ClosePayload(5000)), 1002},
      {"frame over 64 KiB", Masked(ws::kBinary, std::string(ws::kMaxFramePayload + 1, 'x')), 1009},
      {"text message over 64 KiB",
       Masked(ws::kText, std::string(ws::kMaxFramePayload, 't'), false) +
           Masked(ws::kContinuation, "t"),
       1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws::FrameReader reader;
    std::vector<ws::FrameEvent> events;
    // The valid frame behind the fault must yield nothing, though it arrives in the same call;
    // otherwise the last event would be its data and not the failure.
    EXPECT_FALSE(reader.Feed(c.bytes + Masked(ws::kBinary, "after"), &events));
    ASSERT_FALSE(events.empty());
    // The last event, not the only one: in "message inside a message" the binary fragment "a" is
    // delivered before the fault is found.
    EXPECT_EQ(events.back().kind, ws::FrameEvent::Kind::kFailed);
    EXPECT_EQ(events.back().code, c.code);
    EXPECT_EQ(reader.Pending(), 0u);
    events.clear();
    // A failed reader stays failed. Later bytes bring neither data nor a second failure, so a
    // caller sees the fault once.
    EXPECT_FALSE(reader.Feed(Masked(ws::kBinary, "more"), &events));
    EXPECT_TRUE(events.empty());
  }
}

TEST(WebFrameTest, OversizedFrameIsRefusedFromItsHeaderAlone) {
  ws::FrameReader reader;
  const std::string frame = Masked(ws::kBinary, std::string(ws::kMaxFramePayload + 1, 'x'));
  // Header (2 + 8 + 4 bytes) and nothing of the payload yet.
  EXPECT_EQ(Describe(FeedAll(reader, frame.substr(0, 14))), "failed:frame of 65537 bytes#1009;");
  // The largest allowed frame passes.
  ws::FrameReader fits;
  // Exactly 65536 bytes pass, so the limit itself is allowed and the first refused length is
  // 65537.
  auto events = FeedAll(fits, Masked(ws::kBinary, std::string(ws::kMaxFramePayload, 'y')));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.size(), ws::kMaxFramePayload);
}

TEST(WebFrameTest, CloseWithoutCodeAndNothingAfterIt) {
  ws::FrameReader reader;
  // A close ends the reader as a fault does, but without a failed event: the frame behind it is
  // dropped in the same call, and the next Feed returns false.
  EXPECT_EQ(Describe(FeedAll(reader, Masked(ws::kClose, "") + Masked(ws::kBinary, "late"))),
            "close:;");
  std::vector<ws::FrameEvent> events;
  EXPECT_FALSE(reader.Feed(Masked(ws::kBinary, "later"), &events));
  EXPECT_TRUE(events.empty());
}

// The parser takes less than JSON allows. Either order and white space are fine, but 8e1, though
// it equals 80, is refused, and so is a key written with an escape. Each size must be a plain
// whole number from 0 to 65535, and each key must come once with no other beside it.
TEST(SizeMessageTest, OnlyTheTwoWholeSizesAreASize) {
  static const struct {
    std::string text;
    bool size;
    uint16_t cols, rows;
  } cases[] = {
      {R"({"cols":80,"rows":24})", true, 80, 24},
      {R"({"rows":24,"cols":132})", true, 132, 24},
      {" {\n\t\"cols\" : 0 , \"rows\":\r65535 } ", true, 0, 65535},
      {R"({"cols":40,"rows":20} )", true, 40, 20},
      {R"({"cols":65536,"rows":24})", false, 0, 0},
      {R"({"cols":-1,"rows":24})", false, 0, 0},
      {R"({"cols":80.5,"rows":24})", false, 0, 0},
      {R"({"cols":8e1,"rows":24})", false, 0, 0},
      {R"({"cols":080,"rows":24})", false, 0, 0},
      {R"({"cols":"80","rows":24})", false, 0, 0},
      {R"({"cols":80})", false, 0, 0},
      {R"({"cols":80,"cols":24})", false, 0, 0},
      {R"({"cols":80,"rows":24,"x":1})", false, 0, 0},
      {R"({"cols":80,"width":24})", false, 0, 0},
      {R"({"co\u006cs":80,"rows":24})", false, 0, 0},
      {R"({"cols":80,"rows":24}x)", false, 0, 0},
      {R"({"cols":80,"rows":24)", false, 0, 0},
      {R"({"cols":80 "rows":24})", false, 0, 0},
      {R"([80,24])", false, 0, 0},
      {"", false, 0, 0},
      {"hello", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Marker values that no case expects as a size: they must survive a refusal, even when the
    // first number was good and only the second part was wrong, as in "cols" 80 followed by
    // "width".
    uint16_t cols = 7, rows = 9;
    EXPECT_EQ(web::ParseSizeMessage(c.text, &cols, &rows), c.size);
    EXPECT_EQ(cols, c.size ? c.cols : 7);
    EXPECT_EQ(rows, c.size ? c.rows : 9);
  }
}

// --- Requests -----------------------------------------------------------------

std::string Handshake(const std::string& extra = "", const std::string& host = "board:8080") {
  // The blank line that ends the head is added after extra, so extra must consist of whole header
  // lines, each with its own line end. No Origin is sent unless extra brings one, and the door
  // refuses such a handshake. Connection holds a list, so the upgrade must be found among its
  // items.
  return "GET /ws HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n";
}

TEST(WebRequestTest, HeadEndsAtTheFirstBlankLineWithinTheBound) {
  size_t size = 0;
  EXPECT_EQ(web::FindRequestHead("GET / HTTP/1.1\r\nHost: a\r\n", &size),
            web::HeadStatus::kIncomplete);
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  // The two bytes behind the head are the start of a frame that came in the same read. They must
  // not count in size, which tells the caller where the head ends and the rest begins.
  EXPECT_EQ(web::FindRequestHead(head + "\x81\x80", &size), web::HeadStatus::kComplete);
  EXPECT_EQ(size, head.size());
  // A head of exactly the bound is taken; one byte more is not.
  std::string padded = "GET / HTTP/1.1\r\nX: ";
  // The 4 leaves room for the two line ends that close the head, so the whole comes to exactly
  // kMaxRequestHead.
  padded += std::string(web::kMaxRequestHead - padded.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(padded.size(), web::kMaxRequestHead);
  EXPECT_EQ(web::FindRequestHead(padded, &size), web::HeadStatus::kComplete);
  std::string over = "GET / HTTP/1.1\r\nX: " + std::string(web::kMaxRequestHead, 'p');
  // Without a blank line, a head one byte below the bound can still be waited for; the full text,
  // 19 bytes over the bound, can't.
  EXPECT_EQ(web::FindRequestHead(over.substr(0, web::kMaxRequestHead - 1), &size),
            web::HeadStatus::kIncomplete);
  EXPECT_EQ(web::FindRequestHead(over, &size), web::HeadStatus::kTooLarge);
}

TEST(WebRequestTest, ParsesNamesInLowerCaseAndValuesTrimmed) {
  web::Request request;
  std::string why;
  // The name ends at the first colon, so the value "b:1" keeps its own. Spaces and tabs around a
  // value go, and the query stays part of the target.
  ASSERT_TRUE(
      web::ParseRequest("GET /x?y=1 HTTP/1.1\r\nHOST:  b:1 \r\nX-A:\tv\r\n\r\n", &request, &why))
      << why;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/x?y=1");
  EXPECT_EQ(request.Header("host"), "b:1");
  EXPECT_EQ(request.Header("x-a"), "v");
  EXPECT_EQ(request.Header("missing"), "");
}

TEST(WebRequestTest, MalformedHeadsAreRefused) {
  // Most heads have one defect in an otherwise good request, so each rule is tried by itself. Host
  // is demanded of HTTP/1.1 only: the next test has an HTTP/1.0 request without it that is
  // answered.
  static const struct {
    const char* name;
    std::string head;
  } cases[] = {
      {"bare LF", "GET / HTTP/1.1\nHost: a\r\n\r\n"},
      {"folded line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n"},
      {"no colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n"},
      {"space in name", "GET / HTTP/1.1\r\nHo st: a\r\n\r\n"},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n"},
      {"control byte", "GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n"},
      {"NUL", "GET / HTTP/1.1\r\nHost: a\0\r\n\r\n"s},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"no version", "GET /\r\nHost: a\r\n\r\n"},
      {"HTTP/2", "GET / HTTP/2\r\nHost: a\r\n\r\n"},
      {"not a path", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n"},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"a body", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n"},
      {"chunked", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"garbage", "\x16\x03\x01\x02\x00\r\n\r\n"},
      {"empty", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    web::Request request;
    std::string why;
    EXPECT_FALSE(web::ParseRequest(c.head, &request, &why)) << c.name;
    // A refusal must give its reason, whichever rule it broke.
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(WebRequestTest, AnswersPagesHandshakesAndRefusals) {
  // The origin must name the same host and port as Host, in either case of letters and with http
  // or https. A second Origin is refused even when the first one matches. The short key has 8
  // base64 characters, too few for the 16 bytes the protocol asks for.
  static const struct {
    const char* name;
    std::string head;
    int status;
    std::string contains;
  } cases[] = {
      {"page", "GET / HTTP/1.1\r\nHost: b\r\n\r\n", 200, "Content-Type: text/html; charset=utf-8"},
      {"page with a query", "GET /?x HTTP/1.0\r\n\r\n", 200,
       "Content-Security-Policy: default-src 'self'"},
      {"xterm", "GET /xterm.mjs HTTP/1.1\r\nHost: b\r\n\r\n", 200, "text/javascript"},
      {"license", "GET /xterm-LICENSE HTTP/1.1\r\nHost: b\r\n\r\n", 200, "xterm.js authors"},
      {"fit add-on", "GET /addon-fit.mjs HTTP/1.1\r\nHost: b\r\n\r\n", 200, "FitAddon"},
      {"its license", "GET /addon-fit-LICENSE HTTP/1.1\r\nHost: b\r\n\r\n", 200,
       "xterm.js authors"},
      {"unknown page", "GET /etc/passwd HTTP/1.1\r\nHost: b\r\n\r\n", 404, "404 Not Found"},
      {"no climbing", "GET /../web/index.html HTTP/1.1\r\nHost: b\r\n\r\n", 404, ""},
      {"POST", "POST / HTTP/1.1\r\nHost: b\r\n\r\n", 405, "Allow: GET\r\n"},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: b\r\n\r\n", 405, ""},
      {"handshake", Handshake("Origin: http://board:8080\r\n"), 101,
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"origin in another case, https", Handshake("Origin: HTTPS://Board:8080\r\n"), 101, ""},
      {"no origin", Handshake(), 403, ""},
      {"foreign origin", Handshake("Origin: http://evil.example\r\n"), 403, ""},
      {"origin of another port", Handshake("Origin: http://board:8081\r\n"), 403, ""},
      {"two origins", Handshake("Origin: http://board:8080\r\nOrigin: http://evil.example\r\n"),
       403, ""},
      {"no upgrade", "GET /ws HTTP/1.1\r\nHost: b\r\nOrigin: http://b\r\n\r\n", 400, ""},
      {"version 8",
       "GET /ws HTTP/1.1\r\nHost: b\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n"
       "Origin: http://b\r\n\r\n",
       426, "Sec-WebSocket-Version: 13\r\n"},
      {"short key",
       "GET /ws HTTP/1.1\r\nHost: b\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
       "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n"
       "Origin: http://b\r\n\r\n",
       400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Request request;
    std::string why;
    // Every head here is well formed, including those refused: the refusal must come from
    // AnswerRequest, not from the parser.
    ASSERT_TRUE(web::ParseRequest(c.head, &request, &why)) << why;
    web::Answer answer = web::AnswerRequest(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "));
    // Only the first 400 bytes are printed on failure, since an answer may carry a whole script.
    EXPECT_NE(answer.bytes.find(c.contains), std::string::npos) << answer.bytes.substr(0, 400);
    // The reason is set for refusals alone: empty for 101 and 200, filled from 400 up.
    EXPECT_EQ(answer.why.empty(), c.status < 400);
  }
}

TEST(WebRequestTest, PageAnswerCarriesTheWholeFileAndItsLength) {
  const web::Asset* page = web::FindAsset("/");
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->body.find("/terminal.js"), std::string_view::npos);
  web::Request request;
  std::string why;
  ASSERT_TRUE(web::ParseRequest("GET /xterm.mjs HTTP/1.1\r\nHost: b\r\n\r\n", &request, &why));
  const std::string bytes = web::AnswerRequest(request).bytes;
  const web::Asset* xterm = web::FindAsset("/xterm.mjs");
  ASSERT_NE(xterm, nullptr);
  // The blank line is part of the comparison, so the body must start right after the head and run
  // to the last byte, with nothing before or behind it.
  EXPECT_TRUE(bytes.ends_with("\r\n\r\n" + std::string(xterm->body)));
  // The line end belongs to the search: without it a length of 12 would also be found in
  // "Content-Length: 120".
  EXPECT_NE(bytes.find("Content-Length: " + std::to_string(xterm->body.size()) + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace frontdoors
