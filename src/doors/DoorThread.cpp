/*
 * Runs door programs and carries traffic between them and their callers. A launch request starts a
 * program and records its pid; the acceptor thread takes the program's socket connection and the
 * looper matches the two by pid. Callers handed over before that wait in a list, and are sent to
 * the door once it connects. Each connection's reader thread posts frames to the looper, which
 * settles hand-overs or routes requests on. Tables are touched only on the looper's thread; helper
 * threads hold a shared Link and talk back by messages. Stdio doors skip the socket and run as one
 * visit on a thread of their own.
 */
#include "doors/DoorThread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "doors/StdioDoor.h"
#include "kit/Files.h"
#include "kit/LocalSocket.h"
#include "kit/Log.h"
#include "kit/Time.h"
#include "protocol/Application.h"
#include "protocol/Connection.h"
#include "protocol/Doors.h"
#include "protocol/Online.h"

namespace doors {

namespace {

using protocol::Code;

// From the door service's own helper threads to its looper.
constexpr uint32_t kDoorConnected = Code("dcon");  // "Socket" SharedFd, "Pid", "Uid"
constexpr uint32_t kDoorFrame = Code("dfra");      // "Connection", "Frame" Message
constexpr uint32_t kDoorClosed = Code("dclo");     // "Connection", "Reason"
constexpr uint32_t kTick = Code("dtic");
// From a stdio visit's thread: start this program here, where every door
// is forked. "Command" DoorCommand -> "Pid" (0 when it could not start).
constexpr uint32_t kStartProgram = Code("dspr");

// A door may have this many requests waiting for its callers at once; more
// are refused, so a door cannot make the board start threads without end.
constexpr int kMaxOutstanding = 16;
// A send to a door that does not read fails after this long, and the door's
// connection is closed.
constexpr int kSendTimeoutSeconds = 5;

// The serial is copied from the door's request so that the door can tell which of its waiting
// requests was refused.
kit::Message Refusal(int32_t serial) {
  kit::Message refusal(kit::kQuitRequested);
  refusal.AddInt32(doors::kFieldSerial, serial);
  return refusal;
}

}  // namespace

CDoorThread::Link::~Link() = default;

// Takes writeMutex itself, so code that already holds it must call kit::SendFrame directly, as
// Route does. A door that stops reading can hold the calling thread here until the socket's send
// timeout.
bool CDoorThread::Link::Send(const kit::Message& message, int passFd) {
  kit::MutexLock lock(writeMutex);
  return kit::SendFrame(fd.Get(), message, passFd);
}

CDoorThread::CDoorThread(std::string doorsDirectory, std::string socketDirectory,
                         std::string socketName, kit::Messenger online, int64_t waitUsecs)
    : kit::Looper(app::kDoorsThread, app::kQueueCapacity),
      fDoorsDirectory(std::move(doorsDirectory)),
      fSocketDirectory(std::move(socketDirectory)),
      fSocketName(std::move(socketName)),
      fOnline(std::move(online)),
      fWaitUsecs(waitUsecs) {}

CDoorThread::~CDoorThread() {
  if (fListenFd >= 0) close(fListenFd);
}

// Callers on other threads may ask while the looper starts, hence the lock. LaunchDoor and
// RunStdioDoor take an empty path to mean that the service could not be set up.
std::string CDoorThread::SocketPath() const {
  kit::MutexLock lock(fPathMutex);
  return fSocketPath;
}

void CDoorThread::WaitStarted() const {
  // Answered (with nothing) only after LooperStarted has run.
  GetMessenger().SendMessage(kit::Message(0));
}

// The name serves twice, as folder and as file: "chess" under "/doors" must resolve to
// "/doors/chess/chess".
std::string CDoorThread::DoorProgram(const std::string& doorsDirectory, const std::string& name) {
  const std::string directory = kit::ResolveInside(doorsDirectory, name);
  if (directory.empty()) return "";
  // The program, too, must not lead out of the doors directory by a link.
  const std::string program = kit::ResolveInside(directory, name);
  struct stat st;
  // The file type is checked as well as access, because a directory can also pass X_OK.
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(program.c_str(), X_OK) != 0) {
    return "";
  }
  return program;
}

