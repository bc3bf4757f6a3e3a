// Whether a release's version text can be shown as the launcher shows it: on the ready screen,
// in the line "Up to date   /   v<version>", which must stay inside the screen's left panel.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace release {

// Why the ready screen could not show `version` (empty, not UTF-8, a control character, wider
// than the panel), or nothing when it can.
std::optional<std::string> version_problem(std::string_view version);

// The width of the ready screen's version line for `version`, in design units, as the launcher
// measures it with its built-in font (Liberation Sans, metric-compatible with the Arial of macOS).
// An error when the font cannot be read or the text is not UTF-8.
std::expected<float, std::string> version_line_width(std::string_view version);

// The widest version line that fits the panel, in design units.
float version_line_room();

}  // namespace release
