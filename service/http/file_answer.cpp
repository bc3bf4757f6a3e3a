/*
 * Picks one of four replies for a release file, 304, 416, 206 or 200, and builds the matching
 * fields and body. If-None-Match is settled first, so a client that already has the current file
 * gets 304 even when it also asks for a range. If-Range only decides whether the Range header is
 * looked at. The file goes into the reply for 200 and 206 alone; otherwise it is released on
 * return.
 */
#include "http/file_answer.hpp"

#include <string>
#include <utility>
#include <variant>

#include "http/ranges.hpp"

namespace service {

Reply file_answer(const boost::beast::http::fields& request, ReleaseFile file,
                  const CacheHeaders& cache) {
  namespace http = boost::beast::http;
  if (none_match(request[http::field::if_none_match], cache.etag)) {
    Reply current{.status = 304, .fields = {}, .body = NoBody{}};
    if (!cache.etag.empty()) current.fields.emplace_back("ETag", cache.etag);
    if (!cache.cache_control.empty()) {
      current.fields.emplace_back("Cache-Control", std::string(cache.cache_control));
    }
    return current;
  }
  const std::uint64_t size = file.size();
  // An If-Range that is not this file's own tag names another version: the whole file is the
  // safe answer.
  const RangeAnswer range = request.count(http::field::if_range) > 0 &&
                                    !range_applies(request[http::field::if_range], cache.etag)
                                ? RangeAnswer{WholeFile{}}
                                : byte_range(request[http::field::range], size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    return {.status = 416,
            .fields = {{"Content-Type", "text/plain"},
                       {"Content-Range", "bytes */" + std::to_string(size)}},
            .body = std::string()};
  }
  // Null when the whole file is to be sent; the status, Content-Range and extent below all follow
  // from it.
  const auto* part = std::get_if<ByteRange>(&range);
  Reply whole{
      .status = part ? 206 : 200,
      .fields = {{"Content-Type", std::string(file.content_type())}, {"Accept-Ranges", "bytes"}},
      .body = NoBody{}};
  if (!cache.etag.empty()) whole.fields.emplace_back("ETag", cache.etag);
  whole.fields.emplace_back("Cache-Control", std::string(cache.cache_control));
  if (part) {
    whole.fields.emplace_back("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                   std::to_string(part->last) + "/" +
                                                   std::to_string(size));
  }
  const std::uint64_t first = part ? part->first : 0;
  // Both ends of a range are inclusive, hence the added one: first 100 and last 199 give 100
  // bytes.
  const std::uint64_t length = part ? part->last - part->first + 1 : size;
  // The file is moved away here, so its size and content type have to be read earlier.
  whole.body.emplace<FileBody>(std::move(file), first, length);
  return whole;
}

}  // namespace service
