/*
 * Loads the SSH host key from its file or, when there is none, makes an ed25519 key and saves it,
 * then wraps it with its SHA-256 fingerprint. LoadOrMake tries ReadKeyFile first, and only a
 * missing file leads on to generation and SaveKeyFile. Other read failures, and a file that holds
 * no ed25519 private key, are returned as errors with the file left as it was. A new key is
 * returned only once it is saved.
 */
#include "frontdoors/ssh/SshHostKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/Files.h"

namespace frontdoors {

namespace {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

// The mask drops the file type bits, so a regular file's 0100644 gives "0644"; four digits and the
// terminator fit the buffer.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Reads the key file, refusing one that group or others may read. ENOENT
// in *missing tells the caller to make a new key instead.
kit::Status ReadKeyFile(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  const std::string cannotRead = "cannot read the SSH host key " + path;
  // O_NOFOLLOW makes a symbolic link at the path fail here, and O_NONBLOCK keeps a FIFO from
  // blocking the open before the type check below refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return kit::Status::FromErrno(cannotRead);
  }
  struct stat st;
  kit::Status status;
  // Checked through the descriptor, so the file examined is the one read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    status = kit::Status::FromErrno(cannotRead);
  } else if (!S_ISREG(st.st_mode)) {
    status = kit::Status::Error(0, "the SSH host key " + path + " is not a regular file");
  } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    status = kit::Status::Error(0, "the SSH host key " + path + " has mode " + Octal(st.st_mode) +
                                       ", open to group or others; it must be 0600 (chmod 600 it)");
  } else if (size_t(st.st_size) > kMaxKeyFileBytes) {
    status = kit::Status::Error(0, "the SSH host key " + path + " is not a private key");
  } else {
    // An empty file passes here with a read of 0 bytes and is refused by the key import in
    // LoadOrMake.
    text->resize(size_t(st.st_size));
    ssize_t n = read(fd, text->data(), text->size());
    if (n < 0) {
      status = kit::Status::FromErrno(cannotRead);
    } else if (n != ssize_t(text->size())) {
      status = kit::Status::Error(0, cannotRead + ": short read");
    }
  }
  close(fd);
  return status;
}

// Saves text as path with mode 0600: written to a temporary file beside it,
// synced and renamed into place only when no key appeared there meanwhile.
kit::Status SaveKeyFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());  // left by a start that stopped half-way
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
            fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  // Kept now, since the close and unlink below can overwrite errno.
  int cause = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  if (ok && !kit::RenameNoReplace(temporary, path)) {
    ok = false;
    cause = errno;
  }
  if (ok) return kit::Status::Ok();
  unlink(temporary.c_str());
  return kit::Status::Error(cause, "cannot save a new SSH host key as " + path);
}

// Gives an empty string when a step fails; the frees below then take null pointers.
std::string FingerprintOf(ssh_key key) {
  ssh_key publicKey = nullptr;
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::string fingerprint;
  if (ssh_pki_export_privkey_to_pubkey(key, &publicKey) == SSH_OK &&
      ssh_get_publickey_hash(publicKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (text) fingerprint = text;
    ssh_string_free_char(text);
  }
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(publicKey);
  return fingerprint;
}

}  // namespace

SshHostKey::SshHostKey(ssh_key key, std::string fingerprint)
    : fKey(key), fFingerprint(std::move(fingerprint)) {}

SshHostKey::~SshHostKey() {
  ssh_key_free(fKey);
}

// The caller owns the duplicate: the door's ssh_bind frees the key it imports, while this object
// frees its own.
ssh_key SshHostKey::Copy() const {
  return ssh_key_dup(fKey);
}

// Writes *status only on failure, and sets *made only after a new key is saved.
std::unique_ptr<SshHostKey> SshHostKey::LoadOrMake(const std::string& path, bool* made,
                                                   kit::Status* status) {
  *made = false;
  std::string text;
  bool missing = false;
  ssh_key key = nullptr;
  auto fail = [status](kit::Status failure) {
    *status = std::move(failure);
    return nullptr;
  };
  if (kit::Status read = ReadKeyFile(path, &text, &missing); read.ok()) {
    // No passphrase or callback is given, so an encrypted key fails to import.
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        !ssh_key_is_private(key) || ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
      ssh_key_free(key);
      return fail(
          kit::Status::Error(0, "the SSH host key " + path + " is not an ed25519 private key"));
    }
  } else if (!missing) {
    return fail(std::move(read));
  } else {
    char* exported = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &exported) != SSH_OK) {
      ssh_key_free(key);
      return fail(kit::Status::Error(0, "cannot make an SSH host key"));
    }
    text = exported;
    ssh_string_free_char(exported);
    if (kit::Status saved = SaveKeyFile(path, text); !saved.ok()) {
      ssh_key_free(key);
      return fail(std::move(saved));
    }
    *made = true;
  }
  std::string fingerprint = FingerprintOf(key);
  return std::unique_ptr<SshHostKey>(new SshHostKey(key, std::move(fingerprint)));
}

}  // namespace frontdoors
