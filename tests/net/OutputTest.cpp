// Output: pieces and their NULs, word wrap, and the more prompt.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/ConnectionThread.h"
#include "protocol/Connection.h"
#include "protocol/Telnet.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

TEST(FormatStringTest, WrapWalk) {
  const std::string letters59(59, 'x');
  const struct {
    int32_t width;
    std::string text;
    std::string wrapped;
  } cases[] = {
      {20, "the quick brown fox jumps over the lazy dog",
       "the quick brown fox\njumps over the lazy\ndog"},
      {20, "abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrs\ntuvwxyzABCD"},
      // Lines already ended are broken only where they are too long.
      {20, "short\nline two is rather long indeed\nok",
       "short\nline two is rather\nlong indeed\nok"},
      {20, "nineteen characters\nnext", "nineteen characters\nnext"},
      // The walk stops after as many positions as the text had: with two
      // breaks inserted, the last two characters are not examined and the
      // final line holds 21.
      {20, letters59,
       std::string(19, 'x') + "\n" + std::string(19, 'x') + "\n" + std::string(21, 'x')},
      {80, std::string(79, 'y'), std::string(79, 'y')},
      {80, std::string(80, 'y'), std::string(79, 'y') + "\ny"},
      {80,
       "word word word word word word word word word word word word word word word word "
       "word word word word ",
       "word word word word word word word word word word word word word word word word\n"
       "word word word word "},
      // A space exactly at the full column becomes the break.
      {5, "abcd efgh", "abcd\nefgh"},
      {80, "", ""},
      // Widths below 2 do not arise from callers; the text is left alone.
      {1, "ab cd", "ab cd"},
      {0, "ab cd", "ab cd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CConnectionThread::FormatString(c.text, c.width), c.wrapped)
        << "width " << c.width << ": \"" << c.text << "\"";
  }
}

using OutputTest = NetFixture;

TEST_F(OutputTest, OneSendPerPieceWithItsNul) {
  const struct {
    std::string text;
    int32_t width;
    std::string wire;
  } cases[] = {
      {"one piece", 80, Wire({"one piece"})},
      {"a\nb\nc\n", 80, Wire({"a\r\n", "b\r\n", "c\r\n"})},
      {"a\nb", 80, Wire({"a\r\n", "b"})},
      {"\n\n", 80, Wire({"\r\n", "\r\n"})},
      {"", 80, ""},
      {"the quick brown fox jumps", 20, Wire({"the quick brown fox\r\n", "jumps"})},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    kit::Message reply = Ask(caller.connection, SendStringRequest(c.text, IO_NORMAL, -1, c.width));
    EXPECT_EQ(reply.what, kit::kNone);
    EXPECT_TRUE(reply.FindBool(kFieldContinue));
    EXPECT_EQ(caller.Flush(), c.wire) << c.text;
  }
  // Without "ScreenWidth" the text is wrapped at 80.
  kit::Message bare(kSendString);
  bare.AddString(kFieldString, std::string(85, 'w'));
  EXPECT_TRUE(Ask(caller.connection, bare).FindBool(kFieldContinue));
  EXPECT_EQ(caller.Flush(), Wire({std::string(79, 'w') + "\r\n", "wwwwww"}));
}

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::string LinesOnWire(int from, int to) {
  std::string wire;
  for (int i = from; i <= to; ++i) wire += Wire({"line " + std::to_string(i) + "\r\n"});
  return wire;
}

const std::string kPrompt = Wire({"< MORE >"});
const std::string kErase = Wire({"\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b"});

TEST_F(OutputTest, PagesAfterLines23And46) {
  Caller caller = Connect();
  AsyncRequest request(caller.connection, SendStringRequest(Lines(1, 50), IO_NORMAL, 24));
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(kPrompt));
  EXPECT_EQ(caller.client->Take(), LinesOnWire(1, 23) + kPrompt);
  caller.client->Send(" ");
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(kPrompt));
  EXPECT_EQ(caller.client->Take(), kErase + LinesOnWire(24, 46) + kPrompt);
  caller.client->Send("x");
  kit::Message reply;
  ASSERT_TRUE(request.Wait(&reply));
  EXPECT_EQ(reply.what, kit::kNone);
  EXPECT_TRUE(reply.FindBool(kFieldContinue));
  EXPECT_EQ(caller.Flush(), kErase + LinesOnWire(47, 50));
  EXPECT_EQ(fStorage->PromptRequests(), 2) << "the prompt is fetched for every page";
}

