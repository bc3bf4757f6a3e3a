// The caching headers of release answers. An artifact is named by its SHA-256 and never changes,
// so its digest is its entity tag and a client or cache may keep it for a year without asking
// again; the feed names the current release and must be asked for every time.
#pragma once

#include <string>
#include <string_view>

namespace service {

struct CacheHeaders {
  std::string etag;  // quoted, or empty when the answer has none
  std::string_view cache_control;
};

// For a release file name that release_name_ok() accepts.
CacheHeaders cache_headers(std::string_view name);

// If-None-Match: true when the header's list holds "*" or an entity tag that matches `etag`
// by the weak comparison (a "W/" prefix is ignored), so the answer is 304. False without an
// entity tag of our own.
bool none_match(std::string_view if_none_match, std::string_view etag);

// If-Range: true when the header is exactly our strong entity tag, so the Range header applies;
// a date, a weak tag or another tag means the client's copy may differ and gets the whole file.
bool range_applies(std::string_view if_range, std::string_view etag);

}  // namespace service
