// The strict record readers on their own: forms, keys, integers and trailing data.
#include <gtest/gtest.h>

#include "updates/feed.hpp"

namespace {

using launcher::updates::read_artifact;
using launcher::updates::read_envelope;
using launcher::updates::read_release;

// Has the length and the digits of a SHA-256 in hex. The readers see just the record and not the
// data, so it need not match anything.
const std::string SHA(64, 'a');

// The document is a std::string because one case ends in a real zero byte, which a C string would
// lose.
struct ArtifactCase {
  std::string name;
  std::string json;
  bool accepted;
};

// Keeps the whole document out of GoogleTest's description of the parameter; the test body adds it
// on a failure.
std::ostream& operator<<(std::ostream& out, const ArtifactCase& c) {
  return out << c.name;
}

const ArtifactCase ARTIFACT_CASES[] = {
    {"Object", "{\"sha256\":\"" + SHA + "\",\"size\":7}", true},
    {"KeysInAnyOrder", "{\"size\":7,\"sha256\":\"" + SHA + "\"}", true},
    {"Array", "[\"" + SHA + "\",7]", true},
    {"Whitespace", " \n{ \"sha256\" : \"" + SHA + "\" , \"size\" : 7 }\t\r\n", true},
    {"EscapedKey", "{\"sha\\u0032\\u00356\":\"" + SHA + "\",\"size\":7}", true},
    {"UnknownKeysAnyValue",
     "{\"a\":{\"b\":[{\"c\":[[[-1.5e3]]]}],\"b\":1},\"sha256\":\"" + SHA +
         "\",\"z\":null,\"size\":7,\"y\":[true,false,\"s\",-0]}",
     true},
    {"UnknownKeysOddValues",
     "{\"a\":1e400,\"b\":-" + std::string(400, '9') + ",\"c\":\"\\ud800\",\"sha256\":\"" + SHA +
         "\",\"d\":[\"\\udc00\",{\"e\":1E-99999}],\"size\":7}",
     true},
    {"UnknownKeyLoneSurrogate", "{\"\\ud800\":0,\"sha256\":\"" + SHA + "\",\"size\":7}", true},
    {"LargestSize", "{\"sha256\":\"" + SHA + "\",\"size\":18446744073709551615}", true},

    {"SizeBeyondADouble", "{\"sha256\":\"" + SHA + "\",\"size\":1e400}", false},
    {"ShaLoneSurrogate", "{\"sha256\":\"\\ud800\",\"size\":7}", false},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"sha256\":\"" + SHA + "\",\"size\":7}", false},
    {"RepeatedLoneSurrogateKey",
     "{\"\\ud800\":0,\"sha256\":\"" + SHA + "\",\"size\":7,\"\\ud800\":0}", false},
    {"MissingSize", "{\"sha256\":\"" + SHA + "\"}", false},
    {"RepeatedKnownKey", "{\"sha256\":\"" + SHA + "\",\"size\":7,\"size\":7}", false},
    {"RepeatedUnknownKey", "{\"x\":1,\"sha256\":\"" + SHA + "\",\"size\":7,\"x\":1}", false},
    {"RepeatedViaEscape", "{\"sha256\":\"" + SHA + "\",\"size\":7,\"s\\u0069ze\":7}", false},
    {"SizeAbove64Bits", "{\"sha256\":\"" + SHA + "\",\"size\":18446744073709551616}", false},
    {"SizeNegative", "{\"sha256\":\"" + SHA + "\",\"size\":-7}", false},
    {"SizeMinusZero", "{\"sha256\":\"" + SHA + "\",\"size\":-0}", false},
    {"SizeFraction", "{\"sha256\":\"" + SHA + "\",\"size\":7.0}", false},
    {"SizeExponent", "{\"sha256\":\"" + SHA + "\",\"size\":7e0}", false},
    {"SizeString", "{\"sha256\":\"" + SHA + "\",\"size\":\"7\"}", false},
    {"SizeTrue", "{\"sha256\":\"" + SHA + "\",\"size\":true}", false},
    {"SizeNull", "{\"sha256\":\"" + SHA + "\",\"size\":null}", false},
    {"ShaNumber", "{\"sha256\":1,\"size\":7}", false},
    {"ArrayTooShort", "[\"" + SHA + "\"]", false},
    {"ArrayTooLong", "[\"" + SHA + "\",7,8]", false},
    {"ArrayWrongOrder", "[7,\"" + SHA + "\"]", false},
    {"TrailingValue", "{\"sha256\":\"" + SHA + "\",\"size\":7} {}", false},
    {"TrailingText", "{\"sha256\":\"" + SHA + "\",\"size\":7}x", false},
    {"TrailingNul", std::string("{\"sha256\":\"" + SHA + "\",\"size\":7}") + '\0', false},
    {"Truncated", "{\"sha256\":\"" + SHA + "\",\"size\":7", false},
    {"Scalar", "7", false},
    {"Comment", "{\"sha256\":\"" + SHA + "\",/* c */\"size\":7}", false},
    {"LeadingZero", "{\"sha256\":\"" + SHA + "\",\"size\":07}", false},
};

