// SigningKey over OpenSSL's EVP interface.
#include "signing_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/hex.hpp"
#include "quillmere/owned.hpp"
#include "quillmere/posix_io.hpp"

namespace release {
namespace {

using Bio = quillmere::Owned<BIO, &BIO_free>;

// Reads errno, so it must be called before anything else can overwrite the failed call's code.
std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

void SigningKey::free_key(EVP_PKEY* key) {
  EVP_PKEY_free(key);
}

std::expected<SigningKey, std::string> SigningKey::generate() {
  const quillmere::Owned<EVP_PKEY_CTX, &EVP_PKEY_CTX_free> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  // The order matters: a null context stops the chain before it is used. These OpenSSL calls
  // report failure as zero or a negative number, hence the comparison with 1.
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    return std::unexpected("cannot generate an Ed25519 key");
  }
  return SigningKey(key);
}

namespace {

// What OpenSSL's passphrase callback is given, and what it saw.
struct PassphraseRequest {
  // Borrowed from load's caller; the request lives only on load's stack, during the one PEM call.
  const std::optional<std::string>* passphrase;
  // Lets load tell a protected key that did not open from a file that holds no key at all.
  bool asked = false;
};

// Hands over the passphrase, or refuses when there is none: with a callback of our own OpenSSL
// never falls back to prompting on the terminal.
int give_passphrase(char* buffer, int size, int /*writing*/, void* data) {
  auto& request = *static_cast<PassphraseRequest*>(data);
  // Set before either refusal below, so load learns that the key is encrypted even when no
  // passphrase is handed over.
  request.asked = true;
  if (!*request.passphrase) return -1;
  const std::string& text = **request.passphrase;
  // A passphrase too long for OpenSSL's buffer is refused, not cut short.
  if (text.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, text.data(), text.size());
  // OpenSSL goes by this length, so no terminating zero is copied.
  return static_cast<int>(text.size());
}

}  // namespace

std::expected<SigningKey, std::string> SigningKey::load(
    const std::filesystem::path& file, const std::optional<std::string>& passphrase) {
  // Cleared so that the message below cannot report a stale code from an earlier call.
  errno = 0;
  const Bio bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return std::unexpected(system_error("cannot read the key file " + file.string()));
  PassphraseRequest request{&passphrase};
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &give_passphrase, &request);
  // OpenSSL queues its errors per thread; left there, they could be taken for the failure of a
  // later call.
  ERR_clear_error();
  if (key == nullptr) {
    if (request.asked && !passphrase) {
      return std::unexpected(file.string() +
                             " is protected by a passphrase; give it with --passphrase-file");
    }
    if (request.asked) {
      return std::unexpected("the passphrase does not open " + file.string());
    }
    return std::unexpected(file.string() + " holds no PEM private key");
  }
  // Takes ownership before the type check, so that a key of another type is freed on the early
  // return.
  SigningKey loaded(key);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    return std::unexpected(file.string() + " is not an Ed25519 key");
  }
  return loaded;
}

std::expected<void, std::string> SigningKey::save_new(const std::filesystem::path& file) const {
  // The key goes through secure heap memory and never sits in a file readable by others: the file
  // is created 0600 (the umask can only take bits away) and made exactly 0600 before any write.
  const Bio pem(BIO_new(BIO_s_secmem()));
  // With no cipher and no passphrase callback the PEM is written unencrypted, so load opens it
  // without asking for a passphrase.
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected("cannot encode the key");
  }
  char* data = nullptr;
  // data points into the BIO's own memory and is not a copy, so pem must outlive the write below.
  const long length = BIO_get_mem_data(pem.get(), &data);
  if (length <= 0 || data == nullptr) return std::unexpected("cannot encode the key");

  // O_EXCL makes the check for an existing file and the creation one step, so an existing key is
  // never overwritten.
  quillmere::FileDescriptor out(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) {
    if (errno == EEXIST)
      return std::unexpected(file.string() + " already exists; not replacing it");
    return std::unexpected(system_error("cannot create " + file.string()));
  }
  // Holds the first error; each later step runs only while it is empty.
  std::string failure;
  if (::fchmod(out.get(), 0600) != 0)
    failure = system_error("cannot set the mode of " + file.string());
  if (failure.empty()) {
    const auto written = quillmere::posix::write_all(
        out.get(), std::string_view(data, static_cast<std::size_t>(length)));
    if (!written) failure = "cannot write " + file.string() + ": " + written.error().message();
  }
  if (failure.empty() && ::fsync(out.get()) != 0)
    failure = system_error("cannot sync " + file.string());
  // Close is checked too, since some file systems report a failed write only then.
  if (failure.empty() && out.close() != 0) failure = system_error("cannot write " + file.string());
  if (!failure.empty()) {
    // O_EXCL guarantees that this call created the file, so removing it cannot delete an earlier
    // key. The message is already built, so a changed errno does no harm.
    out.close();
    ::unlink(file.c_str());
    return std::unexpected(failure);
  }
  return {};
}

std::array<std::uint8_t, 32> SigningKey::public_key() const {
  std::array<std::uint8_t, 32> raw{};
  // Passed in as the room available and overwritten with the number of bytes written.
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);  // cannot fail for Ed25519
  return raw;
}

std::expected<std::vector<std::uint8_t>, std::string> SigningKey::sign(
    std::string_view message) const {
  const quillmere::Owned<EVP_MD_CTX, &EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // An Ed25519 signature is always 64 bytes.
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // the single EVP_DigestSign call, not in pieces.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    return std::unexpected("signing failed");
  }
  return signature;
}

// Returns the first line without its line ending. An empty first line gives an empty passphrase,
// not an error.
std::expected<std::string, std::string> read_passphrase(const std::filesystem::path& file) {
  quillmere::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return std::unexpected(system_error("cannot open the passphrase file " + file.string()));
  // A passphrase is a line; more than this is no passphrase file.
  constexpr std::size_t LIMIT = 1024;
  // The extra byte shows whether the file goes past the limit: 1024 bytes pass, and reading 1025
  // means it is too long.
  std::array<std::uint8_t, LIMIT + 1> buffer{};
  const auto got = quillmere::posix::read_full(in.get(), buffer);
  if (!got) {
    return std::unexpected("cannot read the passphrase file " + file.string() + ": " +
                           got.error().message());
  }
  if (*got > LIMIT) {
    return std::unexpected("the passphrase file " + file.string() + " is longer than a line");
  }
  std::string text(reinterpret_cast<const char*>(buffer.data()), *got);
  // Without a newline, find gives npos and the whole text is kept.
  text = text.substr(0, text.find('\n'));
  // Drops the carriage return of a Windows line ending, so "abc\r\n" gives "abc".
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::optional<std::array<std::uint8_t, 32>> parse_public_key(std::string_view hex) {
  std::array<std::uint8_t, 32> raw{};
  if (!quillmere::from_hex(hex, raw)) return std::nullopt;
  return raw;
}

}  // namespace release
