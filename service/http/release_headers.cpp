#include "http/release_headers.hpp"

namespace service {

namespace {

constexpr std::string_view ARTIFACT = ".bin";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

CacheHeaders cache_headers(std::string_view name) {
  if (name.ends_with(ARTIFACT)) {
    return {.etag = "\"" + std::string(name.substr(0, name.size() - ARTIFACT.size())) + "\"",
            .cache_control = "private, max-age=31536000, immutable"};
  }
  return {.etag = {}, .cache_control = "no-cache"};
}

bool none_match(std::string_view if_none_match, std::string_view etag) {
  if (etag.empty()) return false;
  const std::string_view field = trim(if_none_match);
  if (field == "*") return true;
  // Entity tags are quoted and hold no quote themselves, so a comma inside one cannot occur in
  // a tag of ours; splitting on commas is enough to find ours.
  std::string_view rest = field;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view tag = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

bool range_applies(std::string_view if_range, std::string_view etag) {
  return !etag.empty() && trim(if_range) == etag;
}

}  // namespace service
