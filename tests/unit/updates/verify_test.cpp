// verify(): the signature over the unescaped payload, the strict reading of both documents and the
// content checks. Feeds are signed with the build's development key and checked against it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "constants.hpp"
#include "release/signing_key.hpp"
#include "support/signing.hpp"
#include "updates/feed.hpp"

namespace {

using launcher::updates::Release;
using namespace quillmere::test;

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // No match and a second match both throw, so a case whose text no longer fits the sample fails
  // instead of testing an unedited or wrongly edited feed.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    throw std::runtime_error("not exactly once in the payload: " + std::string(from));
  }
  return text.replace(at, from.size(), to);
}

// Signs the text exactly as given, whether or not it is a valid release. A refusal of such a feed
// therefore comes from the reading or the content checks, not from the signature.
std::string signed_payload(const std::string& payload) {
  return envelope(payload, sign(payload));
}

// A correctly signed feed whose payload is the sample release's JSON with one edit.
std::string edited(std::string_view from, std::string_view to) {
  return signed_payload(replaced(release_json(sample_release()), from, to));
}

// The change is made before the release is serialised and signed, so the signature matches and the
// changed field decides the outcome.
std::string with_release(const std::function<void(Release&)>& change) {
  Release release = sample_release();
  change(release);
  return signed_feed(release);
}

const std::string SHA_A(64, 'a');

