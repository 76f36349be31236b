/*
 * Checks how Message stores and hands out typed fields: a lookup under an absent name or another
 * type reads as missing, copies carry their own records, and a taken record leaves its message.
 * The tests work on messages alone, with no looper involved, so a reply has nowhere to go.
 */
#include "kit/Message.h"

#include <gtest/gtest.h>

#include "kit/Messenger.h"

namespace kit {
namespace {

struct Record {
  std::string name;
  int value = 0;
};

TEST(MessageTest, CodeIsFourCharactersFirstMostSignificant) {
  // The characters fill the value from the top byte down: g is 0x67, u 0x75, s 0x73 and e 0x65.
  EXPECT_EQ(Code("guse"), 0x67757365u);
  EXPECT_EQ(CodeName(Code("lok_")), "lok_");
  EXPECT_EQ(kQuitRequested, Code("_QRQ"));
}

TEST(MessageTest, MissingFieldsReadAsZeroValues) {
  Message m(Code("test"));
  EXPECT_EQ(m.FindString("x"), "");
  EXPECT_EQ(m.FindInt16("x"), 0);
  EXPECT_EQ(m.FindInt32("x"), 0);
  EXPECT_EQ(m.FindInt64("x"), 0);
  EXPECT_FALSE(m.FindBool("x"));
  EXPECT_EQ(m.FindLent<Record>("x"), nullptr);
  EXPECT_FALSE(m.FindMessenger("x").IsValid());
  EXPECT_EQ(m.FindOwned<Record>("x"), nullptr);
  // The form with an out pointer reports absence by its result, so a default set beforehand
  // survives.
  int32_t kept = 42;
  EXPECT_FALSE(m.FindInt32("x", &kept));
  EXPECT_EQ(kept, 42);
  EXPECT_FALSE(m.HasString("x") || m.HasInt32("x") || m.HasInt64("x"));
}

TEST(MessageTest, FieldsAreTypedAndOneValuePerName) {
  Message m;
  m.AddString("S", "text");
  m.AddInt16("Mode", 114);
  m.AddInt32("N", -7);
  m.AddInt64("T", int64_t(1) << 40);
  m.AddBool("B", true);
  EXPECT_EQ(m.FindString("S"), "text");
  EXPECT_EQ(m.FindInt16("Mode"), 114);
  EXPECT_EQ(m.FindInt32("N"), -7);
  EXPECT_EQ(m.FindInt64("T"), int64_t(1) << 40);
  EXPECT_TRUE(m.FindBool("B"));
  // A field of another type reads as missing: an int16 is no int32.
  EXPECT_EQ(m.FindInt32("Mode"), 0);
  EXPECT_FALSE(m.HasInt32("Mode"));
  EXPECT_TRUE(m.HasInt16("Mode"));
  // Names are case-sensitive ("UserName" and "Username" differ).
  m.AddString("UserName", "a");
  m.AddString("Username", "b");
  EXPECT_EQ(m.FindString("UserName"), "a");
  // Setting again replaces.
  m.AddInt32("N", 5);
  EXPECT_EQ(m.FindInt32("N"), 5);
  // S, Mode, N, T, B, UserName and Username make seven; the second AddInt32 for N added none.
  EXPECT_EQ(m.CountFields(), 7u);
}

TEST(MessageTest, OwnedRecordsAreCopiedWithTheMessageAndTakenOnce) {
  Message m;
  m.AddOwned("Rec", std::make_unique<Record>(Record{"Bob", 3}));
  Message copy = m;
  ASSERT_NE(copy.FindOwned<Record>("Rec"), nullptr);
  // Different addresses show that the copy holds its own record, so taking one below does not
  // empty the other.
  EXPECT_NE(copy.FindOwned<Record>("Rec"), m.FindOwned<Record>("Rec"));
  EXPECT_EQ(m.FindOwned<int>("Rec"), nullptr);  // wrong type reads as missing
  std::unique_ptr<Record> taken = m.TakeOwned<Record>("Rec");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "Bob");
  EXPECT_EQ(m.TakeOwned<Record>("Rec"), nullptr);
  EXPECT_EQ(copy.TakeOwned<Record>("Rec")->value, 3);
}

TEST(MessageTest, ALentRecordIsTheMessagesOwnCopy) {
  Message request;
  {
    // Held by pointer so that the record is destroyed at the end of the block; the message has to
    // copy it at AddLent, before the name changes.
    auto sender = std::make_unique<Record>(Record{"Bob", 3});
    request.AddLent("Rec", *sender);
    sender->name = "changed";
  }  // the sender's record is gone, as after a stopped sender unwinds
  Message queued = request;
  const Record* lent = queued.FindLent<Record>("Rec");
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent->name, "Bob");
  EXPECT_EQ(queued.FindLent<int>("Rec"), nullptr);  // typed: no cast to another type
}

TEST(MessageTest, ReplyOnUnsentMessageDoesNothing) {
  Message m(Code("sstr"));
  EXPECT_FALSE(m.SendReply(kNone));
  EXPECT_FALSE(m.IsSourceWaiting());
}

}  // namespace
}  // namespace kit
