// A text another thread writes (a chat message) while the caller's line
// input waits: at once, with the prompt again, while nothing is typed on the
// current line; after the line while he types.
#include <chrono>
#include <string>
#include <thread>

#include "net/ConnectionThread.h"
#include "protocol/Connection.h"
#include "support/NetTestSupport.h"

namespace net::test {
namespace {

using EmptyLineTest = NetFixture;

TEST_F(EmptyLineTest, ATextComesAtOnceUnlessTheCallerIsTyping) {
  const std::string text = Wire({"\r\n", "*** hi ***\r\n"});
  const std::string prompt = Wire({"Name: "});
  const struct {
    const char* name;
    int32_t mode;
    // Keys typed before the text is posted, and their echo, awaited so the
    // line input has read them.
    std::string before, beforeEcho;
    // What comes at once after the text is posted, before another key.
    std::string atOnce;
    // The keys typed then, the line read and what comes from then on.
    std::string after, line, afterwards;
  } cases[] = {
      {"nothing typed", IO_NORMAL, "\b", Wire({"\b"}), text + prompt, "Bob\r", "Bob",
       Wire({"B", "o", "b", "\r\n"})},
      {"yes/no", IO_YESNO, "\b", Wire({"\b"}), text + prompt, "y", "y", Wire({"y", "es\r\n"})},
      {"room prompt", IO_COMMAND, "\b", Wire({"\b"}), text + prompt, "\r", "", Wire({"\r\n"})},
      {"typed, then erased", IO_NORMAL, "B\b", Wire({"B", "\b"}), text + prompt, "o\r", "o",
       Wire({"o", "\r\n"})},
      {"typing", IO_NORMAL, "Bo", Wire({"B", "o"}), "", "b\r", "Bob", Wire({"b", "\r\n"}) + text},
      // An editor line just ended is empty; its prompt is none.
      {"a text's next line", IO_TEXT, "a\r", Wire({"a", "\r\n"}), text, "\r", "a\n",
       Wire({"\r\n"})},
      {"a text's line being typed", IO_TEXT, "a\rb", Wire({"a", "\r\n", "b"}), "", "\r\r", "a\nb\n",
       Wire({"\r\n", "\r\n"}) + text},
  };
  Caller caller = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ask(caller.connection, SendStringRequest("\nName: "));
    ASSERT_TRUE(caller.client->ReadUntilEndsWith(prompt));
    caller.client->Take();
    AsyncRequest line(caller.connection, GetStringRequest(c.mode));
    caller.client->Send(c.before);
    ASSERT_TRUE(caller.client->ReadUntilEndsWith(c.beforeEcho));
    // Posted without waiting, as a chat message is.
    caller.connection.PostMessage(SendStringRequest("\n*** hi ***\n"));
    ASSERT_TRUE(caller.client->ReadUntilEndsWith(c.beforeEcho + c.atOnce));
    caller.client->Send(c.after);
    kit::Message reply;
    ASSERT_TRUE(line.Wait(&reply));
    EXPECT_EQ(reply.FindString(kFieldString), c.line);
    const std::string received = c.beforeEcho + c.atOnce + c.afterwards;
    EXPECT_TRUE(caller.client->ReadUntilEndsWith(received));
    EXPECT_EQ(caller.client->Take(), received);
  }
}

// A text that comes while the key reader waits for the rest of an escape
// sequence does not cut the sequence: the arrow key after it is dropped
// whole, as it would be without the text.
TEST_F(EmptyLineTest, ATextDoesNotSplitAnEscapeSequence) {
  const std::string text = Wire({"\r\n", "*** hi ***\r\n"});
  const std::string prompt = Wire({"Name: "});
  Caller caller = Connect();
  Ask(caller.connection, SendStringRequest("\nName: "));
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(prompt));
  caller.client->Take();
  AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
  // A backspace's echo shows the line input is reading.
  caller.client->Send("\b");
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(Wire({"\b"})));
  caller.client->Send("\x1b");
  caller.connection.PostMessage(SendStringRequest("\n*** hi ***\n"));
  ASSERT_TRUE(caller.client->ReadUntilEndsWith(Wire({"\b"}) + text + prompt));
  caller.client->Send("[ABob\r");
  kit::Message reply;
  ASSERT_TRUE(line.Wait(&reply));
  EXPECT_EQ(reply.FindString(kFieldString), "Bob");
}

// The caller's time to type runs on while texts come: they are no input.
TEST_F(EmptyLineTest, TextsDoNotKeepAnIdleLineWaiting) {
  NetworkOptions options = DefaultOptions();
  options.receiveTimeoutUsecs = 1'000'000;
  StartListener(options);
  Caller caller = Connect();
  AsyncRequest line(caller.connection, GetStringRequest(IO_NORMAL));
  // Far more often than the time allowed, for many times that time.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (caller.connection.IsValid() && std::chrono::steady_clock::now() < end) {
    caller.connection.PostMessage(SendStringRequest("tick\n"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(caller.connection.IsValid()) << "the line still waits";
  kit::Message reply;
  ASSERT_TRUE(line.Wait(&reply));
  EXPECT_EQ(reply.what, kit::kQuitRequested);
}

}  // namespace
}  // namespace net::test