TEST_F(OutputTest, StopAtThePrompt) {
  for (const char* key : {"s", "S"}) {
    Caller caller = Connect();
    AsyncRequest request(caller.connection, SendStringRequest(Lines(1, 50), IO_NORMAL, 24));
    ASSERT_TRUE(caller.client->ReadUntilEndsWith(kPrompt));
    caller.client->Send(key);
    kit::Message reply;
    ASSERT_TRUE(request.Wait(&reply));
    EXPECT_EQ(reply.what, kit::kNone);
    EXPECT_FALSE(reply.FindBool(kFieldContinue));
    EXPECT_EQ(caller.Flush(),
              LinesOnWire(1, 23) + kPrompt + kErase + Wire({"\r\n", "<display aborted>\r\n"}));
  }
}

TEST_F(OutputTest, OnlyNormalLinesCount) {
  Caller caller = Connect();
  // Echoes and other modes are never counted.
  caller.TypeLine("x\r\r", IO_TEXT);
  Ask(caller.connection, SendStringRequest(Lines(1, 30), IO_TEXT, 24));
  EXPECT_EQ(caller.Flush().find(kPrompt), std::string::npos);
  // Unpaged text still counts toward the next page: 20 + 3 lines.
  Ask(caller.connection, SendStringRequest(Lines(1, 20), IO_NORMAL, -1));
  caller.client->Send("k");
  Ask(caller.connection, SendStringRequest(Lines(21, 25), IO_NORMAL, 24));
  EXPECT_EQ(caller.Flush(), LinesOnWire(1, 23) + kPrompt + kErase + LinesOnWire(24, 25));
  // A line input starts the count again.
  caller.TypeLine("\r", IO_NORMAL);
  caller.Flush();
  Ask(caller.connection, SendStringRequest(Lines(1, 21), IO_NORMAL, 24));
  EXPECT_EQ(caller.Flush(), LinesOnWire(1, 21));
  // Without "PageLength" nothing is paged.
  kit::Message bare(kSendString);
  bare.AddString(kFieldString, Lines(1, 60));
  EXPECT_TRUE(Ask(caller.connection, bare).FindBool(kFieldContinue));
  EXPECT_EQ(caller.Flush(), LinesOnWire(1, 60));
}

TEST_F(OutputTest, PageLengthOnePromptsAfterEveryPiece) {
  Caller caller = Connect();
  caller.client->Send("12");
  kit::Message reply = Ask(caller.connection, SendStringRequest("a\nb", IO_NORMAL, 1));
  EXPECT_TRUE(reply.FindBool(kFieldContinue));
  EXPECT_EQ(caller.Flush(), Wire({"a\r\n"}) + kPrompt + kErase + Wire({"b"}) + kPrompt + kErase);
}

kit::Message WithTexts(kit::Message request, std::vector<std::string> texts) {
  request.AddOwned(kFieldTexts, std::make_unique<std::vector<std::string>>(std::move(texts)));
  return request;
}

