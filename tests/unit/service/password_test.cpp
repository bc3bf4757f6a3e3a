/*
 * Checks how passwords are hashed, matched and marked for rehashing across two stored formats,
 * Argon2id and PBKDF2-SHA256. Records come from the service, from libargon2 or OpenSSL, or are
 * written by hand, and go through password_matches and needs_rehash. The tests share no state, and
 * each makes the records it needs.
 */
#include "accounts/password.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "quillmere/hex.hpp"

namespace {

// A record as the first release stored it, in the text the migration turns it into.
std::string pbkdf2_record(std::string_view password, std::uint32_t iterations) {
  const std::vector<std::uint8_t> salt(16, 0x5a);
  std::vector<std::uint8_t> hash(32);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), static_cast<int>(iterations),
                              EVP_sha256(), static_cast<int>(hash.size()), hash.data()),
            1);
  return "$pbkdf2-sha256$i=" + std::to_string(iterations) + "$" + quillmere::hex(salt) + "$" +
         quillmere::hex(hash);
}

TEST(Password, NewHashesAreArgon2idWithTodaysParametersAndAFreshSalt) {
  const auto first = service::hash_password("correct horse");
  const auto second = service::hash_password("correct horse");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(service::password_matches("correct horse", *first));
  EXPECT_FALSE(service::password_matches("correct horsE", *first));
  EXPECT_FALSE(service::password_matches("correct horse ", *first));
  EXPECT_FALSE(service::needs_rehash(*first));
}

// Our encoding is libargon2's own, both ways: hashes stored before keep matching, and a hash made
// here verifies with the library's encoded form.
TEST(Password, HashesReadAndWriteLibargon2sEncoding) {
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string theirs(128, '\0');
  ASSERT_EQ(argon2id_hash_encoded(2, 19 * 1024, 1, "correct horse", 13, salt, sizeof salt, 32,
                                  theirs.data(), theirs.size()),
            ARGON2_OK);
  // The library writes a C string into the larger buffer, so the unused zero bytes must be cut off
  // before the text can count as a record.
  theirs.resize(theirs.find('\0'));
  EXPECT_TRUE(service::password_matches("correct horse", theirs)) << theirs;
  EXPECT_FALSE(service::password_matches("correct horsf", theirs));
  // Other parameters, a longer salt and hash, as a record may hold them.
  std::string other(160, '\0');
  // Three passes, 8 MiB, two lanes, 12 bytes of the salt and a 40-byte hash: matching has to take
  // all of these from the record, not from the parameters for new hashes.
  ASSERT_EQ(
      argon2id_hash_encoded(3, 8 * 1024, 2, "pw", 2, salt, 12, 40, other.data(), other.size()),
      ARGON2_OK);
  other.resize(other.find('\0'));
  EXPECT_TRUE(service::password_matches("pw", other)) << other;

  const auto ours = service::hash_password("correct horse");
  ASSERT_TRUE(ours);
  EXPECT_EQ(argon2id_verify(ours->c_str(), "correct horse", 13), ARGON2_OK) << *ours;
}

TEST(Password, EarlierPbkdf2RecordsStillMatchAndAskForARehash) {
  const std::string record = pbkdf2_record("an old password", 1000);
  EXPECT_TRUE(service::password_matches("an old password", record));
  EXPECT_FALSE(service::password_matches("an old passwore", record));
  EXPECT_TRUE(service::needs_rehash(record));
}

TEST(Password, StoredTextsOfNoKnownShapeMatchNothing) {
  const std::string good = pbkdf2_record("pw", 1000);
  const std::string argon = *service::hash_password("pw");
  // Most entries spoil one part of a valid record. The search from 18 skips the '$' at 14 and
  // finds the one after i=1000. Argon2 fields are unpadded base64: 22 characters hold 132 bits for
  // a 16-byte salt, so the last 4 must be zero. A final B sets one of them, and a trailing '=' is
  // refused too.
  const std::vector<std::string> broken = {
      "",
      "pw",
      "$pbkdf2-sha256$i=0$" + good.substr(good.find('$', 18) + 1),
      "$pbkdf2-sha256$i=999999999$00$00",
      "$pbkdf2-sha256$i=1000$zz$00",
      "$pbkdf2-sha256$i=1000$00$",
      "$pbkdf2-sha256$i=1000$0$00",
      "$pbkdf2-sha256$i=1000",
      "$pbkdf2-sha512$i=1000$00$00",
      good.substr(0, good.size() - 1),
      "$argon2i" + argon.substr(9),
      argon.substr(0, argon.size() - 4),
      "$argon2id$v=19$m=19456,t=2,p=1$",
      "$argon2id$v=16$" + argon.substr(15),
      "$argon2id$v=19$m=019456" + argon.substr(argon.find(',')),
      "$argon2id$v=19$m=9999999,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAA$" + std::string(43, 'A'),
      "$argon2id$v=19$m=19456,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAA=$" + std::string(43, 'A'),
      "$argon2id$v=19$m=19456,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAB$" + std::string(43, 'A'),
  };
  for (const std::string& stored : broken) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(service::password_matches("pw", stored));
  }
}

TEST(Password, WeakerArgon2idParametersAskForARehash) {
  // Only the memory differs from the current parameters, 4096 against 19456 KiB, so it alone must
  // trigger the rehash. No password is involved, so the hash only needs a valid length: 43
  // characters for 32 bytes.
  const std::string weaker =
      "$argon2id$v=19$m=4096,t=2,p=1$AAAAAAAAAAAAAAAAAAAAAA$" + std::string(43, 'A');
  EXPECT_TRUE(service::needs_rehash(weaker));
}

}  // namespace