// Each early return leaves fSocketPath empty and the acceptor unstarted. The looper still runs and
// answers requests, but with failure.
void CDoorThread::LooperStarted() {
  KIT_DCHECK_ON_LOOPER();
  // A directory of our own, entered by nobody else: the socket's mode alone
  // is not honoured everywhere.
  mkdir(fSocketDirectory.c_str(), 0700);
  // The result of mkdir is not looked at, since the directory may exist from an earlier run; these
  // checks decide instead. lstat does not follow a link, so a link in the directory's place fails
  // S_ISDIR.
  struct stat st;
  if (lstat(fSocketDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(fSocketDirectory.c_str(), 0700) != 0) {
    kit::Log("doors: cannot use %s as the socket's directory; no door will start",
             fSocketDirectory.c_str());
    return;
  }
  const std::string path = kit::JoinPath(fSocketDirectory, fSocketName);
  kit::Status status;
  fListenFd = kit::ListenLocal(path, &status);
  if (fListenFd < 0) {
    kit::Log("doors: cannot listen (%s); no door will start", status.ToString().c_str());
    return;
  }
  {
    // Published only once the socket is listening, so a path that is not empty is one a door can
    // connect to.
    kit::MutexLock lock(fPathMutex);
    fSocketPath = path;
  }
  // The thread gets copies of the descriptor number and the messenger, and so touches no member of
  // the looper.
  const int listener = fListenFd;
  const kit::Messenger self = GetMessenger();
  // The acceptor's wake descriptor is made before the board takes callers,
  // so the board's descriptors are all open once it listens.
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> started = ready->get_future();
  fAcceptor = kit::SpawnThread(app::kDoorListenThread, [listener, self, ready] {
    kit::ThisThread::Current()->WakeFd();
    ready->set_value();
    while (!kit::ThisThread::StopRequested()) {
      // An accept that brings no connection doubles as the service's clock: it posts the tick that
      // drives hand-over deadlines and reaping. A tick that cannot be posted is skipped while the
      // looper is still valid; once it is not, the thread ends.
      int fd = kit::AcceptLocal(listener, 1000);
      if (fd < 0) {
        if (!self.PostMessage(kTick) && !self.IsValid()) return;
        continue;
      }
      kit::Message connected(kDoorConnected);
      // These values stand if the peer's credentials cannot be read. The uid then travels as
      // 4294967295, which does not equal the board's own, so DoorConnected refuses the connection.
      pid_t pid = 0;
      uid_t uid = uid_t(-1);
      kit::PeerCredentials(fd, &pid, &uid);
      connected.AddOwned("Socket", std::make_unique<kit::SharedFd>(fd));
      connected.AddInt32("Pid", int32_t(pid));
      connected.AddInt64("Uid", int64_t(uid));
      // Waits when the queue is full, where a plain post could lose a door's only connection.
      self.PostWaitingForRoom(std::move(connected));
    }
  });
  // Waits only if the thread exists; without it nobody would fulfil the promise and the looper
  // would hang here.
  if (fAcceptor) started.wait();
  if (!fAcceptor)
    kit::Log("doors: cannot start a thread (%s); no door will start", strerror(errno));
}

// The order matters. The acceptor is stopped first so that it brings no more connections, then
// each socket is shut down to wake a reader blocked in a receive. Callers still waiting for a door
// are answered before the wait for door processes, which can take seconds.
void CDoorThread::LooperEnding() {
  if (fAcceptor) fAcceptor->Stop();
  for (auto& [id, connection] : fConnections) {
    shutdown(connection.link->fd.Get(), SHUT_RDWR);
    if (connection.reader) connection.reader->Stop();
  }
  GiveUpHandOvers([](const HandOver&) { return true; });
  // Here, on the thread that forked them, before it ends and its death
  // kills them without a word.
  const std::vector<pid_t> groups = fProcesses->Groups();
  if (!groups.empty()) kit::Log("doors: ending %zu door processes", groups.size());
  fProcesses->EndAll({SIGTERM});
}

void CDoorThread::MessageReceived(kit::Message& message) {
  KIT_DCHECK_ON_LOOPER();
  using Handler = void (CDoorThread::*)(kit::Message&);
  // A new request code needs a row here; a code without one goes to the base looper.
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {doors::kLaunchDoor, &CDoorThread::LaunchDoor},
      {doors::kRunStdioDoor, &CDoorThread::RunStdioDoor},
      {doors::kHandOver, &CDoorThread::HandOverCaller},
      {doors::kThreadAlive, &CDoorThread::ThreadAlive},
      {doors::kEndVisit, &CDoorThread::EndVisit},
      {kDoorConnected, &CDoorThread::DoorConnected},
      {kDoorFrame, &CDoorThread::DoorFrame},
      {kDoorClosed, &CDoorThread::DoorClosed},
      {kTick, &CDoorThread::Tick},
      {kStartProgram, &CDoorThread::StartProgram},
  };
  for (const auto& h : kHandlers) {
    if (h.code == message.what) return (this->*h.handler)(message);
  }
  kit::Looper::MessageReceived(message);
}

