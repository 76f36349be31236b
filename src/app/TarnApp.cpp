#include "app/TarnApp.h"

#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>
#include <cerrno>
#include <chrono>

#include <cstring>
#include <ctime>

#include "console/ConsoleModel.h"
#include "console/ConsoleThread.h"
#include "console/ControlService.h"
#include "dialogue/UserThread.h"
#include "doors/DoorThread.h"
#include "frontdoors/ssh/SshDoor.h"
#include "frontdoors/ssh/SshHostKey.h"
#include "frontdoors/web/WebDoor.h"
#include "kit/Files.h"
#include "kit/GiveBack.h"
#include "kit/Log.h"
#include "kit/Thread.h"
#include "kit/Time.h"
#include "model/FileNames.h"
#include "net/NetworkThread.h"
#include "online/OnlineRegistry.h"
#include "protocol/Application.h"
#include "protocol/Console.h"
#include "protocol/Storage.h"
#include "storage/StorageThread.h"
#include "storage/VerifierProcess.h"

namespace {

// Turns SIGINT and SIGTERM (blocked in every thread by main) into the
// console's Quit sequence; a second signal ends the process at once. An
// alert the sysop left open is answered first (view: null when headless), so
// that the console can run the sequence.
kit::ThreadHandle StartSignalThread(kit::Messenger console,
                                    std::shared_ptr<console::ConsoleView> view) {
  return kit::SpawnThread(app::kSignalsThread, [console, view] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    bool quitting = false;
    while (!kit::ThisThread::StopRequested()) {
      timespec wait{0, 200 * 1000 * 1000};
      int signal = sigtimedwait(&set, nullptr, &wait);
      if (signal < 0) continue;
      if (quitting) {
        kit::Log("second signal: stopping at once");
        _exit(1);
      }
      quitting = true;
      kit::Log("signal %d: shutting down", signal);
      if (view) view->Shutdown();
      // Never lost to a full queue (callers leaving by the thousand fill
      // it): one notice per signal.
      console.PostNotice(kit::Message(console::kQuitButton));
    }
  });
}

}  // namespace

TarnApp::TarnApp(Options options, std::shared_ptr<console::ConsoleView> view)
    : Looper(app::kApplicationThread, app::kQueueCapacity),
      fOptions(std::move(options)),
      fView(std::move(view)) {}

TarnApp::~TarnApp() = default;

