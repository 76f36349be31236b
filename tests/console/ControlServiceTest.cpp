/*
 * Checks who may use the board's control socket and how the service behaves on it. A table drives
 * the user check directly; the second test starts the service in a temporary folder, inspects the
 * permissions, and sends framed messages over real connections to a recording console. The service
 * lives in an inner block, so that its cleanup can be checked after it is destroyed.
 */
#include "console/ControlService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/LocalSocket.h"
#include "protocol/Control.h"
#include "support/RecordingPeer.h"
#include "support/TempDir.h"

namespace {

TEST(ControlServiceTest, OnlyTheBoardsOwnUserAndRootMayAsk) {
  // Root is accepted on another user's board, but user 1000 is refused on root's. The value
  // uid_t(-1) is the largest uid and matches neither.
  const struct {
    uid_t peer, board;
    bool allowed;
  } cases[] = {
      {1000, 1000, true}, {0, 1000, true},  {1001, 1000, false},
      {0, 0, true},       {1000, 0, false}, {uid_t(-1), 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.peer) + " on a board of " + std::to_string(c.board));
    EXPECT_EQ(console::PeerAllowed(c.peer, c.board), c.allowed);
  }
}

TEST(ControlServiceTest, APrivateSocketThatAnswersOnlyItsRequests) {
  kit::TempDir dir;
  auto console = kit::StartLooper<kit::test::RecordingPeer>("console");
  {
    console::CControlService service(console->GetMessenger());
    kit::Status status;
    ASSERT_TRUE(service.Start(dir / "run", &status)) << status.ToString();
    struct stat folder, socket;
    ASSERT_EQ(stat((dir / "run").c_str(), &folder), 0);
    // The mask drops the file type bits, leaving 0700: the owner alone may enter.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::string path = dir / "run/" + control::kSocketName;
    ASSERT_EQ(stat(path.c_str(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    const struct {
      uint32_t what;
      bool answered;
    } cases[] = {{control::kRequest, true}, {kit::Code("othr"), false}};
    // Each case opens its own connection, since the unanswered one is expected to be closed by the
    // service.
    for (const auto& c : cases) {
      const int fd = kit::ConnectLocal(path);
      ASSERT_GE(fd, 0);
      kit::Message request(c.what);
      request.AddString(control::kFieldCommand, control::kWho);
      ASSERT_TRUE(kit::SendFrame(fd, request));
      kit::Message reply;
      int passed = -1;
      EXPECT_EQ(kit::ReceiveFrame(fd, &reply, &passed),
                c.answered ? kit::FrameStatus::kMessage : kit::FrameStatus::kClosed);
      close(fd);
    }
    // The stand-in answers with an empty 'NONE': the request reached it once.
    EXPECT_EQ(console->Codes(), std::vector<uint32_t>{control::kRequest});
  }
  // A nonzero result means the socket file went away with the service.
  EXPECT_NE(access((dir / "run/" + control::kSocketName).c_str(), F_OK), 0);
  console->Quit();
}

}  // namespace
