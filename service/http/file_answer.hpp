// The answer with a release file to a player who holds a ticket: 304 when the client's copy is
// current, 416 for a range that starts past the end, else the whole file or the one range asked
// for, with its caching headers.
#pragma once

#include <boost/beast/http/fields.hpp>

#include "http/release_headers.hpp"
#include "http/reply.hpp"
#include "http/routes.hpp"

namespace service {

Reply file_answer(const boost::beast::http::fields& request, ReleaseFile file,
                  const CacheHeaders& cache);

}  // namespace service