// The pointer leads into fInstances, so it must not be kept across anything that adds or removes
// an instance. With fWaitUsecs at 10000000, an unconnected door launched 9999999 microseconds ago
// still counts, and one launched 10000000 ago does not.
CDoorThread::Instance* CDoorThread::RunningInstance(const std::string& door) {
  const int64_t now = kit::SystemTime();
  for (Instance& instance : fInstances) {
    // Started and not yet connected counts too, for as long as a caller
    // would wait for it: a second caller must not start a second copy.
    if (instance.door == door &&
        (instance.connection >= 0 || now - instance.launched < fWaitUsecs)) {
      return &instance;
    }
  }
  return nullptr;
}

// Replies as soon as the program is started, not when it has connected; that wait belongs to
// HandOverCaller. For a stdio door nothing is started here: the reply only tells the caller to go
// on with RunStdioDoor.
void CDoorThread::LaunchDoor(kit::Message& request) {
  const std::string door = request.FindString(doors::kFieldDoorName);
  kit::Message reply(kit::kNone);
  reply.AddBool(doors::kFieldLaunched, false);
  const std::string directory = kit::ResolveInside(fDoorsDirectory, door);
  if (!directory.empty() && stdio::ReadConfig(directory).type == "stdio") {
    reply.AddBool(doors::kFieldLaunched, true);
    reply.AddBool(doors::kFieldStdio, true);
    return (void)request.SendReply(std::move(reply));
  }
  const std::string program = DoorProgram(fDoorsDirectory, door);
  const std::string socket = SocketPath();
  if (program.empty() || socket.empty()) return (void)request.SendReply(std::move(reply));
  if (RunningInstance(door)) {
    reply.AddBool(doors::kFieldLaunched, true);
    return (void)request.SendReply(std::move(reply));
  }
  // A record still here belongs to a copy that did not connect in time. Dropping it keeps one
  // instance per door, and if the old process connects later, DoorConnected finds no record and
  // refuses it.
  fInstances.erase(std::remove_if(fInstances.begin(), fInstances.end(),
                                  [&](const Instance& i) { return i.door == door; }),
                   fInstances.end());

  const char* home = getenv("HOME");
  DoorCommand command;
  command.program = program;
  command.argv = {door};
  command.envp = {"PATH=/usr/local/bin:/usr/bin:/bin",
                  std::string("HOME=") + (home && *home ? home : "/"), "LANG=C.UTF-8",
                  std::string(doors::kSocketVariable) + "=" + socket};
  // The program runs in its own folder: "/doors/chess/chess" gives "/doors/chess".
  command.directory = program.substr(0, program.rfind('/'));
  const pid_t pid = fProcesses->Start(command);
  if (pid < 0) {
    kit::Log("doors: cannot start %s (%s)", program.c_str(), strerror(errno));
    return (void)request.SendReply(std::move(reply));
  }
  kit::Log("doors: started %s, process %d", door.c_str(), int(pid));
  // The door may connect before this line runs, but the acceptor only queues that connection for
  // this same thread. DoorConnected therefore always finds the record.
  fInstances.push_back({door, pid, -1, kit::SystemTime()});
  reply.AddBool(doors::kFieldLaunched, true);
  request.SendReply(std::move(reply));
}

