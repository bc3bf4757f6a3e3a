/*
 * Runs the service executable as a child process with folders of its own, and deals with it
 * through its command line, its log file and the files in its releases folder. The constructor
 * starts the child and polls the log until the listening line gives the port; the log also feeds
 * objects_sent and the error messages. While pid_ is 0 or more there is a child to signal, and
 * stop and kill wait for it and set pid_ to -1. add_player runs a second, short-lived process on
 * the same data folder, while publish only writes files.
 */
#include "support/service_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/eventually.hpp"
#include "support/signing.hpp"
#include "updates/artifact.hpp"
#include "updates/feed.hpp"

namespace quillmere::test {

namespace {

// Owns one descriptor and closes it once: reset leaves -1 behind, so an early reset and the
// destructor can both run.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int descriptor) : fd(descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Starts `argv` with stdin from `in` (or /dev/null), stdout to `out` (or /dev/null) and stderr
// appended to `log`. Only async-signal-safe calls between fork and exec.
pid_t spawn(const std::vector<std::string>& arguments, int in, int out,
            const std::filesystem::path& log) {
  // The pointer array is built before the fork because allocating memory in the child is not
  // async-signal-safe. It borrows the strings in `arguments`, which outlive the exec call.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (null.fd < 0 || err.fd < 0) throw std::runtime_error("cannot open /dev/null or the log");
  const int stdin_fd = in >= 0 ? in : null.fd;
  const int stdout_fd = out >= 0 ? out : null.fd;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies dup2 makes do not inherit close-on-exec, so the new program keeps 0, 1 and 2
    // while the originals close at exec.
    if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(err.fd, 2) < 0) _exit(126);
    ::execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time. The parent sees 127 for a failed exec and 126 for a failed
    // redirection.
    _exit(127);
  }
  return pid;
}

// Folds both ways of ending into one number, as a shell does: exit code 3 stays 3, and death by
// SIGTERM (15) gives 143.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child up to `limit`; -2 when it is still running.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto ended = eventually(
      [pid]() -> std::optional<int> {
        // WNOHANG makes each poll return at once. A result of 0 or an interrupted call means try
        // again; any other error, such as a child already reaped, ends the wait with -1, which
        // stays distinct from the -2 for a timeout.
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exit_status(status);
        if (done < 0 && errno != EINTR) return -1;
        return std::nullopt;
      },
      limit);
  return ended.value_or(-2);
}

std::string sha256_text(std::string_view bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // EVP_Digest sets the length to 32 for SHA-256, so the span leaves out the unused rest of the
  // larger buffer.
  return launcher::updates::sha(std::span(digest.data(), length));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check brings out errors, such as a full disk, that the destructor would
  // otherwise swallow.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::filesystem::path dev_ca_file() {
  return QUILLMERE_TEST_DEV_CA_FILE;
}