class ArtifactReader : public testing::TestWithParam<ArtifactCase> {};

TEST_P(ArtifactReader, AcceptsOrRefuses) {
  const auto artifact = read_artifact(GetParam().json);
  EXPECT_EQ(artifact.has_value(), GetParam().accepted) << GetParam().json;
  // A refused document holds no artifact to look at, so the digest is compared on success alone.
  if (artifact) {
    EXPECT_EQ(artifact->sha256, SHA);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ArtifactReader, testing::ValuesIn(ARTIFACT_CASES),
                         [](const testing::TestParamInfo<ArtifactCase>& test) {
                           // The name becomes part of the test name, so it must be unique and made
                           // of letters, digits or underscores.
                           return test.param.name;
                         });

// A record can be an object or an array of its values in a fixed order: version, platform,
// revision, launcher_build, game, launcher. The two levels are independent, so here both outer
// forms hold the game as an object and the launcher as an array.
TEST(ReleaseReader, ReadsBothFormsAlike) {
  const std::string artifact = "{\"sha256\":\"" + SHA + "\",\"size\":3}";
  const auto object = read_release(
      "{\"version\":\"v\",\"platform\":\"p\",\"revision\":4,"
      "\"launcher_build\":5,\"game\":" +
      artifact + ",\"launcher\":[\"" + SHA + "\",9]}");
  const auto array = read_release("[\"v\",\"p\",4,5," + artifact + ",[\"" + SHA + "\",9]]");
  ASSERT_TRUE(object.has_value());
  ASSERT_TRUE(array.has_value());
  // Equality alone would also hold if both forms were misread in the same way, so the fields are
  // then compared with literal values.
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->version, "v");
  EXPECT_EQ(object->revision, 4u);
  EXPECT_EQ(object->launcher_build, 5u);
  EXPECT_EQ(object->game.size, 3u);
  EXPECT_EQ(object->launcher.size, 9u);
}

// The expiry is the one optional key: absent or present in the object form (the array form has
// exactly the required values), never twice, never other than a plain integer.
TEST(ReleaseReader, ExpiresIsOptional) {
  // The same record in both forms but without the outer brackets, so that a case can put the
  // expiry before or after the required values.
  const std::string body =
      "\"version\":\"v\",\"platform\":\"p\",\"revision\":4,"
      "\"launcher_build\":5,\"game\":[\"" +
      SHA + "\",3],\"launcher\":[\"" + SHA + "\",9]";
  const std::string items = "\"v\",\"p\",4,5,[\"" + SHA + "\",3],[\"" + SHA + "\",9]";
  EXPECT_EQ(read_release("{" + body + "}")->expires, std::nullopt);
  EXPECT_EQ(read_release("[" + items + "]")->expires, std::nullopt);
  EXPECT_EQ(read_release("{" + body + ",\"expires\":1800000000}")->expires, 1800000000u);
  // The key may also come first, since the order of keys is free in the object form.
  EXPECT_EQ(read_release("{\"expires\":7," + body + "}")->expires, 7u);
  // A seventh value is one too many, even though it would be a valid expiry in the object form.
  EXPECT_FALSE(read_release("[" + items + ",1800000000]"));
  // The repeat is refused although both values are the same.
  EXPECT_FALSE(read_release("{" + body + ",\"expires\":1,\"expires\":1}"));
  EXPECT_FALSE(read_release("{" + body + ",\"expires\":\"1\"}"));
  EXPECT_FALSE(read_release("{" + body + ",\"expires\":1.5}"));
  EXPECT_FALSE(read_release("{" + body + ",\"expires\":-1}"));
}

