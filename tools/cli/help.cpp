#include "cli/help.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace tool_cli {
namespace {

constexpr std::size_t NAME_COLUMN = 30;       // where descriptions start, as CLI11 has it
constexpr std::size_t LEFT_CONTINUATION = 6;  // where a wrapped option name goes on

// Edits that turn one text into the other (insertions, deletions, substitutions, and two
// neighbours swapped, the commonest slip of a typist).
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::size_t help_width() {
  std::size_t width = 80;
  winsize size{};
  if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    width = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    std::size_t value = 0;
    const std::string_view text(columns);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) width = value;
  }
  return std::max<std::size_t>(width, 40);
}

std::string wrap(std::string_view text, std::size_t width, std::size_t indent) {
  std::string out;
  std::size_t column = indent;  // of the line being written
  const auto new_line = [&] {
    out += '\n';
    out.append(indent, ' ');
    column = indent;
  };
  bool line_start = true;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      new_line();
      line_start = true;
      ++at;
      continue;
    }
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (!line_start && column + 1 + word.size() > width) {
      new_line();
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
    at = end;
  }
  return out;
}

HelpFormatter::HelpFormatter(std::size_t width) : width_(width) {
  column_width(NAME_COLUMN);
}

std::string HelpFormatter::entry(const std::string& left, const std::string& description) const {
  // The name with its value and default may itself be too wide (a default that is a long path):
  // it goes on in lines of its own, indented below the name.
  std::string out = "  " + wrap(left, width_, LEFT_CONTINUATION);
  if (description.empty()) return out + '\n';
  if (out.find('\n') != std::string::npos || out.size() + 1 >= NAME_COLUMN) {
    out += '\n';
    out.append(NAME_COLUMN, ' ');
  } else {
    out.append(NAME_COLUMN - out.size(), ' ');
  }
  return out + wrap(description, width_, NAME_COLUMN) + '\n';
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string& text = app->get_description();
  if (text.empty()) return {};
  return wrap(text, width_) + '\n';
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool is_positional) const {
  return entry(make_option_name(option, is_positional) + make_option_opts(option),
               make_option_desc(option));
}

// The value's type once, then its default when there is one worth showing.
std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  std::string out;
  if (option->get_type_size() != 0) {
    if (!option->get_type_name().empty()) out += " " + option->get_type_name();
    const std::string value = option->get_default_str();
    if (!value.empty() && value != "[]") out += " (default " + value + ")";
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    if (option->get_required()) out += " (required)";
  }
  return out;
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  return entry(sub->get_display_name(true), sub->get_description());
}

std::optional<std::string> unknown_command(const CLI::App& app, int argc, const char* const* argv) {
  const auto commands = app.get_subcommands({});
  if (commands.empty()) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") return std::nullopt;
    if (word.starts_with('-')) {
      // An option of the application; one that takes a value takes the next word too, unless
      // it came as --name=value.
      if (word.find('=') != std::string_view::npos) continue;
      const CLI::Option* option = app.get_option_no_throw(std::string(word));
      if (option != nullptr && option->get_type_size() != 0 && i + 1 < argc) ++i;
      continue;
    }
    for (const CLI::App* command : commands) {
      if (command->check_name(std::string(word))) return std::nullopt;
    }
    const CLI::App* nearest = nullptr;
    std::size_t best = 0;
    for (const CLI::App* command : commands) {
      const std::size_t d = distance(word, command->get_name());
      if (nearest == nullptr || d < best) {
        nearest = command;
        best = d;
      }
    }
    std::string line = "unknown command '" + std::string(word) + "'";
    // Close: a slip of a key or two, not a different word.
    if (best <= std::max<std::size_t>(1, nearest->get_name().size() / 3)) {
      line += "; did you mean '" + nearest->get_name() + "'?";
    }
    return line;
  }
  return std::nullopt;
}

}  // namespace tool_cli