// Checks the request on the looper, then leaves the whole visit and its reply to a new thread.
void CDoorThread::RunStdioDoor(kit::Message& request) {
  const std::string door = request.FindString(doors::kFieldDoorName);
  stdio::Visit visit;
  visit.doorDirectory = kit::ResolveInside(fDoorsDirectory, door);
  visit.doorName = door;
  const stdio::Config config = stdio::ReadConfig(visit.doorDirectory);
  // Without a configured command the door's name is the program, resolved inside the door's folder
  // like other relative names.
  visit.command = config.command.empty() ? std::vector<std::string>{door} : config.command;
  // The sysop's door.conf may name any program; a relative one is the
  // door's own and must stay inside its directory.
  std::string& program = visit.command[0];
  if (program[0] != '/') program = kit::ResolveInside(visit.doorDirectory, program);
  std::unique_ptr<kit::SharedFd> socket = request.TakeOwned<kit::SharedFd>(doors::kFieldDescriptor);
  kit::Message failed(kit::kNone);
  failed.AddBool(doors::kFieldLaunched, false);
  // An empty SocketPath counts as a failure even though a stdio door uses no socket, because the
  // visit's folder is to be made under the same socket directory.
  if (visit.doorDirectory.empty() || config.type != "stdio" || program.empty() ||
      access(program.c_str(), X_OK) != 0 || !socket || socket->Get() < 0 || SocketPath().empty()) {
    return (void)request.SendReply(std::move(failed));
  }
  visit.user = request.FindString(doors::kFieldUserName);
  visit.node = request.FindInt32(doors::kFieldNode);
  visit.width = request.FindInt32(doors::kFieldScreenWidth);
  visit.pageLength = request.FindInt32(doors::kFieldPageLength);
  visit.pending = request.FindString(doors::kFieldPending);
  visit.socket = socket->Get();
  visit.processes = fProcesses;
  // Called on the visit's thread, but the fork has to happen on the looper's, so the command is
  // sent there and this thread waits. The wait also keeps the lent command alive until it has been
  // used. A "Pid" of 0 becomes -1, the failure value of CDoorProcesses::Start.
  visit.start = [self = GetMessenger()](const DoorCommand& command) -> pid_t {
    kit::Message start(kStartProgram);
    start.AddLent("Command", command);
    const int32_t pid = self.SendMessage(std::move(start)).FindInt32("Pid");
    return pid > 0 ? pid_t(pid) : -1;
  };
  // The running number keeps two visits from the same node apart: the seventh visit, on node 3,
  // gets "visit-7-3".
  visit.visitDirectory = kit::JoinPath(
      fSocketDirectory, "visit-" + std::to_string(fNextVisit++) + "-" + std::to_string(visit.node));
  // The visit takes as long as the caller stays: on a thread of its own,
  // which answers when it is over.
  std::shared_ptr<kit::SharedFd> held(std::move(socket));
  // visit.socket is a bare number, so the lambda also holds the owner of the descriptor, which
  // keeps it open until the thread is done.
  kit::ThreadHandle thread =
      kit::SpawnThread(app::kStdioDoorThread, [visit, held, request]() mutable {
        // Both the released callback and the end of Run try to answer. The first one sends the
        // reply and the second does nothing, so the request gets one answer.
        bool answered = false;
        auto answer = [&](bool ran) {
          if (answered) return;
          answered = true;
          kit::Message reply(kit::kNone);
          reply.AddBool(doors::kFieldLaunched, ran);
          request.SendReply(std::move(reply));
        };
        // The caller goes back to the prompt as soon as the terminal is
        // closed, not after whatever the program left behind has ended.
        visit.released = [&] { answer(true); };
        answer(stdio::Run(visit, [&request] { return request.IsSourceWaiting(); }));
      });
  // The lambda did not run, so the reply has to come from here or the caller would wait on.
  if (!thread) request.SendReply(std::move(failed));
}

