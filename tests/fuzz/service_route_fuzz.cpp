// The request line's method and target, as the parser hands them over, routed: input is the
// method, one space, and the target. Only a GET under /releases/ ever yields a name, that name
// is the path's last part with no query, and a name the release check passes stays inside the
// releases folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "routes.hpp"

namespace {

constexpr std::string_view RELEASES = "/releases/";

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t space = bytes.find(' ');
  const std::string_view method = bytes.substr(0, space);
  const std::string_view target =
      space == std::string_view::npos ? std::string_view() : bytes.substr(space + 1);
  const std::string_view path = target.substr(0, target.find('?'));

  const service::Routed routed = service::route(method, target);
  // A query never changes where a request goes.
  const service::Routed without_query = service::route(method, path);
  check(routed.route == without_query.route && routed.release == without_query.release);

  if (routed.route == service::Route::SignIn) check(method == "POST" && path == "/session");
  if (routed.route == service::Route::Register) check(method == "POST" && path == "/register");
  if (routed.route != service::Route::Release) {
    check(routed.release.empty());
    return 0;
  }
  check(method == "GET" && path.starts_with(RELEASES));
  check(routed.release == path.substr(RELEASES.size()));
  check(routed.release.find('?') == std::string::npos);

  if (service::release_name_ok(routed.release)) {
    // The file a passed name opens is a direct child of the releases folder.
    const std::filesystem::path releases = "/srv/releases";
    const std::filesystem::path file = (releases / routed.release).lexically_normal();
    check(file.parent_path() == releases && file.filename() == routed.release);
  }
  return 0;
}
