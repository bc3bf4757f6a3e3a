/*
 * Wraps CLI11 so that the tools share one form of options, messages and exit statuses. make_app
 * builds the application, and parse runs after the caller has added its options and subcommands.
 * Mistakes found while parsing or afterwards go through usage_error, failures of the work through
 * fail. Both write one line to standard error and return the status, leaving the exit to the
 * caller.
 */
#include "cli/cli.hpp"

#include "cli/help.hpp"

#include <charconv>
#include <iostream>
#include <system_error>

namespace tool_cli {
namespace {

// "quillmere-release publish": the command as typed, for pointers to its help.
std::string command_path(const CLI::App& app) {
  // Walks from the command up to the application, putting each parent's name in front.
  std::string path = app.get_name();
  for (const CLI::App* parent = app.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

std::string program_of(const CLI::App& app) {
  const CLI::App* top = &app;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return top->get_name();
}

// The subcommand the command line had reached, or the application itself.
const CLI::App& reached(const CLI::App& app) {
  // get_subcommands() without a filter gives the subcommands parsed so far, so after a failed
  // parse this descends to the one that was being read.
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().back();
  return *at;
}

// One line, whatever the library's message held.
std::string one_line(std::string_view text) {
  std::string line(text);
  // Each line break becomes one space, so "\r\n" leaves two; those at the end are trimmed below.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // "0" passes, "007" does not.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12x" fails on the end pointer, and 2^64 fails on
  // the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view project_version() {
  return QUILLMERE_VERSION;
}

std::unique_ptr<CLI::App> make_app(const std::string& program, const std::string& description) {
  auto app = std::make_unique<CLI::App>(description, program);
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_version_flag("--version", program + " " + std::string(project_version()),
                        "Print the version and exit");
  app->set_help_flag("-h,--help", "Print this help and exit");
  // Every subcommand gets the same help flag; --version belongs to the program alone.
  app->option_defaults()->always_capture_default(false);
  return app;
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
  // Runs before CLI11 parses, so a mistyped command gets the line with the nearest name rather
  // than the library's own message.
  if (auto mistyped = unknown_command(app, argc, argv)) return usage_error(app, *mistyped);
  try {
    // CLI::Success derives from CLI::ParseError, so its handler has to stay first; otherwise
    // --help would end as a usage mistake.
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help or --version
    app.exit(done, std::cout, std::cerr);
    return SUCCESS;
  } catch (const CLI::ParseError& mistake) {
    return usage_error(reached(app), mistake.what());
  }
  return std::nullopt;
}

int fail(const CLI::App& app, std::string_view message) {
  std::cerr << program_of(app) << ": " << one_line(message) << '\n';
  return FAILURE;
}

int usage_error(const CLI::App& app, std::string_view message) {
  std::cerr << program_of(app) << ": " << one_line(message) << " (see '" << command_path(app)
            << " --help')\n";
  return USAGE;
}

std::string system_failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::uint64_t& target,
                              std::uint64_t minimum, const std::string& description) {
  const std::string rule = minimum == 0
                               ? std::string("must be a whole number")
                               : "must be a whole number of at least " + std::to_string(minimum);
  // CLI11 runs the check before the callback, which is why the callback may dereference
  // whole_number's result unchecked. `target` is held by reference and must outlive the parse.
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string& text) { target = *whole_number(text); }, description)
      ->check(text_rule(
          [minimum, rule](const std::string& text) -> std::optional<std::string> {
            const auto value = whole_number(text);
            // With a minimum of 1, "0" gives "must be a whole number of at least 1, not '0'".
            if (!value || *value < minimum) return rule + ", not '" + text + "'";
            return std::nullopt;
          },
          "N"))
      ->type_name("N");
}

CLI::Validator text_rule(std::function<std::optional<std::string>(const std::string&)> rule,
                         const std::string& name) {
  // CLI11 takes an empty string from a validator as success, so a rule must give a non-empty
  // reason to refuse a text.
  return CLI::Validator(
      [rule = std::move(rule)](std::string& text) -> std::string {
        return rule(text).value_or(std::string());
      },
      "", name);
}

}  // namespace tool_cli