std::string dev_ca_pem() {
  std::ifstream file(dev_ca_file(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) throw std::runtime_error("cannot read " + dev_ca_file().string());
  return text.str();
}

std::filesystem::path service_executable() {
  return QUILLMERE_TEST_SERVICE_EXECUTABLE;
}

ServiceFixture::ServiceFixture() : ServiceFixture(Options{}) {}

ServiceFixture::ServiceFixture(Options options) {
  data_ = folder_ / "data";
  releases_ = folder_ / "releases";
  log_ = folder_ / "service.log";
  std::filesystem::create_directories(releases_);

  // Port 0 has the kernel pick a free port, which is then known only from the log line awaited
  // below.
  std::vector<std::string> arguments = {service_executable().string(),
                                        "--listen",
                                        "127.0.0.1:0",
                                        "--data",
                                        data_.string(),
                                        "--releases",
                                        releases_.string()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());

  // Standard output (the log) and standard error both go to the log file.
  Fd out(::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (out.fd < 0) throw std::runtime_error("cannot open the log");
  pid_ = spawn(arguments, -1, out.fd, log_);
  out.reset();

  // The service logs this line once its socket is listening; connections made from then on
  // wait in the backlog until its accept loop takes them.
  constexpr std::string_view prefix = "listening on https://127.0.0.1:";
  std::string line;
  eventually(
      [&] {
        const std::string output = log();
        if (const std::size_t at = output.find(prefix); at != std::string::npos) {
          line = output.substr(at, output.find('\n', at) - at);
          return true;
        }
        // A zero limit asks whether the child has ended. If so it has been reaped, and pid_ must
        // be cleared so that stop() cannot signal a process that later reuses the id.
        if (wait_for(pid_, std::chrono::milliseconds(0)) != -2) {
          pid_ = -1;  // ended already, and reaped
          return true;
        }
        return false;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  // The destructor does not run when a constructor throws, so the child has to be stopped here.
  if (!line.starts_with(prefix)) {
    stop();
    throw std::runtime_error("quillmere-service did not start: " + log());
  }
  // stoi stops at the first character that is not a digit, so text after the port on the same line
  // does no harm.
  port_ = std::stoi(line.substr(prefix.size()));
  origin_ = "https://127.0.0.1:" + std::to_string(port_);
}

ServiceFixture::~ServiceFixture() {
  stop();  // before folder_ goes: the service writes into it until it has exited
}

std::string ServiceFixture::localhost_origin() const {
  return "https://localhost:" + std::to_string(port_);
}

std::string ServiceFixture::log() const {
  std::ifstream file(log_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::uint64_t ServiceFixture::objects_sent(std::size_t from) const {
  const std::string text = log().substr(std::min(from, log().size()));
  // Counts only answers with status 200 for names of 64 hexadecimal digits: two such lines with
  // 500 and 700 bytes give 1200, and a 206 adds nothing.
  static const std::regex line(
      R"re("path":"/releases/[0-9a-f]{64}\.bin","status":200,"bytes":(\d+))re");
  std::uint64_t total = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    total += std::stoull((*it)[1].str());
  }
  return total;
}

void ServiceFixture::add_player(std::string_view name, std::string_view password) const {
  int pipe_ends[2];
  // Close-on-exec keeps the write end out of the started program; a copy held there would stop it
  // from ever seeing the end of its input.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Fd read_end(pipe_ends[0]);
  Fd write_end(pipe_ends[1]);
  const pid_t pid = spawn(
      {service_executable().string(), "--data", data_.string(), "add-player", std::string(name)},
      read_end.fd, -1, log_);
  read_end.reset();
  const std::string line = std::string(password) + "\n";
  // The pipe holds far more than a password; the write cannot block on the child.
  const bool written =
      ::write(write_end.fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  write_end.reset();
  const int status = wait_for(pid, std::chrono::seconds(30));
  // A timeout counts as failure too, since wait_for then returns -2.
  if (!written || status != 0) {
    throw std::runtime_error("add-player " + std::string(name) + " failed: " + log());
  }
}

launcher::updates::Release ServiceFixture::publish(std::string_view game, std::string_view launcher,
                                                   std::uint64_t revision,
                                                   std::uint64_t launcher_build,
                                                   std::string version,
                                                   std::string_view platform) const {
  launcher::updates::Release release{
      .version = std::move(version),
      .platform = std::string(platform),
      .revision = revision,
      .launcher_build = launcher_build,
      .game = {.sha256 = sha256_text(game), .size = game.size()},
      .launcher = {.sha256 = sha256_text(launcher), .size = launcher.size()},
      .content = std::nullopt,
  };
  write_file(releases_ / (release.game.sha256 + ".bin"), game);
  write_file(releases_ / (release.launcher.sha256 + ".bin"), launcher);
  // The feed goes last, so that by the time it names the two artifacts they are already on disk.
  write_file(releases_ / launcher::updates::feed_name(platform), signed_feed(release));
  return release;
}

int ServiceFixture::stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = wait_for(pid_, std::chrono::seconds(10));
  // -2 means SIGTERM did not end the child in time; after SIGKILL the status is normally 137 (128
  // + 9).
  if (status == -2) {
    ::kill(pid_, SIGKILL);
    status = wait_for(pid_, std::chrono::seconds(10));
  }
  pid_ = -1;
  return status;
}

int ServiceFixture::kill() {
  // Guards against signalling process -1, which would mean every process the user may signal.
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGKILL);
  const int status = wait_for(pid_, std::chrono::seconds(10));
  pid_ = -1;
  return status;
}

}  // namespace quillmere::test
