// The user's key container: one PEM file holding at most one key-exchange
// and one signature key pair.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "PublishWritten.h"
#include "StagedFiles.h"
#include "crypto_internal.h"

namespace crypto::detail {
namespace {

namespace fs = std::filesystem;

const char *pem_label(ALG_ID spec) { return spec == AT_SIGNATURE ? "SIGNATURE PRIVATE KEY" : "EXCHANGE PRIVATE KEY"; }

fs::path settings_root() {
  if (const char *dir = std::getenv("QTX_SETTINGS_DIR"); dir && *dir) return dir;
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "Tolvane-registry";
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd *pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/";
  }
  return fs::path(home) / ".config" / "Tolvane-registry";
}

std::string user_name() {
  const passwd *pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : "uid" + std::to_string(getuid());
}

// Serialises writers of every container in the folder.  The lock file is
// opened for reading: it is never written, and some shares refuse to open
// an existing file for writing in place.
class FolderLock {
 public:
  explicit FolderLock(const fs::path &folder)
      : fd_(open((folder / ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    // A signal must not leave the writer without the lock.
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

}  // namespace

std::string container_path(const char *name) {
  std::string n = name && *name ? name : user_name();
  if (n.find('/') != std::string::npos || n == "." || n == "..") return "";
  return (settings_root() / "CryptoKeys" / (n + ".pem")).string();
}

void clear_dead_writers(const std::string &path) {
  if (!path.empty()) fileio::RecoverFolder(fs::path(path).parent_path().string());
}

bool container_exists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool create_container(const std::string &path) {
  std::error_code ec;
  fs::path folder = fs::path(path).parent_path();
  fs::create_directories(folder, ec);
  if (ec) return false;
  fs::permissions(folder, fs::perms::owner_all, ec);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  close(fd);
  return true;
}

EVP_PKEY *load_pair(const std::string &path, ALG_ID spec) {
  Bio in(BIO_new_file(path.c_str(), "rb"));
  if (!in) return nullptr;
  EVP_PKEY *found = nullptr;
  for (;;) {
    char *name = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    if (!PEM_read_bio(in.get(), &name, &header, &data, &length)) break;
    if (!found && std::string(name) == pem_label(spec)) {
      const unsigned char *p = data;
      found = d2i_AutoPrivateKey_ex(nullptr, &p, length, libctx(), nullptr);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return found;
}

bool store_pair(const std::string &path, ALG_ID spec, EVP_PKEY *pair) {
  const fs::path folder = fs::path(path).parent_path();
  FolderLock lock(folder);
  if (!lock.held()) return fail(NTE_FAIL);
  if (EVP_PKEY *existing = load_pair(path, spec)) {
    EVP_PKEY_free(existing);
    return fail(NTE_EXISTS);
  }
  // The old contents, then the new pair, into a temporary file that
  // replaces the container in one step.
  std::string old;
  if (Bio in{BIO_new_file(path.c_str(), "rb")}) {
    char buf[4096];
    int n;
    while ((n = BIO_read(in.get(), buf, sizeof buf)) > 0) old.append(buf, n);
  }
  unsigned char *der = nullptr;
  int der_length = i2d_PrivateKey(pair, &der);
  if (der_length <= 0) return fail(NTE_FAIL);
  Bio mem(BIO_new(BIO_s_mem()));
  const bool encoded = mem && PEM_write_bio(mem.get(), pem_label(spec), "", der, der_length) > 0;
  OPENSSL_clear_free(der, der_length);
  if (!encoded) return fail(NTE_FAIL);
  char *pem = nullptr;
  long pem_length = BIO_get_mem_data(mem.get(), &pem);
  old.append(pem, pem_length);

  // Written whole under a work name (a killed writer's is cleared by the
  // next one here), synced, named, and the folder synced.
  fileio::RecoverFolder(folder.string());
  if (fileio::PublishText(path, old, 0600) != 0) return fail(NTE_FAIL);
  return true;
}

}  // namespace crypto::detail