// On success no reply is sent here. The request is stored in fHandOvers and answered later: by the
// door's reply in DoorFrame, or with false by Tick, Reap, EndVisit, CloseConnection or
// LooperEnding.
void CDoorThread::HandOverCaller(kit::Message& request) {
  const std::string door = request.FindString(doors::kFieldDoorName);
  const std::string user = request.FindString(doors::kFieldUserName);
  Instance* instance = RunningInstance(door);
  if (!instance || user.empty()) {
    kit::Message reply(kit::kNone);
    reply.AddBool(doors::kFieldAnswered, false);
    return (void)request.SendReply(std::move(reply));
  }
  HandOver handOver{door, user, fNextSerial++, -1, kit::SystemTime() + fWaitUsecs, request};
  // If the door has not connected yet, the hand-over keeps connection -1 and DoorConnected sends
  // it on. The lookup with at() holds because CloseConnection removes a connection and its
  // instance together.
  if (instance->connection >= 0) {
    SendStart(handOver, instance->connection, fConnections.at(instance->connection));
  }
  fHandOvers.push_back(std::move(handOver));
}

// Keeps at most one visit per user: a door the user was with before can no longer reach that
// caller once this one is recorded.
void CDoorThread::SendStart(HandOver& handOver, int id, Connection& connection) {
  fVisits.erase(std::remove_if(fVisits.begin(), fVisits.end(),
                               [&](const Visit& v) { return v.user == handOver.user; }),
                fVisits.end());
  // The door may address the caller from now on: its thread may ask before
  // the answer to 'sdoo' arrives here.
  fVisits.push_back({id, handOver.user, ""});
  handOver.connection = id;
  kit::Message start(doors::kStartDoor);
  start.AddString(doors::kFieldUserName, handOver.user);
  start.AddInt32(doors::kFieldSerial, handOver.serial);
  // A failed send only shuts the socket down; the reader notices and posts the closing. Calling
  // CloseConnection here would erase the connection the callers still refer to, and entries of
  // fHandOvers while DoorConnected loops over it.
  if (!connection.link->Send(start)) shutdown(connection.link->fd.Get(), SHUT_RDWR);
}

void CDoorThread::AnswerHandOver(HandOver& handOver, bool answered, const std::string& thread) {
  kit::Message reply(kit::kNone);
  reply.AddBool(doors::kFieldAnswered, answered);
  if (answered) reply.AddString(doors::kFieldThreadName, thread);
  handOver.request.SendReply(std::move(reply));
}

void CDoorThread::GiveUpHandOvers(const std::function<bool(const HandOver&)>& which) {
  for (auto h = fHandOvers.begin(); h != fHandOvers.end();) {
    if (!which(*h)) {
      ++h;
      continue;
    }
    AnswerHandOver(*h, false, "");
    h = fHandOvers.erase(h);
  }
}

// True only if the user's visit names this thread, its connection is still open and the door has
// not reported the thread's end. An empty thread name is not alive.
void CDoorThread::ThreadAlive(kit::Message& request) {
  const std::string user = request.FindString(doors::kFieldUserName);
  const std::string thread = request.FindString(doors::kFieldThreadName);
  bool alive = false;
  for (const Visit& v : fVisits) {
    if (v.user != user || v.thread != thread || thread.empty()) continue;
    auto it = fConnections.find(v.connection);
    if (it == fConnections.end()) continue;
    const auto& live = it->second.liveThreads;
    alive = std::find(live.begin(), live.end(), thread) != live.end();
  }
  kit::Message reply(kit::kNone);
  reply.AddBool(doors::kFieldAlive, alive);
  request.SendReply(std::move(reply));
}

