// Help texts as the project's tools print them: every description wrapped to the terminal's
// width (80 columns when standard output is no terminal and COLUMNS says nothing), an option's
// value type and default shown once ("--listen HOST:PORT (default 127.0.0.1:8443)"), and a
// mistyped command named with the nearest one.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tool_cli {

// The width help is wrapped to: the terminal's columns on standard output, else $COLUMNS, else
// 80; never below 40.
std::size_t help_width();

// `text` broken at spaces into lines that end by column `width` (a longer word stands alone),
// for a text whose first line starts at column `indent`; the lines after it start with `indent`
// spaces. Line feeds in `text` are kept.
std::string wrap(std::string_view text, std::size_t width, std::size_t indent = 0);

// The formatter of every tool's help; make_app installs it. Set it on an application before its
// subcommands are added, which take it over.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::size_t width = help_width());
  std::string make_description(const CLI::App* app) const override;
  std::string make_option(const CLI::Option* option, bool is_positional) const override;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* sub) const override;

 private:
  std::string entry(const std::string& left, const std::string& description) const;
  std::size_t width_;
};

// When the first word of the command line that is not an option of `app` names none of its
// commands: the line saying so, with the nearest command when one is close ("unknown command
// 'pubky'; did you mean 'pubkey'?"). Nothing otherwise, also for an application without commands.
std::optional<std::string> unknown_command(const CLI::App& app, int argc, const char* const* argv);

}  // namespace tool_cli
