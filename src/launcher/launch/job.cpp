// The launch job: get a ticket (sign in, create an account, use the saved login, or take the one
// the previous launcher build handed over), keep the saved login in step with "Remember me",
// check the signed feed against what is installed, then either install and start a newer
// launcher or make sure the game is installed.
//
// Order matters on disk: a feed file is stored only after the artifact it names is in place, so
// a stored feed (which delegate() and the rollback guard trust) never points at a missing file.
#include "launch/job.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "constants.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/content.hpp"
#include "updates/feed.hpp"
#include "updates/handover.hpp"
#include "updates/report.hpp"
#include "updates/root.hpp"
#include "updates/signin.hpp"
#include "updates/trial.hpp"
#include "vault/vault.hpp"

namespace launcher::launch {

using updates::atomic_write;
using updates::authenticate;
using updates::Connection;
using updates::count_start;
using updates::feed_name;
using updates::fetch;
using updates::install;
using updates::latest;
using updates::PLATFORM;
using updates::proven;
using updates::root;
using updates::start;
using updates::verify;

namespace {

// A job step changes: the label at fraction 0. A send to a window that has gone is ignored.
void announce(Sender& sender, Message label) {
  sender.send(event::Progress{label, 0.0f});
}

// True when the file at `path` holds exactly `bytes`. A file that cannot be read counts as
// different: it is then written again.
bool holds_exactly(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size != bytes.size()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> stored(bytes.size());
  if (!stored.empty() && !in.read(reinterpret_cast<char*>(stored.data()),
                                  static_cast<std::streamsize>(stored.size()))) {
    return false;
  }
  // Nothing more than the expected bytes (the file may have grown since file_size).
  if (in.peek() != std::ifstream::traits_type::eof()) return false;
  return std::ranges::equal(stored, bytes);
}

// Whether the release's launcher is one to hand over to: a build number above the running one,
// and neither the file this process runs from (then this is the release's launcher, whatever its
// number says) nor a build that failed its trial starts (then the release counts as carrying
// none, so the player still gets the game and a later fix is fetched as usual).
bool carries_newer_launcher(const updates::Release& release, const std::filesystem::path& root,
                            std::uint64_t running_build) {
  if (release.launcher_build <= running_build) return false;
  if (updates::is_running_program(root / release.launcher.sha256)) return false;
  return !updates::failed(root, release.launcher.sha256);
}

// Signs in or creates the account of a SignIn input and keeps the saved login as "Remember me"
// says: the ticket, or the job's end.
std::expected<quillmere::GameTicket, Message> sign_in(const input::SignIn& signin,
                                                      Connection& connection,
                                                      const vault::Vault& vault, Sender& sender) {
  announce(sender, signin.account == Account::Create ? label::CREATING_ACCOUNT : label::SIGNING_IN);
  auto ticket = authenticate(connection, signin.login, signin.account);
  if (!ticket) return std::unexpected(ticket.error());
  sender.send(event::Player{ticket->username});

  // The sign-in stands whatever the vault says; a vault failure is only shown.
  std::expected<void, Message> kept{};
  switch (signin.remember) {
    case RememberChoice::On:
      kept = vault.save(signin.login);
      break;
    case RememberChoice::Off:
      kept = vault.forget(vault::Forget::ByPlayer);
      break;
    case RememberChoice::Unchanged:
      break;
  }
  if (!kept) sender.send(event::Notice{kept.error()});
  return ticket;
}

// The end of a Saved job that found no saved login.
struct NothingSaved {};

// Signs in with the saved login: the ticket, nothing saved, or a failure (a refused saved login is
// forgotten).
std::expected<std::variant<quillmere::GameTicket, NothingSaved>, Message> sign_in_saved(
    Connection& connection, const vault::Vault& vault, Sender& sender) {
  announce(sender, label::SIGNING_IN);
  const auto saved = vault.load();
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return NothingSaved{};
  const quillmere::Login& login = **saved;
  sender.send(event::Player{login.username});

  auto ticket = authenticate(connection, login, Account::Existing);
  if (ticket) return std::move(*ticket);
  // Only a refusal of the name or password means the saved login is wrong; any other failure
  // (service down, too many attempts) leaves it for the next try.
  if (ticket.error() != message::CHECK_NAME_CASE_PASSWORD) return std::unexpected(ticket.error());
  const auto forgotten = vault.forget(vault::Forget::OnSignOut);
  if (!forgotten) return std::unexpected(forgotten.error());
  return std::unexpected(message::SAVED_LOGIN_EXPIRED);
}

// What a job knows of where it stands, for the report of a failure after sign-in.
struct Tracking {
  std::filesystem::path root;
  std::shared_ptr<Connection> connection;
  std::string ticket;      // set once signed in
  std::string_view stage;  // the stage running, empty before the feed
  std::chrono::steady_clock::time_point stage_started;
  std::uint64_t revision = 0;  // the release the job installs, once its feed is verified
  std::uint64_t bytes = 0;     // of the stage's download

