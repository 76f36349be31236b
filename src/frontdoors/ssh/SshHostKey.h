// The SSH front door's host key: an ed25519 key kept in the data directory,
// made at the first start and read at every later one.
//
// A key file must be a regular file readable by its owner alone: a key that
// others could read is no proof of the board's identity, so it is refused
// instead of used. Safe from any thread; a key is read-only once loaded.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "kit/Status.h"

namespace frontdoors {

class SshHostKey {
 public:
  // Reads the key at path, or, when there is no file there, makes a new one
  // and saves it with mode 0600 (*made then true). Null, with a one-line
  // reason in *status, when the file cannot be read, is not a private key,
  // is readable by group or others, or a new key cannot be saved.
  static std::unique_ptr<SshHostKey> LoadOrMake(const std::string& path, bool* made,
                                                kit::Status* status);
  ~SshHostKey();
  SshHostKey(const SshHostKey&) = delete;
  SshHostKey& operator=(const SshHostKey&) = delete;

  // The public key's SHA-256 fingerprint as ssh clients show it
  // ("SHA256:" and unpadded base64).
  const std::string& Fingerprint() const { return fFingerprint; }
  // A copy of the private key for an ssh_bind, which takes ownership of it.
  ssh_key Copy() const;

 private:
  SshHostKey(ssh_key key, std::string fingerprint);

  ssh_key fKey;
  std::string fFingerprint;
};

}  // namespace frontdoors
