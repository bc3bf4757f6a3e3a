// Feed texts with nlohmann-json's ordered documents; its exceptions stay inside this file.
#include "feed_json.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace release {
namespace {

nlohmann::ordered_json artifact_json(const launcher::updates::Artifact& artifact) {
  return {{"sha256", artifact.sha256}, {"size", artifact.size}};
}

}  // namespace

std::expected<std::string, std::string> release_payload(const launcher::updates::Release& release) {
  nlohmann::ordered_json payload;
  payload["version"] = release.version;
  payload["platform"] = release.platform;
  payload["revision"] = release.revision;
  payload["launcher_build"] = release.launcher_build;
  payload["game"] = artifact_json(release.game);
  payload["launcher"] = artifact_json(release.launcher);
  if (release.expires) payload["expires"] = *release.expires;
  // Only a release with content names it, so that a release without stays byte for byte what
  // every launcher before the key knew.
  if (release.content) {
    payload["content"] = {{"manifest", release.content->manifest}, {"size", release.content->size}};
  }
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("a text field of the release is not UTF-8");
  }
}

std::expected<std::string, std::string> envelope(std::string_view payload,
                                                 std::span<const std::uint8_t> signature) {
  nlohmann::ordered_json document;
  document["payload"] = std::string(payload);
  document["signature"] = std::vector<std::uint8_t>(signature.begin(), signature.end());
  try {
    return document.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("the payload is not UTF-8 text");
  }
}

}  // namespace release