  void enter(std::string_view next) {
    stage = next;
    stage_started = std::chrono::steady_clock::now();
    bytes = 0;
  }
};

// The stage an install failure belongs to, by its message: a digest or length that does not match
// is the check's, a file that cannot be written the install's, the rest the download's.
std::string_view install_stage(Message failure) {
  if (failure == message::RELEASE_VERIFICATION_FAILED) return "verify";
  if (failure == message::CHECK_PERMISSIONS) return "install";
  return "download";
}

std::expected<Event, Message> run_job(Input input, Sender& sender, std::uint64_t running_build,
                                      const ServiceAddress* service, const Clock& clock,
                                      updates::ContentCheck check, Tracking& tracking) {
  const auto started = std::chrono::steady_clock::now();

  const auto install_root = root();
  if (!install_root) return std::unexpected(install_root.error());
  std::error_code created;
  std::filesystem::create_directories(*install_root, created);
  if (created) return std::unexpected(message::CHECK_PERMISSIONS);

  const auto vault_root = root();
  if (!vault_root) return std::unexpected(vault_root.error());
  const vault::Vault vault(*vault_root);

  if (std::holds_alternative<input::LogOut>(input)) {
    const auto forgotten = vault.forget(vault::Forget::OnSignOut);
    if (!forgotten) return std::unexpected(forgotten.error());
    return event::SignedOut{};
  }

  auto opened = service ? Connection::open(service->origin, service->ca_pem) : Connection::open();
  if (!opened) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  tracking.root = *install_root;
  tracking.connection = std::make_shared<Connection>(std::move(*opened));
  Connection* const connection = tracking.connection.get();

  quillmere::GameTicket ticket;
  if (auto* signin = std::get_if<input::SignIn>(&input)) {
    auto signed_in = sign_in(*signin, *connection, vault, sender);
    if (!signed_in) return std::unexpected(signed_in.error());
    ticket = std::move(*signed_in);
  } else if (std::holds_alternative<input::Saved>(input)) {
    auto signed_in = sign_in_saved(*connection, vault, sender);
    if (!signed_in) return std::unexpected(signed_in.error());
    if (std::holds_alternative<NothingSaved>(*signed_in)) return event::SignedOut{};
    ticket = std::get<quillmere::GameTicket>(std::move(*signed_in));
  } else {
    ticket = std::get<input::Resume>(std::move(input)).game_ticket;
  }

  // Anything but 64 hexadecimal digits never goes on the wire.
  if (!quillmere::ticket_ok(ticket.ticket))
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  tracking.ticket = ticket.ticket;

  announce(sender, label::CHECKING_FOR_UPDATES);
  tracking.enter("feed");
  const auto feed = fetch(*connection, ticket.ticket, feed_name(PLATFORM));
  if (!feed) return std::unexpected(feed.error());
  const auto release = verify(*feed);
  if (!release) return std::unexpected(release.error());
  // A feed past its expiry may be an old one replayed to hold the player back: it is refused like
  // any feed the job cannot use, before anything is installed.
  const std::uint64_t now = clock ? clock() : updates::utc_now();
  if (updates::expired(*release, now)) return std::unexpected(message::RELEASE_UNAVAILABLE);

  // Never back to an older release: not behind the installed one in either number.
  const auto installed = latest(*install_root);
  if (installed) {
    if (release->revision < installed->revision ||
        release->launcher_build < installed->launcher_build) {
      return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
    }
  }

  const std::filesystem::path feed_file =
      *install_root / (std::to_string(release->revision) + ".json");
  tracking.revision = release->revision;

  if (carries_newer_launcher(*release, *install_root, running_build)) {
    tracking.enter("download");
    const auto launcher_path = install(release->launcher, *install_root, *connection, ticket.ticket,
                                       sender, label::UPDATING_LAUNCHER, &tracking.bytes);
    if (!launcher_path) {
      tracking.stage = install_stage(launcher_path.error());
      return std::unexpected(launcher_path.error());
    }
    tracking.enter("install");
    if (!atomic_write(feed_file, *feed, launcher::updates::FileKind::Data))
      return std::unexpected(message::CHECK_PERMISSIONS);
    // A build that never drew a frame is on trial: this start counts as one of its chances.
    if (!proven(*install_root, release->launcher.sha256) &&
        !count_start(*install_root, release->launcher.sha256)) {
      return std::unexpected(message::CHECK_PERMISSIONS);
    }
    announce(sender, label::RESTARTING_LAUNCHER);
    tracking.enter("hand-over");
    constexpr std::string_view resume[] = {"--resume"};
    // Checked once more as it starts: the file that runs is the one found intact.
    const auto handed = start_intact(release->launcher, *launcher_path, resume, ticket);
    if (!handed) return std::unexpected(handed.error());
    return event::HandedOver{};
  }

  announce(sender, label::VERIFYING_GAME_FILES);
  tracking.enter("download");
  auto game_path = install(release->game, *install_root, *connection, ticket.ticket, sender,
                           label::DOWNLOADING_GAME, &tracking.bytes);
  if (!game_path) {
    tracking.stage = install_stage(game_path.error());
    return std::unexpected(game_path.error());
  }
  std::optional<std::filesystem::path> content_path;
  if (release->content) {
    tracking.enter("download");
    auto folder = updates::install_content(*release->content, installed, *install_root, *connection,
                                           ticket.ticket, sender, label::DOWNLOADING_GAME, check);
    if (!folder) {
      tracking.stage = install_stage(folder.error());
      return std::unexpected(folder.error());
    }
    content_path = std::move(*folder);
  }
  tracking.enter("install");
  // An unchanged feed is left as it is: no needless rewrite of a file other launchers read.
  // Written after the content folder is in place, it is what makes that revision the installed
  // one.
  if (!holds_exactly(feed_file, *feed) &&
      !atomic_write(feed_file, *feed, launcher::updates::FileKind::Data)) {
    return std::unexpected(message::CHECK_PERMISSIONS);
  }
  if (release->content) updates::remove_other_content(*install_root, *release->content);
  return Ready{std::move(ticket), release->version,        std::move(*game_path), release->game,
               started,           std::move(content_path), release->content};
}

// What the job leaves for after its end, once it has a ticket: the report of its failure (kept
// in the install root when it cannot be sent), then the reports kept from earlier runs.
FollowUp follow_up(Tracking& tracking, const std::expected<Event, Message>& result,
                   std::uint64_t running_build) {
  if (!quillmere::build::FAILURE_REPORTS || !tracking.connection || tracking.ticket.empty()) {
    return {};
  }
  std::optional<quillmere::FailureReport> report;
  if (!result && !tracking.stage.empty() && !message_key(result.error()).empty()) {
    const auto took = std::chrono::steady_clock::now() - tracking.stage_started;
    report = quillmere::FailureReport{
        .stage = std::string(tracking.stage),
        .reason = std::string(message_key(result.error())),
        .revision = tracking.revision,
        .launcher_build = running_build,
        .platform = std::string(PLATFORM),
        .system = updates::system_version(),
        .bytes = tracking.bytes,
        .duration_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
    };
  }
  return [connection = tracking.connection, ticket = tracking.ticket, root = tracking.root,
          report = std::move(report)] {
    if (report && updates::send_report(*connection, ticket, *report) == updates::Delivery::Unsent) {
      updates::queue_report(root, *report);
      return;
    }
    updates::send_queued_reports(*connection, ticket, root);
  };
}

}  // namespace

std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  updates::ContentCheck check) {
  Tracking tracking;
  return run_job(std::move(input), sender, running_build, nullptr, {}, check, tracking);
}

std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  FollowUp& after, updates::ContentCheck check) {
  Tracking tracking;
  auto result = run_job(std::move(input), sender, running_build, nullptr, {}, check, tracking);
  after = follow_up(tracking, result, running_build);
  return result;
}

std::expected<Event, Message> run(Input input, Sender& sender, std::uint64_t running_build,
                                  const ServiceAddress& service, const Clock& clock,
                                  updates::ContentCheck check, FollowUp* after) {
  Tracking tracking;
  auto result = run_job(std::move(input), sender, running_build, &service, clock, check, tracking);
  if (after) *after = follow_up(tracking, result, running_build);
  return result;
}

}  // namespace launcher::launch