int TarnApp::Run() {
  fStartTime = kit::SystemTime();
  kit::Log("starting, data directory %s", fOptions.dataDirectory.c_str());
  // A host key the board cannot use stops it before anything has started.
  std::unique_ptr<frontdoors::SshHostKey> hostKey;
  if (fOptions.sshPort >= 0) {
    hostKey = LoadHostKey();
    if (!hostKey) return 2;
  }

  // Password hashes run in helper processes (the small tarn-verifier, or
  // this very program), where their memory churn cannot slow the callers'
  // threads.
  fStorage = kit::StartLooper<CStorageThread>(
      fOptions.dataDirectory, nullptr,
      fOptions.hashInProcess ? "" : storage::CVerifierProcess::HelperProgramFor(SelfProgram()));
  if (!fStorage) return CannotStart("the storage");
  kit::Message load(storage::kSerialize);
  load.AddInt16(storage::kFieldMode, 'r');
  kit::Message loaded = fStorage->GetMessenger().SendMessage(load);
  if (loaded.what != kit::kNone || loaded.FindInt32(storage::kFieldStatus) != 0) {
    // Nothing has been offered to a caller yet, and the files stay as they
    // are for the sysop to look at.
    const std::string error = loaded.FindString(storage::kFieldError);
    kit::Log("cannot start: %s", error.empty() ? "the storage did not answer" : error.c_str());
    fStorage->Quit();
    return 2;
  }

  fOnline = kit::StartLooper<COnlineRegistry>();
  if (!fOnline) {
    fStorage->Quit();
    return CannotStart("the online registry");
  }
  fConsole = kit::StartLooper<CConsoleThread>(
      ConsolePeers{fStorage->GetMessenger(), fOnline->GetMessenger(), GetMessenger(), fView});
  if (!fConsole) {
    fOnline->Quit();
    fStorage->Quit();
    return CannotStart("the console");
  }
  kit::ThreadHandle signals = StartSignalThread(fConsole->GetMessenger(), fView);
  if (!signals) {
    fConsole->Quit();
    fOnline->Quit();
    fStorage->Quit();
    return CannotStart("the signal handler");
  }

  // Doors that cannot be offered (no socket) only fail to start; the board
  // runs without them.
  fDoors = kit::StartLooper<doors::CDoorThread>(
      kit::JoinPath(fOptions.dataDirectory, model::kDoorsFolder),
      kit::JoinPath(fOptions.dataDirectory, model::kRunFolder), model::kDoorsSocketName,
      fOnline->GetMessenger(), int64_t(fOptions.doorWaitSeconds) * 1000 * 1000);
  if (fDoors)
    fDoors->WaitStarted();
  else
    kit::Log("no thread for the doors (%s); doors will not start", strerror(errno));

  // Without its control socket the board runs on; tarnctl then says it is
  // not running.
  auto control = std::make_unique<console::CControlService>(fConsole->GetMessenger());
  kit::Status controlStatus;
  if (!control->Start(kit::JoinPath(fOptions.dataDirectory, model::kRunFolder), &controlStatus)) {
    kit::Log("no control socket (%s); tarnctl cannot reach this board",
             controlStatus.ToString().c_str());
    control.reset();
  }

  // Once a storm of callers is over, what they took goes back to the system.
  kit::IdleTrimmer giveBack;

  // The listener comes last: every component a caller can reach exists.
  DialogueContext dialogue{fStorage->GetMessenger(),
                           fOnline->GetMessenger(),
                           fConsole->GetMessenger(),
                           fOptions.dataDirectory,
                           fStartTime,
                           std::make_shared<CLoginThrottle>(),
                           fDoors ? fDoors->GetMessenger() : kit::Messenger(),
                           int64_t(fOptions.doorCountdownSeconds) * 1000 * 1000};
  net::NetworkOptions network;
  network.port = fOptions.port;
  network.telnet = fOptions.telnet;
  network.maxCallers = CallerBound();
  fListener = std::make_unique<net::CNetworkThread>(
      network, net::ConnectionPeers{fStorage->GetMessenger(), fOnline->GetMessenger()},
      [dialogue](kit::Messenger connection, const std::string& name, const std::string& peerAddress,
                 const std::string& loginName) {
        return CUserThread::Start(dialogue, std::move(connection), name, peerAddress, loginName);
      });

  // Without its thread the listener has logged why; a board nobody can call
  // is not left running.
  const bool listening = fListener->Thread() != nullptr;
  if (listening && hostKey) {
    // The door's callers are numbered after the listener's first line in
    // the log; a TCP port that cannot be had yet holds up neither.
    fListener->WaitUntilListening(std::chrono::seconds(2));
    frontdoors::SshDoorOptions ssh;
    ssh.port = uint16_t(fOptions.sshPort);
    ssh.handshakeUsecs = int64_t(fOptions.sshWaitSeconds) * 1000 * 1000;
    ssh.handshakes = HandshakeLimits();
    fFrontDoors.push_back(
        std::make_unique<frontdoors::CSshDoor>(fListener->Handle(), ssh, std::move(hostKey)));
  }
  if (listening && fOptions.webPort >= 0) {
    frontdoors::WebDoorOptions web;
    web.port = uint16_t(fOptions.webPort);
    web.requestTimeoutUsecs = int64_t(fOptions.webWaitSeconds) * 1000 * 1000;
    web.handshakes = HandshakeLimits();
    fFrontDoors.push_back(std::make_unique<frontdoors::CWebDoor>(web, fListener->Handle()));
  }
  if (listening) RunHere();

  // The doors go first, the last made first, each with its callers' relays:
  // the listener they hand callers to outlives them.
  while (!fFrontDoors.empty()) fFrontDoors.pop_back();
  fListener.reset();
  // An alert still open must not hold the console's end.
  if (fView) fView->Shutdown();
  if (fDoors) fDoors->Quit();
  control.reset();
  // The console's last Quit sequence still asks the registry.
  fConsole->Quit();
  fOnline->Quit();
  fStorage->Quit();
  signals->Stop();
  // Whatever is left (callers' threads that were already ending) goes too.
  kit::StopAndJoinAllThreads();
  if (!listening) return 2;
  const bool saved = !fConsole->SettingsSaveFailed();
  kit::Log(saved ? "stopped" : "stopped without saving the board settings");
  return saved ? 0 : 1;
}

size_t TarnApp::CallerBound() const {
  if (fOptions.maxCallers > 0) {
    kit::Log("at most %d caller%s at once", fOptions.maxCallers,
             fOptions.maxCallers == 1 ? "" : "s");
    return size_t(fOptions.maxCallers);
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) files.rlim_cur = RLIM_INFINITY;
  const uint64_t limit =
      files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(files.rlim_cur);
  const size_t bound = MaxCallersFor(limit, fOptions);
  kit::Log("at most %zu callers at once (descriptor limit %llu)", bound,
           static_cast<unsigned long long>(limit));
  return bound;
}

frontdoors::CAdmissionGate::Limits TarnApp::HandshakeLimits() const {
  return {size_t(fOptions.handshakes), size_t(fOptions.handshakesPerAddress)};
}

std::string TarnApp::SelfProgram() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, size_t(n));
}

std::unique_ptr<frontdoors::SshHostKey> TarnApp::LoadHostKey() const {
  const std::string path = kit::JoinPath(fOptions.dataDirectory, model::kSshHostKeyFileName);
  bool made = false;
  kit::Status status;
  std::unique_ptr<frontdoors::SshHostKey> key =
      frontdoors::SshHostKey::LoadOrMake(path, &made, &status);
  if (!key) {
    kit::Log("cannot start: %s", status.ToString().c_str());
    return nullptr;
  }
  kit::Log("SSH host key %s %s, fingerprint %s", path.c_str(), made ? "made" : "read",
           key->Fingerprint().c_str());
  return key;
}

int TarnApp::CannotStart(const char* what) {
  kit::Log("cannot start: no thread for %s (%s)", what, strerror(errno));
  return 2;
}

bool TarnApp::QuitRequested() {
  // The console runs its Quit sequence (again, if it started this) and agrees.
  if (fConsole) fConsole->GetMessenger().SendMessage(kit::kQuitRequested);
  return true;
}
