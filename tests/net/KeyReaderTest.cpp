// The key reader: line ends, dropped bytes, telnet commands and the
// sequences of cursor and function keys, seen through 'gcha' over a real
// socket.
#include <unistd.h>

#include <string>

#include "kit/LocalSocket.h"
#include "net/TelnetFilter.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

constexpr char kSentinel = 'Z';

char GetKey(Caller& caller) {
  return char(Ask(caller.connection, kit::Message(kGetChar)).FindInt32(kFieldChar));
}

// The keys the reader makes of bytes: sends them and a sentinel key, then
// reads keys up to the sentinel.
std::string KeysOf(Caller& caller, std::string_view bytes) {
  caller.client->Send(std::string(bytes) + kSentinel);
  std::string keys;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    char key = GetKey(caller);
    if (key == kSentinel || key == 0) return keys;
    keys += key;
  }
  return keys + "<no sentinel>";
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

using KeyReaderTest = NetFixture;

TEST_F(KeyReaderTest, LineEndsAndDroppedBytes) {
  std::string low, high;
  for (int b = 0; b <= 6; ++b) low += char(b);
  for (int b = 128; b <= 254; ++b) high += char(b);
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"CR LF", "a\r\nb", "a\nb"},
      {"CR NUL", std::string("a\r\0b", 4), "a\nb"},
      {"bare CR then a key", "a\rb", "a\nb"},
      {"LF alone", "a\nb", "a\nb"},
      {"two bare CRs", "\r\r", "\n\n"},
      {"CR LF LF", "\r\n\n", "\n\n"},
      {"CR, telnet command, LF", "\r" + Bytes({255, 241}) + "\n", "\n"},
      {"CR, dropped byte, LF", "\r\x01\n", "\n\n"},
      {"bytes 0 to 6", "a" + low + "b", "ab"},
      {"DEL is a backspace",
       "a\x7f"
       "b",
       "a\bb"},
      {"bytes 128 to 254 and an escaped 255", "a" + high + Bytes({255, 255}) + "b", "ab"},
      {"printable and controls kept", "\x07\x08\t~ ", "\x07\x08\t~ "},
  };
  for (const auto& c : cases) {
    Caller caller = Connect();
    EXPECT_EQ(KeysOf(caller, c.bytes), c.keys) << c.name;
    EXPECT_EQ(caller.Flush(), "") << c.name << ": a raw client gets no telnet bytes";
  }
}

// Every telnet sequence, split at every byte boundary across two reads,
// yields no key and exactly the answer shown.
TEST_F(KeyReaderTest, TelnetSequencesSplitAnywhere) {
  using F = CTelnetFilter;
  static const struct {
    const char* name;
    std::string sequence;
    std::string answer;
  } cases[] = {
      {"NOP", Bytes({255, 241}), ""},
      {"go ahead", Bytes({255, 249}), ""},
      {"DO ECHO", Bytes({255, F::kDo, F::kEcho}), Bytes({255, F::kWill, F::kEcho})},
      {"DO SGA", Bytes({255, F::kDo, F::kSuppressGoAhead}),
       Bytes({255, F::kWill, F::kSuppressGoAhead})},
      {"DO terminal type", Bytes({255, F::kDo, 24}), Bytes({255, F::kWont, 24})},
      {"DO option 'A'", Bytes({255, F::kDo, 'A'}), Bytes({255, F::kWont, 'A'})},
      {"WILL NAWS", Bytes({255, F::kWill, F::kNaws}), Bytes({255, F::kDo, F::kNaws})},
      {"WILL option 'x'", Bytes({255, F::kWill, 'x'}), Bytes({255, F::kDont, 'x'})},
      {"WONT ECHO", Bytes({255, F::kWont, F::kEcho}), ""},
      {"DONT ECHO, never agreed", Bytes({255, F::kDont, F::kEcho}), ""},
      {"subnegotiation", Bytes({255, F::kSb, 24, 0, 'v', 't', '1', '0', '0', 255, F::kSe}), ""},
      {"subnegotiation with an escaped IAC",
       Bytes({255, F::kSb, 31, 0, 255, 255, 0, 'P', 255, F::kSe}), ""},
  };
  for (const auto& c : cases) {
    for (size_t split = 1; split < c.sequence.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split after byte " + std::to_string(split));
      Caller caller = Connect();
      caller.client->Send("a" + c.sequence.substr(0, split));
      EXPECT_EQ(GetKey(caller), 'a');
      caller.client->Send(c.sequence.substr(split) + "b");
      EXPECT_EQ(GetKey(caller), 'b');
      EXPECT_EQ(caller.Flush(), c.answer);
    }
  }
}

