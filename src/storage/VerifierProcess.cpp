#include "storage/VerifierProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/Files.h"
#include "kit/Log.h"
#include "model/Password.h"

extern char** environ;

namespace storage {

namespace {

// Over a socket, a helper that is gone makes the write fail (EPIPE) instead
// of raising SIGPIPE; on the helper's side (a pipe in tests) it ends the
// helper, which is what a helper without a board should do.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool WriteField(int fd, const std::string& field) {
  uint8_t length[4];
  for (int i = 0; i < 4; ++i) length[i] = uint8_t(field.size() >> (8 * i));
  return WriteAll(fd, length, 4) && WriteAll(fd, field.data(), field.size());
}

bool ReadField(int fd, std::string* field) {
  uint8_t length[4];
  if (!ReadAll(fd, length, 4)) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t(length[i]) << (8 * i);
  if (n > CVerifierProcess::kMaxField) return false;
  field->resize(n);
  return ReadAll(fd, field->data(), n);
}

}  // namespace

std::string CVerifierProcess::HelperProgramFor(const std::string& board) {
  const std::string helper = kit::FindCompanionProgram(board, "tarn-verifier");
  return helper.empty() ? board : helper;
}

std::unique_ptr<CVerifierProcess> CVerifierProcess::Start(const std::string& program,
                                                          std::string* why) {
  auto fail = [why](const char* what, int error) {
    const std::string line =
        std::string("cannot start a password verifier process (") + what + strerror(error) + ")";
    if (why) {
      *why = line;
    } else {
      kit::Log("%s", line.c_str());
    }
    return nullptr;
  };
  int ends[2];  // ours, the helper's
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail("socket: ", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kVerifierArgument),
                  nullptr};
  pid_t pid = -1;
  // The helper keeps the board's signal mask: a Ctrl-C or SIGTERM is the
  // board's to handle, and the helper ends when its input closes.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (rc != 0) {
    close(ends[0]);
    return fail("", rc);
  }
  return std::unique_ptr<CVerifierProcess>(new CVerifierProcess(pid, ends[0]));
}

CVerifierProcess::~CVerifierProcess() {
  close(fSocket);
  // A helper that stopped answering is not waited for.
  if (fBroken) kill(fPid, SIGKILL);
  while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool CVerifierProcess::Check(const std::string& hash, const std::string& typed, bool* matches) {
  if (fBroken) return false;
  char answer = 0;
  if (hash.size() > kMaxField || typed.size() > kMaxField || !WriteField(fSocket, hash) ||
      !WriteField(fSocket, typed) || !ReadAll(fSocket, &answer, 1) ||
      (answer != '0' && answer != '1')) {
    fBroken = true;
    return false;
  }
  *matches = answer == '1';
  return true;
}

int CVerifierProcess::Serve(int in, int out) {
  std::string hash, typed;
  while (ReadField(in, &hash) && ReadField(in, &typed)) {
    const char answer = model::MatchesPasswordHash(typed, hash) ? '1' : '0';
    if (!WriteAll(out, &answer, 1)) return 1;
  }
  return 0;
}

int CVerifierProcess::RunHelper() {
  // The lowest priority that still gets a share of a busy machine: a
  // caller's next prompt does not wait behind a burst of logins, and a login
  // still goes through, if slowly, while every processor is busy (at idle
  // priority it would wait for as long as they stay busy). Refused (it never
  // is for lowering), the helper runs as it is.
  setpriority(PRIO_PROCESS, 0, 19);
  return Serve(0, 1);
}

}  // namespace storage