struct Case {
  std::string name;
  // A function rather than a finished string, so the feed is built while its own test runs. An
  // exception from replaced() then fails that one case instead of the program's start-up.
  std::function<std::string()> feed;
  bool accepted;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

// Limits are tested on both sides: an archive size of 134217728 (128 MiB) passes and 134217729
// does not, and revision UINT64_MAX passes while 18446744073709551616, one more, does not.
// Revisions 5.0 and 5e0 are whole numbers yet refused, because the reader wants plain unsigned
// digits; -0 fails for the same reason. Upper-case hex is accepted in a digest, but upper case in
// the platform text is not.
const Case CASES[] = {
    // Accepted.
    {"Good", [] { return signed_feed(sample_release()); }, true},
    {"LargestRevision", [] { return with_release([](Release& r) { r.revision = UINT64_MAX; }); },
     true},
    {"SizeAtLimit", [] { return with_release([](Release& r) { r.game.size = 134217728; }); }, true},
    {"UpperCaseSha",
     [] { return with_release([](Release& r) { r.launcher.sha256 = std::string(64, 'F'); }); },
     true},
    {"ExtraKeysEverywhere",
     [] {
       // The unknown value nests objects, arrays, a negative number, a fraction, null and a
       // boolean, so skipping it has to work for the full range of JSON values.
       std::string payload = replaced(release_json(sample_release()), "{\"version\"",
                                      "{\"notes\":{\"a\":[-1,2.5,null,true,{\"b\":\"c\"}]},"
                                      "\"version\"");
       // The match runs on into "launcher" because both the game and the launcher have size 100,
       // and replaced() refuses text that occurs twice.
       payload = replaced(payload, "\"size\":100},\"launcher\"",
                          "\"size\":100,\"mirror\":[1e9,\"x\"]},\"launcher\"");
       const std::string feed = envelope(payload, sign(payload));
       // This key goes in after signing and does no harm: the signature covers the payload text,
       // not the envelope around it.
       return replaced(feed, "{\"payload\"", "{\"comment\":[{}],\"payload\"");
     },
     true},
    {"PayloadReEscaped",
     [] {
       // The envelope writes the same payload text with other escapes: \/ for a slash, \u0022
       // for a quote, \u0061 for an "a". The signature covers the unescaped text.
       Release release = sample_release();
       // Supplies the slash and the "a" that the next edits write as escapes.
       release.version = "1.0/beta";
       std::string feed = signed_feed(release);
       feed = replaced(feed, "1.0/beta", "1.0\\/bet\\u0061");
       // Inside the envelope the payload's quotes are already escaped, so the text to find is
       // \"platform\" with its backslashes. Just the opening quote is rewritten.
       return replaced(feed, "\\\"platform\\\"", "\\u0022platform\\\"");
     },
     true},
    {"ArrayForms",
     [] {
       // Fields are given by position instead of by name. The game is an array too while the
       // launcher stays an object, so the two forms may be mixed within one payload.
       return signed_payload("[\"1.0.0\",\"macos-arm64\",1,1,[\"" + SHA_A +
                             "\",100],{\"sha256\":\"" + std::string(64, 'b') + "\",\"size\":100}]");
     },
     true},
    {"EnvelopeAsArray",
     [] {
       const std::string payload = release_json(sample_release());
       std::string feed = envelope(payload, sign(payload));
       // Turns {"payload":P,"signature":[...]} into [P,[...]]. The payload's own quotes are
       // escaped, so these unescaped patterns match the envelope's keys and nothing inside the
       // payload.
       feed = replaced(feed, "{\"payload\":", "[");
       feed = replaced(feed, ",\"signature\":[", ",[");
       feed.back() = ']';
       return feed;
     },
     true},
    {"TrailingWhitespace", [] { return signed_feed(sample_release()) + " \n\t\r "; }, true},

    // Signature and envelope.
    {"PayloadChangedByOneByte",
     [] {
       const std::string payload = release_json(sample_release());
       // The payload with 1.0.1 is still a well-formed release, but the signature was made over
       // the text with 1.0.0, so the signature check has to refuse it.
       return envelope(replaced(payload, "1.0.0", "1.0.1"), sign(payload));
     },
     false},
    {"Signature63",
     [] {
       const std::string payload = release_json(sample_release());
       auto signature = sign(payload);
       // One byte short of the 64 that a signature has.
       signature.pop_back();
       return envelope(payload, signature);
     },
     false},
    {"Signature65",
     [] {
       const std::string payload = release_json(sample_release());
       auto signature = sign(payload);
       // The first 64 bytes are still a valid signature, so a reader that ignored the surplus byte
       // would accept this feed. The exact length has to be enforced.
       signature.push_back(0);
       return envelope(payload, signature);
     },
     false},
    {"SignatureElementAbove255",
     [] {
       const std::string payload = release_json(sample_release());
       auto signature = sign(payload);
       const std::string feed = envelope(payload, signature);
       // Cuts off the last element with the closing brackets and writes it back 256 higher. If the
       // last byte is 7, ",7]}" becomes ",263]}". Narrowed to a byte, 263 is 7 again and the
       // signature would verify, so the range must be checked before the conversion.
       const std::string last = "," + std::to_string(signature.back()) + "]}";
       return feed.substr(0, feed.size() - last.size()) + "," +
              std::to_string(signature.back() + 256) + "]}";
     },
     false},
    {"SignatureOfOtherPayload",
     [] { return envelope(release_json(sample_release()), sign("other")); }, false},
    {"TrailingDataAfterEnvelope", [] { return signed_feed(sample_release()) + " {}"; }, false},
    {"NulThenDataAfterEnvelope",
     [] { return signed_feed(sample_release()) + std::string(1, '\0') + "junk"; }, false},
    {"RepeatedEnvelopeKey",
     [] {
       const std::string payload = release_json(sample_release());
       std::string feed = envelope(payload, sign(payload));
       // The closing brace becomes a comma, so the second payload key lands in the same object. A
       // repeated key is refused outright, rather than the first or the last one winning.
       feed.back() = ',';
       return feed + "\"payload\":\"x\"}";
     },
     false},
    {"NotJson", [] { return std::string("not a feed"); }, false},
    {"Empty", [] { return std::string(); }, false},

    // The payload's format.
    {"MissingLauncher",
     [] {
       // Removes the launcher object together with its leading comma, which leaves valid JSON that
       // lacks a required key.
       return edited(",\"launcher\":{\"sha256\":\"" + std::string(64, 'b') + "\",\"size\":100}",
                     "");
     },
     false},
    {"RevisionString", [] { return edited("\"revision\":1", "\"revision\":\"1\""); }, false},
    {"RevisionFraction", [] { return edited("\"revision\":1", "\"revision\":5.0"); }, false},
    {"RevisionExponent", [] { return edited("\"revision\":1", "\"revision\":5e0"); }, false},
    {"RevisionNegative", [] { return edited("\"revision\":1", "\"revision\":-1"); }, false},
    {"RevisionMinusZero", [] { return edited("\"revision\":1", "\"revision\":-0"); }, false},
    {"RevisionAbove64Bits",
     [] { return edited("\"revision\":1", "\"revision\":18446744073709551616"); }, false},
    {"RepeatedRevision", [] { return edited("\"revision\":1", "\"revision\":1,\"revision\":2"); },
     false},
    {"PayloadTrailingData", [] { return signed_payload(release_json(sample_release()) + "x"); },
     false},
    {"ArrayFormTooLong",
     [] {
       // Six positions are filled correctly and the 3 is a seventh, so it is the surplus element
       // that gets the array refused.
       return signed_payload("[\"1.0.0\",\"macos-arm64\",1,1,[\"" + SHA_A + "\",100],[\"" + SHA_A +
                             "\",100],3]");
     },
     false},

    // Content checks.
    {"RevisionZero", [] { return with_release([](Release& r) { r.revision = 0; }); }, false},
    {"LauncherBuildZero", [] { return with_release([](Release& r) { r.launcher_build = 0; }); },
     false},
    {"PlatformX64", [] { return with_release([](Release& r) { r.platform = "macos-x64"; }); },
     false},
    {"PlatformOneCharacter",
     [] { return with_release([](Release& r) { r.platform = "macos-arm65"; }); }, false},
    {"PlatformUpperCase",
     [] { return with_release([](Release& r) { r.platform = "MACOS-ARM64"; }); }, false},
    {"PlatformTrailingSpace",
     [] { return with_release([](Release& r) { r.platform = "macos-arm64 "; }); }, false},
    {"GameSizeZero", [] { return with_release([](Release& r) { r.game.size = 0; }); }, false},
    {"GameSizeAboveLimit", [] { return with_release([](Release& r) { r.game.size = 134217729; }); },
     false},
    {"LauncherSizeZero", [] { return with_release([](Release& r) { r.launcher.size = 0; }); },
     false},
    {"LauncherSizeAboveLimit",
     [] { return with_release([](Release& r) { r.launcher.size = 134217729; }); }, false},
    {"GameSha63",
     [] { return with_release([](Release& r) { r.game.sha256 = std::string(63, 'a'); }); }, false},
    {"GameSha65",
     [] { return with_release([](Release& r) { r.game.sha256 = std::string(65, 'a'); }); }, false},
    {"GameShaWithG", [] { return with_release([](Release& r) { r.game.sha256[10] = 'g'; }); },
     false},
    {"LauncherSha63", [] { return with_release([](Release& r) { r.launcher.sha256.pop_back(); }); },
     false},
    {"LauncherShaWithG",
     [] { return with_release([](Release& r) { r.launcher.sha256[63] = 'g'; }); }, false},

    // The optional content key: the manifest's digest and size within 1 .. 64 MiB.
    {"ContentNamed",
     [] { return with_release([](Release& r) {
            // Exactly 64 MiB, the largest manifest size accepted; ContentSizeAboveLimit asks for
            // one byte more.
            r.content = {{SHA_A, 67108864}};
          }); }, true},
    {"ContentWithExtraKey",
     [] {
       // "size":100}} with two braces occurs once, since the launcher is the payload's last member
       // and its brace is followed by the payload's own. The replacement closes the launcher, then
       // adds content before the final brace. The unknown chunking key is ignored here as it is
       // elsewhere.
       return edited("\"size\":100}}", "\"size\":100},\"content\":{\"manifest\":\"" + SHA_A +
                                           "\",\"size\":5,\"chunking\":[1]}}");
     },
     true},
    // The array form has no place for optional keys, which older readers count as too many.
    {"ContentInArrayForm",
     [] {
       return signed_payload("[\"1.0.0\",\"macos-arm64\",1,1,[\"" + SHA_A + "\",100],[\"" + SHA_A +
                             "\",100],[\"" + SHA_A + "\",9]]");
     },
     false},
    {"ContentSizeZero", [] { return with_release([](Release& r) {
                               r.content = {{SHA_A, 0}};
                             }); },
     false},
    {"ContentSizeAboveLimit",
     [] { return with_release([](Release& r) {
            r.content = {{SHA_A, 67108865}};
          }); }, false},
    {"ContentSha63",
     [] { return with_release([](Release& r) {
            r.content = {{std::string(63, 'a'), 9}};
          }); },
     false},
    {"ContentMissingSize",
     [] {
       // The content key may be left out, but once it is there it needs both its digest and its
       // size.
       return edited("\"size\":100}}",
                     "\"size\":100},\"content\":{\"manifest\":\"" + SHA_A + "\"}}");
     },
     false},
    {"ContentNotAnObject",
     [] { return edited("\"size\":100}}", "\"size\":100},\"content\":\"" + SHA_A + "\"}"); },
     false},
    {"ContentRepeated",
     [] {
       // The two copies are identical and valid on their own, so the repetition is the reason for
       // the refusal.
       const std::string content = "\"content\":{\"manifest\":\"" + SHA_A + "\",\"size\":5}";
       return edited("\"size\":100}}", "\"size\":100}," + content + "," + content + "}");
     },
     false},
};

class VerifyCase : public testing::TestWithParam<Case> {};

TEST_P(VerifyCase, AcceptsOrRefuses) {
  const std::string feed = GetParam().feed();
  const auto release = launcher::updates::verify(bytes(feed), public_key());
  if (GetParam().accepted) {
    // Stops the case here on failure, because the next line dereferences the result.
    ASSERT_TRUE(release.has_value()) << feed;
    EXPECT_EQ(release->platform, launcher::updates::PLATFORM);
  } else {
    ASSERT_FALSE(release.has_value()) << feed;
    // Refused rows share one message, whichever check failed. The result does not say which rule
    // was hit, so a new row should break a single rule and leave the rest of the feed correct.
    EXPECT_EQ(release.error(), launcher::message::RELEASE_VERIFICATION_FAILED);
  }
}

// Row names become part of the test names, so GoogleTest needs them unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Feeds, VerifyCase, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& test) { return test.param.name; });

TEST(Verify, ReturnsTheSignedRelease) {
  Release release = sample_release();
  // The quotes are escaped once in the payload's JSON and again when that text becomes a string in
  // the envelope. The comparison at the end succeeds only if both layers are undone.
  release.version = "2.4 \"Harbour\"";
  release.revision = 42;
  release.launcher_build = 7;
  release.game = {std::string(64, 'c'), 5};
  release.content = {{std::string(64, 'd'), 1234}};
  const auto verified = launcher::updates::verify(bytes(signed_feed(release)), public_key());
  ASSERT_TRUE(verified.has_value());
  // Compares the whole release, so a field that was read wrongly or dropped shows up here.
  EXPECT_EQ(*verified, release);
}

TEST(Verify, ExtraKeysAreCoveredBySignature) {
  // An unknown key added after signing changes the payload text, so the signature fails.
  const std::string payload =
      replaced(release_json(sample_release()), "{\"version\"", "{\"notes\":\"a\",\"version\"");
  // The payload text without the added key, which is what gets signed for the refused feed.
  const std::string signature_source = release_json(sample_release());
  EXPECT_FALSE(
      launcher::updates::verify(bytes(envelope(payload, sign(signature_source))), public_key()));
  // The same payload passes once it is signed itself, which shows that the refusal above came from
  // the signature and not from the unknown key.
  EXPECT_TRUE(launcher::updates::verify(bytes(envelope(payload, sign(payload))), public_key()));
}

TEST(Verify, RefusesAnotherKey) {
  auto other = public_key();
  // One flipped bit is enough to make it a different key.
  other[0] ^= 1;
  const std::string feed = signed_feed(sample_release());
  // The feed must pass with the right key first, or the refusal below would prove nothing.
  ASSERT_TRUE(launcher::updates::verify(bytes(feed), public_key()));
  EXPECT_EQ(launcher::updates::verify(bytes(feed), other).error(),
            launcher::message::RELEASE_VERIFICATION_FAILED);
}

// While a signing key is rotated the launcher trusts the old and the new key: a feed signed by
// either verifies, one signed by a third key does not.
TEST(Verify, AFeedSignedByAnyOfSeveralKeysVerifies) {
  std::vector<release::SigningKey> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(*release::SigningKey::generate());
  // The third key is generated but left out of the trusted set, so its feed, for i = 2, is the one
  // expected to fail. The payload is the same for the three, which leaves the signer as the sole
  // difference.
  const std::array<std::array<std::uint8_t, 32>, 2> trusted = {keys[0].public_key(),
                                                               keys[1].public_key()};
  const std::string payload = release_json(sample_release());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string feed = envelope(payload, *keys[i].sign(payload));
    EXPECT_EQ(launcher::updates::verify(bytes(feed), trusted).has_value(), i < 2);
  }
}

