// The request line's method and target, as the parser hands them over, routed: input is the
// method, one space, and the target. Only a GET under /releases/ ever yields a name, that name
// is the path's last part with no query, and a name the release check passes stays inside the
// releases folder.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/routes.hpp"

namespace {

constexpr std::string_view RELEASES = "/releases/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [method, target] = fuzz::split(fuzz::text(data, size), ' ');
  const std::string_view path = target.substr(0, target.find('?'));

  const service::Routed routed = service::route(method, target);
  // A query never changes where a request goes.
  const service::Routed without_query = service::route(method, path);
  fuzz::check(routed.route == without_query.route && routed.release == without_query.release);

  if (routed.route == service::Route::SignIn) fuzz::check(method == "POST" && path == "/session");
  if (routed.route == service::Route::Register)
    fuzz::check(method == "POST" && path == "/register");
  if (routed.route != service::Route::Release) {
    fuzz::check(routed.release.empty());
    return 0;
  }
  fuzz::check(method == "GET" && path.starts_with(RELEASES));
  fuzz::check(routed.release == path.substr(RELEASES.size()));
  fuzz::check(routed.release.find('?') == std::string::npos);

  if (service::release_name_ok(routed.release)) {
    // The file a passed name opens is a direct child of the releases folder.
    const std::filesystem::path releases = "/srv/releases";
    const std::filesystem::path file = (releases / routed.release).lexically_normal();
    fuzz::check(file.parent_path() == releases && file.filename() == routed.release);
  }
  return 0;
}