// Texts carried by one 'sstr' or 'gstr' go out as the same texts sent one
// request each would: their own lines, NULs and more prompts, counted on
// one page; each text the caller stops leaves the next one written.
TEST_F(OutputTest, TextsOfOneRequestAreWrittenAsIfSentApart) {
  const struct {
    std::vector<std::string> texts;
    std::string last;
    int32_t pageLength;
    std::string keys;
    std::string wire;
    bool paused;
    bool whole;
  } cases[] = {
      {{"\n\n", "Welcome\n"}, "", 24, "", Wire({"\r\n", "\r\n", "Welcome\r\n"}), false, true},
      {{"a", "b\n"}, "c", -1, "", Wire({"a", "b\r\n", "c"}), false, true},
      {{"a\nb\n", "c\n"},
       "d",
       3,
       "x",
       Wire({"a\r\n", "b\r\n"}) + kPrompt + kErase + Wire({"c\r\n", "d"}),
       true,
       true},
      {{"a\nb\nc\n", "d\n"},
       "",
       3,
       "sx",
       Wire({"a\r\n", "b\r\n"}) + kPrompt + kErase + Wire({"\r\n", "<display aborted>\r\n"}) +
           Wire({"d\r\n"}) + kPrompt + kErase,
       true,
       false},
  };
  for (const auto& c : cases) {
    Caller caller = Connect();
    if (!c.keys.empty()) caller.client->Send(c.keys);
    kit::Message reply = Ask(
        caller.connection, WithTexts(SendStringRequest(c.last, IO_NORMAL, c.pageLength), c.texts));
    EXPECT_EQ(reply.what, kit::kNone);
    EXPECT_EQ(reply.FindBool(kFieldPaused), c.paused) << c.wire;
    EXPECT_EQ(reply.FindBool(kFieldContinue), c.whole) << c.wire;
    EXPECT_EQ(caller.Flush(), c.wire);
  }
  // A line request writes its texts first, then reads the line.
  Caller caller = Connect();
  caller.client->Send("go\r");
  kit::Message reply =
      Ask(caller.connection, WithTexts(GetStringRequest(IO_NORMAL), {"\n\n1 message\n", "> "}));
  EXPECT_EQ(reply.FindString(kFieldString), "go");
  EXPECT_EQ(caller.Flush(), Wire({"\r\n", "\r\n", "1 message\r\n", "> ", "g", "o", "\r\n"}));
}

TEST_F(OutputTest, LongPromptIsErasedWithoutLineBreaks) {
  std::string prompt = "-- press a key to go on, or s to stop the listing --";
  fStorage->SetPrompt(prompt);
  Caller caller = Connect();
  caller.client->Send("g");
  Ask(caller.connection, SendStringRequest("a\n", IO_NORMAL, 2));
  size_t n = prompt.size();
  EXPECT_EQ(
      caller.Flush(),
      Wire({"a\r\n", prompt, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b')}));
}

// A window size the client reported replaces the stored width and page
// length a request gives (80 and 24 here), each dimension on its own, and
// no less than 20 columns and 1 line; unpaged text stays unpaged.
TEST_F(OutputTest, ReportedWindowSizeReplacesTheStoredOne) {
  static const struct {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> reports;  // width, height; in order
    int32_t pageLength;
    size_t lineLength;  // of the first line of a long word
    int linesPerPage;   // before the more prompt; 0: no prompt at all
  } cases[] = {
      {"no report", {}, 24, 79, 23},
      {"40x20", {{40, 20}}, 24, 39, 19},
      {"40x20, then 100x30", {{40, 20}, {100, 30}}, 24, 99, 29},
      {"width not known", {{0, 10}}, 24, 79, 9},
      {"height not known", {{100, 0}}, 24, 99, 23},
      {"below the least", {{10, 0}}, 24, 19, 23},
      {"unpaged text", {{40, 5}}, -1, 39, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Caller caller = Connect();
    std::string reports;
    for (auto [width, height] : c.reports) reports += telnet::SizeReport(width, height);
    // The looper reads the reports with the key that follows them.
    caller.client->Send(reports + "k");
    ASSERT_EQ(Ask(caller.connection, kit::Message(kGetChar)).FindInt32(kFieldChar), 'k');
    if (c.linesPerPage > 0) {
      AsyncRequest request(caller.connection,
                           SendStringRequest(Lines(1, 40), IO_NORMAL, c.pageLength));
      ASSERT_TRUE(caller.client->ReadUntilEndsWith(kPrompt));
      EXPECT_EQ(caller.client->Take(), LinesOnWire(1, c.linesPerPage) + kPrompt);
      caller.client->Send("s");
      kit::Message reply;
      ASSERT_TRUE(request.Wait(&reply));
      caller.Flush();
    } else {
      Ask(caller.connection, SendStringRequest(Lines(1, 40), IO_NORMAL, c.pageLength));
      EXPECT_EQ(caller.Flush(), LinesOnWire(1, 40));
    }
    Ask(caller.connection, SendStringRequest(std::string(200, 'x'), IO_NORMAL, -1));
    const std::string firstLine = Wire({std::string(c.lineLength, 'x') + "\r\n"});
    EXPECT_EQ(caller.Flush().substr(0, firstLine.size()), firstLine);
  }
}

}  // namespace
}  // namespace net::test