// Removing the visit withdraws the door's right to address this user, so Route refuses its later
// requests. A hand-over still waiting is answered too. The message itself gets no reply here.
void CDoorThread::EndVisit(kit::Message& request) {
  const std::string user = request.FindString(doors::kFieldUserName);
  fVisits.erase(std::remove_if(fVisits.begin(), fVisits.end(),
                               [&](const Visit& v) { return v.user == user; }),
                fVisits.end());
  GiveUpHandOvers([&](const HandOver& h) { return h.user == user; });
}

void CDoorThread::DoorConnected(kit::Message& message) {
  std::unique_ptr<kit::SharedFd> socket = message.TakeOwned<kit::SharedFd>("Socket");
  const pid_t pid = message.FindInt32("Pid");
  if (!socket || socket->Get() < 0) return;
  if (message.FindInt64("Uid") != int64_t(geteuid())) {
    kit::Log("doors: refused a connection from process %d of another user", int(pid));
    return;
  }
  // The pid must be that of a program LaunchDoor started, and one with no connection yet. A second
  // connection from the same door is refused, and so is one from a child process with a pid of its
  // own.
  auto instance = std::find_if(fInstances.begin(), fInstances.end(),
                               [&](const Instance& i) { return i.pid == pid && i.connection < 0; });
  if (instance == fInstances.end()) {
    kit::Log("doors: refused a connection from process %d, which is no door the board started",
             int(pid));
    return;
  }
  // Limits sends only; the reader may wait for the door's next frame as long as it takes.
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(socket->Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Numbers count up and are not taken again after a close, so a late frame or closing notice
  // cannot be mistaken for one of a newer connection.
  const int id = fNextConnection++;
  Connection& connection = fConnections[id];
  connection.link = std::make_shared<Link>(*socket);
  connection.door = instance->door;
  connection.pid = pid;
  instance->connection = id;

  const std::shared_ptr<Link> link = connection.link;
  const kit::Messenger self = GetMessenger();
  connection.reader = kit::SpawnThread(app::kDoorReadThread, [link, self, id] {
    const char* reason = "closed by the door";
    for (;;) {
      kit::Message frame;
      int passed = -1;
      kit::FrameStatus status = kit::ReceiveFrame(link->fd.Get(), &frame, &passed);
      // A door has nothing to hand the board.
      kit::SharedFd dropped(passed);
      if (status != kit::FrameStatus::kMessage) {
        if (status == kit::FrameStatus::kMalformed) reason = "a malformed message";
        if (status == kit::FrameStatus::kError) reason = "a receive error";
        break;
      }
      kit::Message posted(kDoorFrame);
      posted.AddInt32("Connection", id);
      posted.AddLent("Frame", frame);
      // Waiting for room slows the reading of a busy door instead of losing its frames. If the
      // post fails there is no looper left to tell, so the thread ends without a closing notice.
      if (!self.PostWaitingForRoom(std::move(posted))) return;
    }
    shutdown(link->fd.Get(), SHUT_RDWR);
    kit::Message closed(kDoorClosed);
    closed.AddInt32("Connection", id);
    closed.AddString("Reason", reason);
    self.PostNotice(std::move(closed));
  });
  // CloseConnection erases the entry, so the reference must not be used after it.
  if (!connection.reader) return CloseConnection(id, "no thread to read it");
  kit::Log("doors: %s connected (process %d)", connection.door.c_str(), int(pid));
  // These callers asked while the program was starting and have waited for this connection.
  for (HandOver& h : fHandOvers) {
    if (h.door == connection.door && h.connection < 0) SendStart(h, id, connection);
  }
}

void CDoorThread::DoorFrame(kit::Message& message) {
  const int id = message.FindInt32("Connection");
  const kit::Message* frame = message.FindLent<kit::Message>("Frame");
  auto it = fConnections.find(id);
  // Frames queued before a connection was closed may be handled after it, and are dropped here.
  if (!frame || it == fConnections.end()) return;
  Connection& connection = it->second;
  const int32_t serial = frame->FindInt32(doors::kFieldSerial);
  if (frame->what == kit::kNone) {
    // Connection and serial must both match, so one door cannot answer a hand-over made to
    // another. A reply that comes after the hand-over was given up finds nothing and is ignored.
    auto h = std::find_if(fHandOvers.begin(), fHandOvers.end(), [&](const HandOver& x) {
      return x.connection == id && x.serial == serial;
    });
    if (h == fHandOvers.end()) return;
    const std::string thread = frame->FindString(doors::kFieldThreadName);
    for (Visit& v : fVisits)
      if (v.connection == id && v.user == h->user) v.thread = thread;
    if (!thread.empty()) connection.liveThreads.push_back(thread);
    // Queued to the caller's connection before the answer, and before any
    // request of the door's that follows this one.
    if (const kit::Message* text = h->request.FindLent<kit::Message>(doors::kFieldLaunchText)) {
      h->request.FindMessenger(doors::kFieldConnection).PostNotice(*text);
    }
    AnswerHandOver(*h, true, thread);
    fHandOvers.erase(h);
  } else if (frame->what == doors::kThreadEnded) {
    // Only the thread's name goes; the visit stays until EndVisit, a new hand-over or the end of
    // the connection removes it.
    auto& live = connection.liveThreads;
    auto t = std::find(live.begin(), live.end(), frame->FindString(doors::kFieldThreadName));
    if (t != live.end()) live.erase(t);
  } else if (frame->what == net::kGetChar || frame->what == net::kSendString ||
             frame->what == net::kGetEndpoint) {
    Route(id, connection, *frame);
  }
}

// Sends one request of the door to its caller's connection looper. Each way out ends in an answer
// with the door's serial: a refusal from here, or the caller's reply from the request thread.
void CDoorThread::Route(int id, Connection& connection, const kit::Message& frame) {
  const int32_t serial = frame.FindInt32(doors::kFieldSerial);
  const std::string user = frame.FindString(doors::kFieldUserName);
  const bool handed = std::any_of(fVisits.begin(), fVisits.end(), [&](const Visit& v) {
    return v.connection == id && v.user == user && !user.empty();
  });
  if (!handed) {
    kit::Log("doors: %s asked for %s, who was not handed to it", connection.door.c_str(),
             user.c_str());
    connection.link->Send(Refusal(serial));
    return;
  }
  kit::Message lookup(online::kGetConnectionThread);
  lookup.AddString(online::kFieldUsername, user);
  const kit::Messenger caller =
      fOnline.SendMessage(std::move(lookup)).FindMessenger(online::kFieldUserConnection);
  const std::shared_ptr<Link> link = connection.link;
  {
    // The limit is tested and the count raised under one lock, because request threads lower it at
    // the same time. With 15 outstanding a request goes through and makes 16; the next is refused.
    kit::MutexLock lock(link->writeMutex);
    if (!caller.IsValid() || link->outstanding >= kMaxOutstanding) {
      kit::SendFrame(link->fd.Get(), Refusal(serial));
      return;
    }
    ++link->outstanding;
  }
  // The thread outlives this call, while the frame is only lent to it, so it works on a copy.
  kit::Message forward = frame;
  // The caller's key or text may take as long as the caller does: wait on a
  // thread of its own, so other callers of the same door go on.
  kit::ThreadHandle thread =
      kit::SpawnThread(app::kDoorRequestThread, [link, caller, forward, serial] {
        const bool endpoint = forward.what == net::kGetEndpoint;
        kit::Message reply = caller.SendMessage(forward);
        std::unique_ptr<kit::SharedFd> fd;
        // The descriptor is taken out before the reply is moved, and kept until SendFrame has
        // passed it to the door.
        if (endpoint) fd = reply.TakeOwned<kit::SharedFd>(net::kFieldDescriptor);
        kit::Message answer =
            reply.what == 0 ? kit::Message(kit::kQuitRequested) : std::move(reply);
        // Replies may finish in another order than the requests came, so each carries its
        // request's serial.
        answer.AddInt32(doors::kFieldSerial, serial);
        // Locked only after the caller has replied; holding it during that wait would stop all
        // other writes to this door.
        kit::MutexLock lock(link->writeMutex);
        --link->outstanding;
        if (!kit::SendFrame(link->fd.Get(), answer, fd ? fd->Get() : -1))
          shutdown(link->fd.Get(), SHUT_RDWR);
      });
  // No thread will lower the count, so it is taken back here; otherwise the door would lose one of
  // its 16 places for good.
  if (!thread) {
    kit::MutexLock lock(link->writeMutex);
    --link->outstanding;
    kit::SendFrame(link->fd.Get(), Refusal(serial));
  }
}

void CDoorThread::DoorClosed(kit::Message& message) {
  CloseConnection(message.FindInt32("Connection"), message.FindString("Reason").c_str());
}

// An id already gone is ignored, so a late closing notice does no harm. The process is not
// signalled here. Request threads still at work keep the Link alive through their own shared
// pointers, and their sends fail on the socket that was shut down.
void CDoorThread::CloseConnection(int id, const char* reason) {
  auto it = fConnections.find(id);
  if (it == fConnections.end()) return;
  kit::Log("doors: %s's connection closed: %s", it->second.door.c_str(), reason);
  shutdown(it->second.link->fd.Get(), SHUT_RDWR);
  if (it->second.reader) it->second.reader->Stop();
  fConnections.erase(it);
  // Its threads have ended with it, and the door no longer counts as running.
  fVisits.erase(std::remove_if(fVisits.begin(), fVisits.end(),
                               [&](const Visit& v) { return v.connection == id; }),
                fVisits.end());
  fInstances.erase(std::remove_if(fInstances.begin(), fInstances.end(),
                                  [&](const Instance& i) { return i.connection == id; }),
                   fInstances.end());
  // Hand-overs not yet sent have connection -1 and so are left alone.
  GiveUpHandOvers([&](const HandOver& h) { return h.connection == id; });
}

void CDoorThread::Tick(kit::Message&) {
  const int64_t now = kit::SystemTime();
  // Deadlines are only looked at on a tick, so a caller may wait somewhat longer than fWaitUsecs.
  GiveUpHandOvers([&](const HandOver& h) { return h.deadline <= now; });
  Reap();
}

void CDoorThread::StartProgram(kit::Message& request) {
  const DoorCommand* command = request.FindLent<DoorCommand>("Command");
  // A missing command gives -1 as well, but without a log line, since errno would then mean
  // nothing.
  const pid_t pid = command ? fProcesses->Start(*command) : -1;
  if (pid < 0 && command)
    kit::Log("doors: cannot start %s (%s)", command->program.c_str(), strerror(errno));
  kit::Message reply(kit::kNone);
  reply.AddInt32("Pid", pid > 0 ? int32_t(pid) : 0);
  request.SendReply(std::move(reply));
}

void CDoorThread::Reap() {
  fProcesses->Reap();
  // Running is also false for a group that the call above has just forgotten, so a record goes as
  // soon as its program has exited, even if children of the program live on.
  fInstances.erase(std::remove_if(fInstances.begin(), fInstances.end(),
                                  [&](const Instance& i) { return !fProcesses->Running(i.pid); }),
                   fInstances.end());
  // A door that ended before it connected will answer nobody.
  GiveUpHandOvers([&](const HandOver& h) {
    // Only hand-overs not yet sent are judged here; those already sent are settled when their
    // connection closes.
    return h.connection < 0 && std::none_of(fInstances.begin(), fInstances.end(),
                                            [&](const Instance& i) { return i.door == h.door; });
  });
}

}  // namespace doors