// The sequences terminals send for their cursor, editing and function keys,
// split at every byte boundary across two reads, yield no key; a control
// byte inside one ends it and is read as typed.
TEST_F(KeyReaderTest, KeySequencesAreDroppedWholeSplitAnywhere) {
  static const struct {
    const char* name;
    std::string bytes;
    std::string keys;  // between the 'a' and the 'b' around them
  } cases[] = {
      {"up", "\x1b[A", ""},
      {"down", "\x1b[B", ""},
      {"right", "\x1b[C", ""},
      {"left", "\x1b[D", ""},
      {"up, application mode", "\x1bOA", ""},
      {"left, application mode", "\x1bOD", ""},
      {"home", "\x1b[H", ""},
      {"end", "\x1b[F", ""},
      {"home, VT220", "\x1b[1~", ""},
      {"end, VT220", "\x1b[4~", ""},
      {"delete", "\x1b[3~", ""},
      {"F1", "\x1bOP", ""},
      {"F1, VT220", "\x1b[11~", ""},
      {"F1, Linux console", "\x1b[[A", ""},
      {"control-right", "\x1b[1;5C", ""},
      {"shift-F1, application mode", "\x1bO2P", ""},
      {"private parameters", "\x1b[?25h", ""},
      {"two in a row", "\x1b[A\x1b[B", ""},
      {"a line end cuts a sequence short", "\x1b[1\r", "\n"},
      {"a backspace cuts a sequence short", "\x1b[\x7f", "\b"},
      {"an ESC cuts a sequence short and begins one", "\x1b[1\x1b[D", ""},
      {"an ESC before a sequence", "\x1b\x1b[C", "\x1b"},
      {"ESC and a letter: two keys", "\x1bx", "\x1bx"},
      {"telnet command inside", "\x1b[" + Bytes({255, 241}) + "1;5C", ""},
  };
  for (const auto& c : cases) {
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split after byte " + std::to_string(split));
      Caller caller = Connect();
      caller.client->Send("a" + c.bytes.substr(0, split));
      EXPECT_EQ(GetKey(caller), 'a');
      // The rest is sent before the next key is asked for: the reader has
      // it at hand, however long it waits after an ESC.
      caller.client->Send(c.bytes.substr(split) + "b");
      std::string keys;
      for (char key = GetKey(caller); key != 'b' && key != 0; key = GetKey(caller)) keys += key;
      EXPECT_EQ(keys, c.keys);
    }
  }
}

// An ESC with nothing after it is a key once the wait for a sequence is
// over, and the reader reads on as before.
TEST_F(KeyReaderTest, LoneEscapeIsAKey) {
  Caller caller = Connect();
  caller.client->Send("\x1b");
  EXPECT_EQ(GetKey(caller), '\x1b');
  EXPECT_EQ(KeysOf(caller, "[Ax"), "[Ax");
}

// A door asking for keys on a quiet connection gets 0 in the middle of a
// sequence; the rest of it, sent later, is still no key.
TEST_F(KeyReaderTest, ASequenceGoesOnAfterAQuietSpell) {
  NetworkOptions options = DefaultOptions();
  options.receiveTimeoutUsecs = 200'000;
  StartListener(options);
  Caller caller = Connect();
  caller.client->Send("\x1b[1;");
  EXPECT_EQ(GetKey(caller), 0);
  caller.client->Send("5Cx");
  EXPECT_EQ(GetKey(caller), 'x');
}

