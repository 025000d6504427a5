#include "Encryption.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileSteps.h"
#include "PublishWritten.h"
#include "RoutineGuard.h"
#include "StagedFiles.h"
#include "cryptoapi.h"

using namespace crypto;

const int Encryption::READ_BLOCK_SIZE = 128;
const int Encryption::READ_BLOCK_PADDING = 16;

namespace {

// Larger than any wrapped RC2 key; a bigger length field is a damaged file.
constexpr uint32_t kMaxKeyBlob = 64 * 1024;

// What one operation acquired; released in the order the operations need.
struct Session {
  HCRYPTPROV provider = nullptr;
  HCRYPTHASH hash = nullptr;
  HCRYPTKEY exchange = nullptr;
  HCRYPTKEY key = nullptr;
  std::vector<uint8_t> blob;

  ~Session() {
    blob.clear();
    if (hash) CryptDestroyHash(hash);
    if (exchange) CryptDestroyKey(exchange);
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
  }
};

void acquire(Session &s, const char *provider_name, uint32_t provider_type) {
  if (!CryptAcquireContext(&s.provider, nullptr, provider_name, provider_type, 0) &&
      !CryptAcquireContext(&s.provider, nullptr, provider_name, provider_type, CRYPT_NEWKEYSET))
    throw "failed to acquire context";
}

void derive_from_password(Session &s, const char *password) {
  if (!CryptCreateHash(s.provider, CALG_MD5, nullptr, 0, &s.hash)) throw "failed to create hash";
  if (!CryptHashData(s.hash, reinterpret_cast<const uint8_t *>(password), std::strlen(password), 0))
    throw "failed to hash password";
  if (!CryptDeriveKey(s.provider, CALG_RC2, s.hash, 0, &s.key)) throw "failed to derive key";
}

// Reads the next step; it is final when the source has nothing after it, so
// a source that ends on a step boundary needs no empty step.
uint32_t read_step(std::iostream &source, uint8_t *buffer, bool &final) {
  source.read(reinterpret_cast<char *>(buffer), Encryption::READ_BLOCK_SIZE);
  const auto n = static_cast<uint32_t>(source.gcount());
  final = n < static_cast<uint32_t>(Encryption::READ_BLOCK_SIZE) ||
          source.peek() == std::char_traits<char>::eof();
  return n;
}

// Encrypts or decrypts the source step by step into the destination.
void run_steps(std::iostream &source, std::iostream &destination, HCRYPTKEY key, bool encrypting) {
  uint8_t buffer[Encryption::READ_BLOCK_SIZE + Encryption::READ_BLOCK_PADDING];
  bool final = false;
  while (!final) {
    uint32_t n = read_step(source, buffer, final);
    if (source.bad()) throw "failed to read from stream";
    if (encrypting ? !CryptEncrypt(key, nullptr, final, 0, buffer, &n, sizeof buffer)
                   : !CryptDecrypt(key, nullptr, final, 0, buffer, &n))
      throw encrypting ? "failed to encrypt data" : "error occured while decrypting data";
    destination.write(reinterpret_cast<const char *>(buffer), n);
    if (!destination) throw encrypting ? "failed to write to file" : "error writing to the file";
  }
  destination.flush();
  if (!destination) throw encrypting ? "failed to write to file" : "error writing to the file";
}

// A file written under a work name beside its destination and moved over it
// when complete and on disk; a killed writer's is cleared by the next writer
// (or reader) of that folder.
class PendingFile {
 public:
  explicit PendingFile(const char *destination) : destination_(destination) {
    fileio::RecoverFolder(fileio::FolderPart(destination_));
    const int fd = fileio::CreateTemporaryBeside(destination_, 0644, &temp_);
    if (fd < 0) return;
    close(fd);
    stream_.open(temp_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  }
  ~PendingFile() {
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  std::fstream &stream() { return stream_; }
  bool is_open() const { return stream_.is_open(); }
  bool commit() {
    stream_.close();
    if (stream_.fail() || fileio::PublishWrittenFile(temp_, destination_) != 0) return false;
    temp_.clear();
    return true;
  }

 private:
  std::string destination_;
  std::string temp_;
  std::fstream stream_;
};

bool copy_out(const std::string &result, uint8_t *destination, uint32_t *result_length) {
  if (!result_length) return false;
  *result_length = static_cast<uint32_t>(result.size());
  if (!destination && !result.empty()) return false;
  if (!result.empty()) std::memcpy(destination, result.data(), result.size());
  return true;
}

// The members are exported and promise false, never an exception, on any
// failure; running out of memory included.
template <class Body>
bool guarded_member(const char *name, Body &&body) noexcept {
  return boundary::guarded<bool>(name, false, boundary::NoReport{}, body);
}

}  // namespace

Encryption::Encryption(const char *password, const char *provider_name, uint32_t provider_type)
    : password_(password), provider_name_(provider_name), provider_type_(provider_type) {}

Encryption::~Encryption() = default;

Encryption &Encryption::operator=(const Encryption &other) {
  password_ = other.password_;
  provider_name_ = other.provider_name_;
  provider_type_ = other.provider_type_;
  return *this;
}

bool Encryption::cryptCreateKeys() {
  return guarded_member("Encryption::cryptCreateKeys", [&] {
    try {
      Session s;
      acquire(s, provider_name_, provider_type_);
      if (!CryptGenKey(s.provider, AT_SIGNATURE, 0, &s.key)) throw "failed to generate key,";
      if (!CryptGenKey(s.provider, AT_KEYEXCHANGE, 0, &s.exchange)) throw "failed to generate key,";
      return true;
    } catch (const char *) {
      return false;
    }
  });
}

bool Encryption::internalEncrypt(std::iostream &source, std::iostream &destination) {
  try {
    Session s;
    acquire(s, provider_name_, provider_type_);
    if (password_) {
      derive_from_password(s, password_);
    } else {
      if (!CryptGenKey(s.provider, CALG_RC2, CRYPT_EXPORTABLE, &s.key)) throw "failed to generate key,";
      if (!CryptGetUserKey(s.provider, AT_KEYEXCHANGE, &s.exchange)) throw "failed to get user exchange key";
      uint32_t length = 0;
      if (!CryptExportKey(s.key, s.exchange, SIMPLEBLOB, 0, nullptr, &length)) throw "failed to get user key legnth";
      s.blob.resize(length);
      if (!CryptExportKey(s.key, s.exchange, SIMPLEBLOB, 0, s.blob.data(), &length)) throw "failed to export key";
      const uint8_t size[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
      destination.write(reinterpret_cast<const char *>(size), 4);
      destination.write(reinterpret_cast<const char *>(s.blob.data()), length);
      if (!destination) throw "failed to write to file";
    }
    run_steps(source, destination, s.key, true);
    return true;
  } catch (const char *) {
    return false;
  }
}

bool Encryption::internalDecrypt(std::iostream &source, std::iostream &destination) {
  try {
    Session s;
    acquire(s, provider_name_, provider_type_);
    if (password_) {
      derive_from_password(s, password_);
    } else {
      uint8_t size[4];
      source.read(reinterpret_cast<char *>(size), 4);
      if (source.gcount() != 4) throw "failed to read the requested length from stream,";
      const uint32_t length = size[0] | (size[1] << 8) | (size[2] << 16) | (static_cast<uint32_t>(size[3]) << 24);
      if (length == 0 || length > kMaxKeyBlob) throw "failed to allocate key buffer";
      s.blob.resize(length);
      source.read(reinterpret_cast<char *>(s.blob.data()), length);
      if (static_cast<uint32_t>(source.gcount()) != length) throw "failed to read the requested length from stream";
      if (!CryptImportKey(s.provider, s.blob.data(), length, nullptr, 0, &s.key)) throw "failed to import user key";
    }
    run_steps(source, destination, s.key, false);
    return true;
  } catch (const char *) {
    return false;
  }
}

bool Encryption::encrypt(std::iostream &source, std::iostream &destination) {
  return guarded_member("Encryption::encrypt", [&] { return internalEncrypt(source, destination); });
}

bool Encryption::decrypt(std::iostream &source, std::iostream &destination) {
  return guarded_member("Encryption::decrypt", [&] { return internalDecrypt(source, destination); });
}

namespace {

using Operation = bool (Encryption::*)(std::iostream &, std::iostream &);

std::stringstream memory(const uint8_t *bytes, uint32_t length) {
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  if (bytes && length) s.write(reinterpret_cast<const char *>(bytes), length);
  s.seekg(0);
  return s;
}

bool to_file(Encryption &e, Operation op, std::iostream &source, const char *destination) {
  if (!destination || !*destination) return false;
  PendingFile out(destination);
  if (!out.is_open()) return false;
  return (e.*op)(source, out.stream()) && out.commit();
}

}  // namespace

// The file and buffer variants share these three forms.
#define ENCRYPTION_VARIANTS(name, op)                                                                      \
  bool Encryption::name##File2File(const char *source, const char *destination) {                          \
    return guarded_member("Encryption::" #name "File2File", [&] {                                          \
      std::fstream in(source ? source : "", std::ios::in | std::ios::binary);                              \
      return in.is_open() && to_file(*this, &Encryption::op, in, destination);                             \
    });                                                                                                    \
  }                                                                                                        \
  bool Encryption::name##Buffer2Buffer(const uint8_t *source, uint32_t length, uint8_t *destination,       \
                                       uint32_t *result_length) {                                          \
    return guarded_member("Encryption::" #name "Buffer2Buffer", [&] {                                      \
      auto in = memory(source, length);                                                                    \
      std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);                              \
      const bool ok = op(in, out);                                                                         \
      return copy_out(out.str(), destination, result_length) && ok;                                        \
    });                                                                                                    \
  }                                                                                                        \
  bool Encryption::name##File2Buffer(const char *source, uint8_t *destination, uint32_t *result_length) {  \
    return guarded_member("Encryption::" #name "File2Buffer", [&] {                                        \
      std::fstream in(source ? source : "", std::ios::in | std::ios::binary);                              \
      if (!in.is_open()) return false;                                                                     \
      std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);                              \
      const bool ok = op(in, out);                                                                         \
      return copy_out(out.str(), destination, result_length) && ok;                                        \
    });                                                                                                    \
  }                                                                                                        \
  bool Encryption::name##Buffer2File(const uint8_t *source, uint32_t length, const char *destination) {    \
    return guarded_member("Encryption::" #name "Buffer2File", [&] {                                        \
      auto in = memory(source, length);                                                                    \
      return to_file(*this, &Encryption::op, in, destination);                                             \
    });                                                                                                    \
  }

ENCRYPTION_VARIANTS(encrypt, internalEncrypt)
ENCRYPTION_VARIANTS(decrypt, internalDecrypt)
