#include "accounts/password.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

#include "quillmere/hex.hpp"

namespace service {

namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;
constexpr std::string_view PBKDF2_PREFIX = "$pbkdf2-sha256$i=";
// Beyond this an earlier record is taken as damaged rather than spending minutes on it.
constexpr std::uint32_t PBKDF2_MOST_ITERATIONS = 100'000'000;

// The start of every hash made with today's parameters.
std::string current_prefix() {
  return "$argon2id$v=19$m=" + std::to_string(ARGON2_MEMORY_KIB) +
         ",t=" + std::to_string(ARGON2_PASSES) + ",p=" + std::to_string(ARGON2_LANES) + "$";
}

std::optional<std::vector<std::uint8_t>> bytes_of(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (text.size() % 2 != 0 || !quillmere::from_hex(text, bytes)) return std::nullopt;
  return bytes;
}

bool pbkdf2_matches(std::string_view password, std::string_view stored) {
  // i=<iterations>$<salt hex>$<hash hex>
  std::string_view rest = stored.substr(PBKDF2_PREFIX.size());
  std::uint32_t iterations = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), iterations);
  if (error != std::errc() || iterations == 0 || iterations > PBKDF2_MOST_ITERATIONS) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (!rest.starts_with('$')) return false;
  rest.remove_prefix(1);
  const std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  const auto salt = bytes_of(rest.substr(0, dollar));
  const auto hash = bytes_of(rest.substr(dollar + 1));
  if (!salt || !hash || hash->empty() || hash->size() > 64) return false;
  std::vector<std::uint8_t> derived(hash->size());
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(derived.size()), derived.data()) != 1) {
    return false;
  }
  return CRYPTO_memcmp(derived.data(), hash->data(), derived.size()) == 0;
}

// The hash's working memory (19 MiB) is mapped for each hash and unmapped after it. Left to
// malloc, each thread that ever hashed would keep such a block in its arena, and a burst of
// sign-ins would leave the service hundreds of MiB larger for good.
int map_memory(std::uint8_t** memory, std::size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = static_cast<std::uint8_t*>(mapped);
  return ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t bytes) {
  static_cast<void>(::munmap(memory, bytes));
}

// Bounds on the parameters of a stored Argon2id hash: beyond them a record is taken as damaged
// rather than spending seconds or gigabytes on it.
constexpr std::uint32_t ARGON2_MOST_MEMORY_KIB = 256 * 1024;
constexpr std::uint32_t ARGON2_MOST_PASSES = 16;
constexpr std::uint32_t ARGON2_MOST_LANES = 8;
constexpr std::size_t ARGON2_MOST_BYTES = 64;

struct Argon2Parameters {
  std::uint32_t memory_kib = ARGON2_MEMORY_KIB;
  std::uint32_t passes = ARGON2_PASSES;
  std::uint32_t lanes = ARGON2_LANES;
};

bool argon2id(std::string_view password, std::span<const std::uint8_t> salt,
              const Argon2Parameters& parameters, std::span<std::uint8_t> out) {
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads the password and the salt.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = parameters.passes;
  context.m_cost = parameters.memory_kib;
  context.lanes = parameters.lanes;
  context.threads = parameters.lanes;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = map_memory;
  context.free_cbk = unmap_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&context, Argon2_id) == ARGON2_OK;
}

// libargon2's encoding: standard base64 without padding.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  while (text.ends_with('=')) text.pop_back();
  return text;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 == 1 || text.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  std::vector<std::uint8_t> bytes(padded.size() / 4 * 3);
  if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                      static_cast<int>(padded.size())) < 0) {
    return std::nullopt;
  }
  bytes.resize(text.size() * 3 / 4);
  // The bits beyond the last whole byte must be zero, as the encoder leaves them: one record has
  // one spelling.
  if (base64(bytes) != text) return std::nullopt;
  return bytes;
}

// "<key>=<number>" at the front of `rest`, up to and without `end`.
std::optional<std::uint32_t> take_number(std::string_view& rest, std::string_view key, char end) {
  if (!rest.starts_with(key)) return std::nullopt;
  rest.remove_prefix(key.size());
  std::uint32_t value = 0;
  const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || stop == rest.data() || stop == rest.data() + rest.size() ||
      *stop != end || (rest.front() == '0' && stop - rest.data() > 1)) {
    return std::nullopt;
  }
  rest.remove_prefix(static_cast<std::size_t>(stop - rest.data()) + 1);
  return value;
}

// $argon2id$v=19$m=<kib>,t=<passes>,p=<lanes>$<salt>$<hash>
bool argon2id_matches(std::string_view password, std::string_view stored) {
  std::string_view rest = stored.substr(std::string_view("$argon2id$").size());
  const auto version = take_number(rest, "v=", '$');
  Argon2Parameters parameters;
  const auto memory = take_number(rest, "m=", ',');
  const auto passes = take_number(rest, "t=", ',');
  const auto lanes = take_number(rest, "p=", '$');
  if (version != ARGON2_VERSION_13 || !memory || !passes || !lanes) return false;
  if (*memory > ARGON2_MOST_MEMORY_KIB || *passes == 0 || *passes > ARGON2_MOST_PASSES ||
      *lanes == 0 || *lanes > ARGON2_MOST_LANES || *memory < 8 * *lanes) {
    return false;
  }
  parameters = {.memory_kib = *memory, .passes = *passes, .lanes = *lanes};
  const std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return false;
  const auto salt = from_base64(rest.substr(0, dollar));
  const auto hash = from_base64(rest.substr(dollar + 1));
  if (!salt || !hash || salt->size() < ARGON2_MIN_SALT_LENGTH || hash->size() < ARGON2_MIN_OUTLEN ||
      hash->size() > ARGON2_MOST_BYTES) {
    return false;
  }
  std::vector<std::uint8_t> derived(hash->size());
  if (!argon2id(password, *salt, parameters, derived)) return false;
  return CRYPTO_memcmp(derived.data(), hash->data(), derived.size()) == 0;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, SALT_BYTES> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
  std::array<std::uint8_t, HASH_BYTES> hash{};
  if (!argon2id(password, salt, {}, hash)) return std::nullopt;
  return current_prefix() + base64(salt) + "$" + base64(hash);
}

bool password_matches(std::string_view password, std::string_view stored) {
  if (stored.starts_with("$argon2id$")) return argon2id_matches(password, stored);
  if (stored.starts_with(PBKDF2_PREFIX)) return pbkdf2_matches(password, stored);
  return false;
}

bool needs_rehash(std::string_view stored) {
  static const std::string prefix = current_prefix();
  return !stored.starts_with(prefix);
}

void spend_a_check(std::string_view password) {
  // A hash of today's shape that no password matches: all-zero salt and hash.
  static const std::string nobody =
      current_prefix() + "AAAAAAAAAAAAAAAAAAAAAA$" + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  static_cast<void>(password_matches(password, nobody));
}

}  // namespace service