TEST_F(KeyReaderTest, TelnetOptionsAreAnsweredOnce) {
  using F = CTelnetFilter;
  Caller caller = Connect();
  std::string twice = Bytes(
      {255, F::kDo,   F::kEcho, 255, F::kDo,   F::kEcho, 255, F::kWill, 'x', 255, F::kWill, 'x',
       255, F::kWill, F::kNaws, 255, F::kWill, F::kNaws, 255, F::kDo,   24,  255, F::kDo,   24});
  EXPECT_EQ(KeysOf(caller, twice), "");
  EXPECT_EQ(caller.Flush(), Bytes({255, F::kWill, F::kEcho, 255, F::kDont, 'x', 255, F::kDo,
                                   F::kNaws, 255, F::kWont, 24}));
  // Withdrawing an agreed option is acknowledged once.
  EXPECT_EQ(KeysOf(caller, Bytes({255, F::kDont, F::kEcho, 255, F::kDont, F::kEcho})), "");
  EXPECT_EQ(caller.Flush(), Bytes({255, F::kWont, F::kEcho}));
}

TEST_F(KeyReaderTest, TelnetOfferAtConnect) {
  using F = CTelnetFilter;
  NetworkOptions options = DefaultOptions();
  options.telnet = true;
  StartListener(options);
  Caller caller = Connect();
  EXPECT_EQ(caller.Flush(), Bytes({255, F::kWill, F::kEcho, 255, F::kWill, F::kSuppressGoAhead, 255,
                                   F::kDo, F::kNaws}));
  // The client's agreement needs no answer; other options are still refused.
  std::string agree = Bytes({255, F::kDo, F::kEcho, 255, F::kDo, F::kSuppressGoAhead, 255, F::kWill,
                             F::kNaws, 255, F::kWill, 24});
  EXPECT_EQ(KeysOf(caller, agree + "x"), "x");
  EXPECT_EQ(caller.Flush(), Bytes({255, F::kDont, 24}));
}

TEST_F(KeyReaderTest, QuietConnectionGivesCharZeroAndStays) {
  NetworkOptions options = DefaultOptions();
  options.receiveTimeoutUsecs = 200'000;
  StartListener(options);
  Caller caller = Connect();
  EXPECT_EQ(GetKey(caller), 0);
  EXPECT_TRUE(caller.connection.IsValid());
  caller.client->Send("q");
  EXPECT_EQ(GetKey(caller), 'q');
}

TEST_F(KeyReaderTest, EndpointHandOver) {
  Caller caller = Connect();
  caller.client->Send("abc");
  EXPECT_EQ(GetKey(caller), 'a');
  kit::Message reply = Ask(caller.connection, kit::Message(kGetEndpoint));
  EXPECT_EQ(reply.what, kit::kNone);
  EXPECT_EQ(reply.FindString(kFieldPending), "bc");
  const kit::SharedFd* handed = reply.FindOwned<kit::SharedFd>(kFieldDescriptor);
  ASSERT_NE(handed, nullptr);
  int fd = handed->Get();
  ASSERT_GE(fd, 0);
  // The descriptor is the caller's socket: its peer is the client.
  kit::NetEndpoint borrowed(dup(fd));
  EXPECT_EQ(borrowed.PeerAddress(), reply.FindString(kFieldPeerAddress));
  EXPECT_EQ(borrowed.LocalPort(), fPort);
  EXPECT_EQ(reply.FindString(kFieldPeerAddress),
            "127.0.0.1:" + std::to_string(caller.client->Endpoint().LocalPort()));
  // While the door holds the socket the looper reads nothing from it.
  caller.client->Send("z");
  EXPECT_EQ(GetKey(caller), 0);
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'z');
}

TEST_F(KeyReaderTest, AKeyReadPastALoneEscapeIsHandedOverToo) {
  Caller caller = Connect();
  caller.client->Send("\x1bxyz");
  EXPECT_EQ(GetKey(caller), '\x1b');
  EXPECT_EQ(Ask(caller.connection, kit::Message(kGetEndpoint)).FindString(kFieldPending), "xyz");
}

TEST_F(KeyReaderTest, HangUpDuringGetCharEndsTheConnection) {
  Caller caller = Connect();
  caller.client.reset();
  kit::Message reply = Ask(caller.connection, kit::Message(kGetChar));
  EXPECT_EQ(reply.what, kit::kQuitRequested);
  // The connection has ended: nothing answers any more.
  EXPECT_EQ(Ask(caller.connection, kit::Message(kGetChar)).what, 0u);
}

}  // namespace
}  // namespace net::test
