// The window icon: the bundle's icon file decides; outside a bundle the stored images serve.
#include "quillmere/icon.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "quillmere/executable.hpp"

namespace quillmere {

namespace detail {
// assets/icon.rgba, compiled into the library: small, medium and big back to back.
extern const std::span<const std::uint8_t> icon_rgba;
}  // namespace detail

namespace {

// Where the bundle keeps its icon, relative to the folder of its executable (Contents/MacOS).
constexpr const char* BUNDLE_ICON = "../Resources/Quillmere.icns";

Icon stored_icon() {
  Icon icon{};
  // The build embeds exactly the three images; a shorter file would leave the rest blank
  // rather than read past its end.
  std::span<const std::uint8_t> rest = detail::icon_rgba;
  for (const std::span<std::uint8_t> image :
       {std::span<std::uint8_t>(icon.small), std::span<std::uint8_t>(icon.medium),
        std::span<std::uint8_t>(icon.big)}) {
    const std::size_t n = std::min(image.size(), rest.size());
    std::copy_n(rest.begin(), n, image.begin());
    rest = rest.subspan(n);
  }
  return icon;
}

}  // namespace

std::optional<Icon> window_icon(const std::filesystem::path& executable) {
  if (!executable.has_parent_path()) return stored_icon();
  // The ".." is left for the file system to resolve, not folded away by hand: it must step out
  // of the folder the executable really lies in.
  const std::filesystem::path bundle_icon = executable.parent_path() / BUNDLE_ICON;
  std::error_code error;
  if (std::filesystem::is_regular_file(bundle_icon, error)) return std::nullopt;
  return stored_icon();
}

std::optional<Icon> window_icon() {
  const std::optional<std::filesystem::path> executable = native::running_executable();
  if (!executable) return stored_icon();
  return window_icon(*executable);
}

}  // namespace quillmere