TEST(Verify, UsesTheCompiledInKey) {
  // Sample feeds are signed with the development key. A build made with another release key would
  // rightly refuse them, so the test is skipped there.
  if (!dev_key_is_release_key()) GTEST_SKIP() << "the build was given another release key";
  // With no key argument, verify() uses the key built into the launcher.
  EXPECT_TRUE(launcher::updates::verify(bytes(signed_feed(sample_release()))));
}

}  // namespace

// A build for another platform checks its own platform text and nothing else changes; the feed it
// asks for is named after that text.
TEST(Verify, ChecksThePlatformItIsGiven) {
  using launcher::updates::verify;
  for (const std::string_view platform : {"linux-x86_64", "linux-arm64"}) {
    const std::string feed = with_release([&](Release& r) { r.platform = platform; });
    const auto verified = verify(bytes(feed), public_key(), platform);
    ASSERT_TRUE(verified.has_value()) << platform;
    EXPECT_EQ(verified->platform, platform);
    // The platform is compared in both directions: a Linux feed fails under the macOS text, and
    // the macOS sample fails under the Linux text on the next line.
    EXPECT_FALSE(verify(bytes(feed), public_key(), "macos-arm64")) << platform;
    EXPECT_FALSE(verify(bytes(signed_feed(sample_release())), public_key(), platform)) << platform;
  }
  // The same system with another processor is refused as well, so the whole text has to match.
  EXPECT_FALSE(verify(bytes(with_release([](Release& r) { r.platform = "linux-x86_64"; })),
                      public_key(), "linux-arm64"));
  // This build's own check is unchanged.
  EXPECT_EQ(launcher::updates::PLATFORM, "macos-arm64");
  // Without a platform argument the check falls back to this build's own PLATFORM.
  EXPECT_FALSE(
      verify(bytes(with_release([](Release& r) { r.platform = "linux-x86_64"; })), public_key()));
}

TEST(FeedName, IsThePlatformTextWithJson) {
  EXPECT_EQ(launcher::updates::feed_name("macos-arm64"), "macos-arm64.json");
  EXPECT_EQ(launcher::updates::feed_name("linux-x86_64"), "linux-x86_64.json");
}