TEST(ReleaseReader, RefusesAnArtifactThatBreaksTheRules) {
  const std::string prefix =
      "{\"version\":\"v\",\"platform\":\"p\",\"revision\":4,\"launcher_build\":5,\"game\":";
  const std::string launcher = ",\"launcher\":[\"" + SHA + "\",9]}";
  // The valid artifact comes first to show that the text around it is sound. The refusals below
  // can then come only from the artifact: a fraction as the size, a missing size, and a bare
  // string in place of a record.
  EXPECT_TRUE(read_release(prefix + "[\"" + SHA + "\",1]" + launcher));
  EXPECT_FALSE(read_release(prefix + "[\"" + SHA + "\",1.5]" + launcher));
  EXPECT_FALSE(read_release(prefix + "{\"sha256\":\"" + SHA + "\"}" + launcher));
  EXPECT_FALSE(read_release(prefix + "\"" + SHA + "\"" + launcher));
}

TEST(EnvelopeReader, ReadsUnescapedPayloadAndSignatureBytes) {
  const auto envelope =
      read_envelope("{\"signature\":[0,255,17],\"payload\":\"a\\/b\\u00e9\\n\\\"\"}");
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->payload, "a/b\xc3\xa9\n\"");
  // A JSON array with one number per byte; 0 and 255 are the two ends of the range.
  EXPECT_EQ(envelope->signature, (std::vector<std::uint8_t>{0, 255, 17}));
  // In the array form the payload comes first. An empty signature is well-formed to this reader,
  // which does not judge its length.
  EXPECT_TRUE(read_envelope("[\"x\",[]]"));
}

TEST(EnvelopeReader, RefusesBadSignatureArrays) {
  // 256 is one past the largest byte and -1 is below the smallest. 1.0 is refused next for its
  // form, by the same plain integer rule as the artifact size.
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\",\"signature\":[256]}"));
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\",\"signature\":[-1]}"));
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\",\"signature\":[1.0]}"));
  // Text is not turned into bytes, and an array inside the array does not count as a number.
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\",\"signature\":\"AAAA\"}"));
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\",\"signature\":[[1]]}"));
  EXPECT_FALSE(read_envelope("{\"payload\":{},\"signature\":[]}"));
  EXPECT_FALSE(read_envelope("{\"payload\":\"x\"}"));
}

TEST(EnvelopeReader, RefusesAByteOrderMark) {
  const std::string envelope = "{\"payload\":\"x\",\"signature\":[]}";
  // The same text passes without the mark, so the three bytes in front are the sole reason for the
  // refusal that follows.
  EXPECT_TRUE(read_envelope(envelope));
  EXPECT_FALSE(read_envelope("\xEF\xBB\xBF" + envelope));
  EXPECT_FALSE(
      read_release("\xEF\xBB\xBF[\"v\",\"p\",4,5,[\"" + SHA + "\",1],[\"" + SHA + "\",1]]"));
}

TEST(EnvelopeReader, SkipsDeeplyNestedUnknownValues) {
  // Skipping does not recurse, so depth costs no stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 100000 opening brackets and as many closing ones are one valid value. A reader that called
  // itself for each level would need 100000 nested calls here. The required keys come after the
  // deep value, so it has to be passed over exactly for them to be found.
  EXPECT_TRUE(read_envelope("{\"x\":" + deep + ",\"payload\":\"p\",\"signature\":[]}"));
}

}  // namespace
