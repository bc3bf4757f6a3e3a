// The command-line conventions every tool of the project follows, over CLI11:
// - GNU long options: "--opt value" and "--opt=value", "--" ends the options;
// - --help (or -h) and --version print to standard output and end with status 0;
// - a usage mistake ends with status 2 and one line on standard error naming the program;
// - a failure of the work itself ends with status 1 and one line naming the program, with the
//   operating system's reason where the system refused something.
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tool_cli {

inline constexpr int SUCCESS = 0;
inline constexpr int FAILURE = 1;  // the work failed
inline constexpr int USAGE = 2;    // the command line was wrong

// The project's version, which --version prints after the program's name.
std::string_view project_version();

// An application named `program` with --help and --version ("<program> <project version>").
// Add options and subcommands to it as CLI11 allows.
std::unique_ptr<CLI::App> make_app(const std::string& program, const std::string& description);

// Parses the command line. Nothing when the program goes on; otherwise the status to end with, the
// help, version or usage line already written.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv);

// "<program>: <message>" on standard error; returns FAILURE.
int fail(const CLI::App& app, std::string_view message);
// A usage mistake found after parsing (two options that do not go together, for example): one
// line with a pointer to the help of the command in use; returns USAGE.
int usage_error(const CLI::App& app, std::string_view message);

// "<what>: <the system's text for error>", for example "cannot open x: No such file or directory".
std::string system_failure(std::string_view what, int error = errno);

// A whole-number option: decimal digits only (no sign, no leading zero, no other base), from
// `minimum` to 2^64 - 1. Anything else is a usage mistake naming the option.
CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::uint64_t& target,
                              std::uint64_t minimum, const std::string& description);

// A check for an option's text: nothing when it is acceptable, else why not (a usage mistake).
CLI::Validator text_rule(std::function<std::optional<std::string>(const std::string&)> rule,
                         const std::string& name);

}  // namespace tool_cli
