// Doors: the door list, the launch or hand-over, the countdown and the wait
// while the door serves the caller.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "dialogue/UserThread.h"
#include "kit/Files.h"
#include "kit/LocalSocket.h"
#include "kit/Thread.h"
#include "model/FileNames.h"
#include "protocol/Application.h"
#include "protocol/Connection.h"
#include "protocol/Doors.h"

namespace {

constexpr const char* kNotLaunched =
    "\n  This door did not launch correctly.  Please tell your sysop to ensure that all doors on "
    "this board are set to run multiple instances.\n";
constexpr int64_t kSecond = 1000 * 1000;
constexpr int kCountdownSteps = 5;

// Posted when the visit ends, however it ends (the caller hanging up
// included): the door may no longer address the caller.
class VisitEnd {
 public:
  VisitEnd(kit::Messenger doors, std::string user)
      : fDoors(std::move(doors)), fUser(std::move(user)) {}
  ~VisitEnd() {
    kit::Message end(doors::kEndVisit);
    end.AddString(doors::kFieldUserName, fUser);
    fDoors.PostNotice(std::move(end));
  }
  VisitEnd(const VisitEnd&) = delete;
  VisitEnd& operator=(const VisitEnd&) = delete;

 private:
  kit::Messenger fDoors;
  std::string fUser;
};

}  // namespace

void CUserThread::StdioDoor(const std::string& name) {
  // The program talks to the caller's socket itself; the connection looper
  // reads nothing from it until the prompt asks for a line again.
  kit::Message endpoint = PostToConnectionThread(kit::Message(net::kGetEndpoint));
  kit::Message run(doors::kRunStdioDoor);
  run.AddString(doors::kFieldDoorName, name);
  run.AddString(doors::kFieldUserName, fUser.GetUsername());
  if (auto fd = endpoint.TakeOwned<kit::SharedFd>(net::kFieldDescriptor))
    run.AddOwned(doors::kFieldDescriptor, std::move(fd));
  run.AddString(doors::kFieldPending, endpoint.FindString(net::kFieldPending));
  run.AddInt32(doors::kFieldScreenWidth, fUser.GetScreenWidth());
  run.AddInt32(doors::kFieldPageLength, fUser.GetPageLength());
  run.AddInt32(doors::kFieldNode, ConnectionNumber());
  SendString("\nDoor launch.\n");
  if (!PostToDoors(std::move(run)).FindBool(doors::kFieldLaunched)) SendString(kNotLaunched);
}

kit::Message CUserThread::PostToDoors(kit::Message request) {
  kit::SendStatus status;
  kit::Message reply = fContext.doors.SendMessage(std::move(request), &status);
  if (status == kit::SendStatus::kStopped) throw Unwind();
  return reply;
}

void CUserThread::Door(const std::string& nameArgument) {
  const std::string doorsDirectory = kit::JoinPath(fContext.dataDirectory, model::kDoorsFolder);
  bool readable = false;
  const std::vector<std::string> entries = kit::ListDirectory(doorsDirectory, &readable);
  if (!readable) return;

  std::string name = nameArgument;
  if (name.empty()) {
    SendString("\n\nDoors available:\n\n");
    std::string listing = "  ";
    for (const std::string& entry : entries) listing += entry + "\n  ";
    SendString(listing == "  " ? "  There are no doors currently available.\n" : listing);
    SendString("\nEnter Door Name: ");
    name = GetString(IO_NORMAL);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
  }
  if (name.empty()) return;
  // A typed name picks a door, never a path: no "/", "." or "..", and no
  // link out of the doors directory.
  const std::string directory = kit::ResolveInside(doorsDirectory, name);
  if (directory.empty() || !kit::IsDirectory(directory)) {
    SendString("\nThere is no door named " + name + ".\n");
    return;
  }

  kit::Message launch(doors::kLaunchDoor);
  launch.AddString(doors::kFieldDoorName, name);
  const kit::Message launched = PostToDoors(std::move(launch));
  if (!launched.FindBool(doors::kFieldLaunched)) {
    SendString(kNotLaunched);
    return;
  }
  if (launched.FindBool(doors::kFieldStdio)) return StdioDoor(name);
  SendString("\nPlease wait for the door to be opened...");
  for (int k = kCountdownSteps; k >= 1; --k) {
    if (!kit::ThisThread::Snooze(fContext.doorCountdownUsecs / kCountdownSteps)) throw Unwind();
    SendString(std::to_string(k) + ", ");
  }

  const std::string user = fUser.GetUsername();
  VisitEnd visitEnd(fContext.doors, user);
  kit::Message handOver(doors::kHandOver);
  handOver.AddString(doors::kFieldDoorName, name);
  handOver.AddString(doors::kFieldUserName, user);
  // "Door launch." goes out through the door service, queued to the
  // connection as the door answers: the door may write to the caller as
  // soon as it has, and the text must come first.
  handOver.AddMessenger(doors::kFieldConnection, fConnection);
  handOver.AddOwned(doors::kFieldLaunchText,
                    std::make_unique<kit::Message>(TextRequest("\nDoor launch.\n", IO_NORMAL)));
  // The door service answers within its limit, answered by the door or not.
  kit::Message reply = PostToDoors(std::move(handOver));
  if (!reply.FindBool(doors::kFieldAnswered)) {
    SendString(kNotLaunched);
    return;
  }
  const std::string thread = reply.FindString(doors::kFieldThreadName);
  for (;;) {
    if (!kit::ThisThread::Snooze(kSecond)) throw Unwind();
    kit::Message alive(doors::kThreadAlive);
    alive.AddString(doors::kFieldUserName, user);
    alive.AddString(doors::kFieldThreadName, thread);
    if (!PostToDoors(std::move(alive)).FindBool(doors::kFieldAlive)) return;
  }
}

int32_t CUserThread::ConnectionNumber() const {
  // "NewConnection" + the number, as the listener named this thread.
  const std::string_view prefix = app::kNewConnectionPrefix;
  if (fThreadName.compare(0, prefix.size(), prefix) != 0) return 0;
  return int32_t(std::strtol(fThreadName.c_str() + prefix.size(), nullptr, 10));
}
