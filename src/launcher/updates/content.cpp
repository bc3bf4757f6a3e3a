// Installing game-size content. A revision is built in content/<manifest>.staging/files: files
// whose chunk list is unchanged are hard links to the installed revision's, the others are
// preallocated and filled chunk by chunk at their offsets, from local copies where the installed
// revision holds the chunk and from the service otherwise. Every chunk is checked against its
// name before a byte of it is written (ChunkWriter, behind the transfers). After each batch the
// written files are synced and only then the chunks are added to the journal, so a resumed
// install trusts nothing that might not be on the disk. The staging folder's files/ becomes the
// revision folder by one rename.
//
// Memory stays bounded whatever the game's size: the manifest (at most 64 MiB), a table of its
// chunks, one buffer of at most 4 MiB per transfer in flight, and the writer's queue and
// buffers.
#include "updates/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "quillmere/file_descriptor.hpp"
#include "quillmere/posix_io.hpp"
#include "quillmere/release_limits.hpp"
#include "quillmere/sha256.hpp"
#include "updates/artifact.hpp"
#include "updates/connection.hpp"
#include "updates/content_chunk.hpp"
#include "updates/content_writer.hpp"
#include "updates/install_lock.hpp"
#include "updates/system.hpp"

namespace launcher::updates {
namespace {

struct IdHash {
  std::size_t operator()(const ChunkId& id) const {
    std::size_t value = 0;
    std::memcpy(&value, id.data(), sizeof value);  // the bytes of a digest are already uniform
    return value;
  }
};

// Free space kept beyond what the plan writes: room for the feed, the journal and the system.
constexpr std::uint64_t SPACE_MARGIN = std::uint64_t{64} << 20;
// Progress goes out about five times a second, plus the last report.
constexpr auto REPORT_EVERY = std::chrono::milliseconds(200);

std::filesystem::path content_dir(const std::filesystem::path& root) {
  return root / "content";
}
std::filesystem::path manifest_path(const std::filesystem::path& root, const Content& content) {
  return content_dir(root) / (content.manifest + ".manifest");
}
std::filesystem::path staging_path(const std::filesystem::path& root, const Content& content) {
  return content_dir(root) / (content.manifest + ".staging");
}

bool sync_folder(const std::filesystem::path& folder) {
  const quillmere::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && native::full_sync(fd.get()) == 0;
}

std::string digest_text(std::span<const std::uint8_t> bytes) {
  quillmere::Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(bytes) || !hash.finish(digest)) return {};
  return sha(digest);
}

// The stored manifest of a revision when it is there and is the one named; none otherwise.
std::optional<Manifest> stored_manifest(const std::filesystem::path& root, const Content& content) {
  const auto path = manifest_path(root, content);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != content.size) {
    return std::nullopt;
  }
  const quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::vector<std::uint8_t> bytes(content.size);
  const auto got = quillmere::posix::read_full(fd.get(), bytes);
  if (!got || *got != bytes.size() || digest_text(bytes) != content.manifest) return std::nullopt;
  auto manifest = read_manifest(bytes);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

// The manifest, from the install root or else from the service (then stored).
std::expected<Manifest, Message> load_manifest(const std::filesystem::path& root,
                                               const Content& content, Connection& connection,
                                               std::string_view ticket, Sender& sender,
                                               Message label) {
  if (auto stored = stored_manifest(root, content)) return std::move(*stored);
  const Artifact object{content.manifest, content.size};
  auto bytes = download(object, connection, ticket, sender, label);
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = read_manifest(bytes->bytes());
  if (!manifest) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  if (!atomic_write(manifest_path(root, content), bytes->bytes(), FileKind::Data)) {
    return std::unexpected(message::CHECK_PERMISSIONS);
  }
  return std::move(*manifest);
}

bool present_with_size(const std::filesystem::path& path, std::uint64_t size) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

// Reports bytes done of a total, at most every REPORT_EVERY and once at the end.
class Reporter {
 public:
  Reporter(Sender& sender, Message label, std::uint64_t done, std::uint64_t total)
      : sender_(sender), label_(label), done_(done), total_(total) {}
  void add(std::uint64_t bytes) {
    done_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= REPORT_EVERY || done_ == total_) send(now);
  }
  void finish() { send(std::chrono::steady_clock::now()); }

 private:
  void send(std::chrono::steady_clock::time_point now) {
    last_ = now;
    const float fraction =
        total_ == 0 ? 1.0f : static_cast<float>(done_) / static_cast<float>(total_);
    static_cast<void>(sender_.send(
        event::Progress{.label = label_, .fraction = fraction, .done = done_, .total = total_}));
  }
  Sender& sender_;
  Message label_;
  std::uint64_t done_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_{};
};

// The indices of files that fail the check.
std::vector<std::size_t> failing_files(const Manifest& manifest,
                                       const std::filesystem::path& folder, ContentCheck check,
                                       Sender& sender, Message label) {
  std::vector<std::size_t> failing;
  Reporter reporter(sender, label, 0, check == ContentCheck::Full ? manifest.total_size : 0);
  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ContentFile& file = manifest.files[i];
    const auto path = folder / file.path;
    if (!present_with_size(path, file.size)) {
      failing.push_back(i);
      if (check == ContentCheck::Full) reporter.add(file.size);
      continue;
    }
    if (check == ContentCheck::Quick) continue;
    const quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    bool good = static_cast<bool>(fd);
    for (const ChunkRef& chunk : manifest.chunks_of(file)) {
      if (good) {
        buffer.resize(chunk.size);
        const auto got = quillmere::posix::read_full(fd.get(), buffer);
        good = got && *got == chunk.size && chunk_matches(chunk, buffer);
      }
      reporter.add(chunk.size);
    }
    if (!good) failing.push_back(i);
  }
  if (check == ContentCheck::Full) reporter.finish();
  return failing;
}

// Where a chunk's bytes may already be on this disk.
struct Location {
  const std::filesystem::path* folder;
  const ContentFile* file;
  std::uint64_t offset;
};

class LocalChunks {
 public:
  void add(const Manifest& manifest, const std::filesystem::path& folder) {
    for (const ContentFile& file : manifest.files) {
      std::uint64_t offset = 0;
      for (const ChunkRef& chunk : manifest.chunks_of(file)) {
        locations_.try_emplace(chunk.id, Location{&folder, &file, offset});
        offset += chunk.size;
      }
    }
  }
  // Fills `out` with the chunk's bytes from a local copy when one is there and intact.
  bool read(const ChunkRef& chunk, std::span<std::uint8_t> out) {
    const auto found = locations_.find(chunk.id);
    if (found == locations_.end()) return false;
    const Location& at = found->second;
    const auto path = *at.folder / at.file->path;
    if (path != open_path_) {
      open_ = quillmere::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      open_path_ = path;
    }
    if (!open_) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::pread(open_.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(at.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return chunk_matches(chunk, out);
  }

 private:
  std::unordered_map<ChunkId, Location, IdHash> locations_;
  std::filesystem::path open_path_;
  quillmere::FileDescriptor open_;
};

// One chunk of the plan and every place it goes.
struct Unit {
  const ChunkRef* chunk;
  ChunkTargets targets;
  bool done = false;  // in the journal of an earlier try
};

// The files of one build in a staging folder, and the journal of chunks written there.
class Staging {
 public:
  Staging(const Manifest& manifest, std::filesystem::path staging, Sender& sender, Message label)
      : manifest_(manifest),
        staging_(std::move(staging)),
        files_(staging_ / "files"),
        sender_(sender),
        label_(label) {}

  const std::filesystem::path& files() const { return files_; }

  // Creates the folders, links `linked` (file index, source path) and preallocates `built`, after
  // checking that the disk has room for what remains to be written.
  std::expected<void, Message> prepare(
      const std::vector<std::size_t>& built,
      const std::vector<std::pair<std::size_t, std::filesystem::path>>& linked) {
    std::error_code error;
    std::filesystem::create_directories(files_, error);
    if (error) return std::unexpected(message::CHECK_PERMISSIONS);
    read_journal();
    const auto make_parent = [&](const std::filesystem::path& path) {
      std::filesystem::create_directories(path.parent_path(), error);
      return !error;
    };
    for (const auto& [index, source] : linked) {
      const auto target = files_ / manifest_.files[index].path;
      if (!make_parent(target)) return std::unexpected(message::CHECK_PERMISSIONS);
      struct stat there {};
      struct stat from {};
      if (::lstat(target.c_str(), &there) == 0 && ::stat(source.c_str(), &from) == 0 &&
          there.st_ino == from.st_ino && there.st_dev == from.st_dev) {
        continue;  // linked by an earlier try
      }
      ::unlink(target.c_str());
      if (::link(source.c_str(), target.c_str()) != 0) {
        return std::unexpected(message::CHECK_PERMISSIONS);
      }
    }
    std::uint64_t needed = 0;
    for (const std::size_t index : built) {
      const ContentFile& file = manifest_.files[index];
      const auto target = files_ / file.path;
      struct stat info {};
      if (::stat(target.c_str(), &info) == 0) {
        const auto held = static_cast<std::uint64_t>(info.st_blocks) * 512;
        needed += file.size - std::min(file.size, held);
      } else {
        needed += file.size;
      }
    }
    struct statvfs disk {};
    if (::statvfs(files_.c_str(), &disk) != 0 ||
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < needed + SPACE_MARGIN) {
      return std::unexpected(message::CHECK_PERMISSIONS);
    }
    for (const std::size_t index : built) {
      const ContentFile& file = manifest_.files[index];
      const auto target = files_ / file.path;
      if (!make_parent(target)) return std::unexpected(message::CHECK_PERMISSIONS);
      const quillmere::FileDescriptor fd(
          ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd || ::fchmod(fd.get(), file.executable ? 0700 : 0600) != 0 ||
          native::preallocate(fd.get(), file.size) != 0 ||
          ::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) {
        return std::unexpected(message::CHECK_PERMISSIONS);
      }
    }
    return {};
  }

  // Fills the built files: local copies first, then the service.
  std::expected<void, Message> fill(const std::vector<std::size_t>& built, LocalChunks& local,
                                    Connection& connection, std::string_view ticket) {
    std::vector<Unit> units;
    std::unordered_map<ChunkId, std::size_t, IdHash> unit_of;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    for (const std::size_t index : built) {
      const ContentFile& file = manifest_.files[index];
      std::uint64_t offset = 0;
      for (const ChunkRef& chunk : manifest_.chunks_of(file)) {
        const auto [at, added] = unit_of.try_emplace(chunk.id, units.size());
        if (added) units.push_back(Unit{&chunk, {}, journal_.contains(chunk.id)});
        units[at->second].targets.emplace_back(index, offset);
        total += chunk.size;
        if (units[at->second].done) done += chunk.size;
        offset += chunk.size;
      }
    }
    Reporter reporter(sender_, label_, done, total);
    reporter.add(0);
    ChunkWriter writer(manifest_, files_, staging_ / "journal");
    std::uint64_t reported = 0;
    const auto report = [&] {
      const std::uint64_t written = writer.written();
      reporter.add(written - reported);
      reported = written;
    };

    std::vector<std::uint8_t> bytes(quillmere::CHUNK_SIZE_LIMIT);
    std::vector<std::size_t> remote;
    bool writing = true;
    for (std::size_t i = 0; i < units.size() && writing; ++i) {
      const Unit& unit = units[i];
      if (unit.done) continue;
      const auto out = std::span(bytes).first(unit.chunk->size);
      if (!local.read(*unit.chunk, out)) {
        remote.push_back(i);
        continue;
      }
      writing = writer.write_checked(*unit.chunk, unit.targets, out);
      report();
    }
    if (!writing) return writer.finish();

    // The objects come over CONTENT_TRANSFERS connections, shared out between two threads with a
    // multi handle each: taking in TLS at a fast link's pace is about a core's work, which one
    // thread would spend on its own before the link is full.
    struct Pending {
      std::size_t unit = 0;
      std::vector<std::uint8_t> body;
      bool too_long = false;
    };
    std::mutex shared;  // everything below, and the reporter
    std::unordered_map<std::string, std::unique_ptr<Pending>> pending;
    std::size_t next = 0;
    std::size_t handed = 0;
    bool stop = false;
    std::optional<Message> failure;
    const std::string bearer = "Authorization: Bearer " + std::string(ticket);
    const auto request_next = [&]() -> std::optional<Request> {
      const std::lock_guard lock(shared);
      if (stop || next == remote.size()) return std::nullopt;
      const Unit& unit = units[remote[next]];
      auto waiting = std::make_unique<Pending>();
      waiting->unit = remote[next++];
      waiting->body = writer.buffer();
      waiting->body.reserve(unit.chunk->stored);
      Pending* into = waiting.get();
      const std::uint32_t stored = unit.chunk->stored;
      Request request{
          .method = Method::Get,
          .url = connection.origin() + "/releases/" + sha(unit.chunk->id) + ".bin",
          .headers = {bearer},
          .body = {},
          .bound = Bound::Download,
          .wants_body = [](long status) { return status == 200; },
          .on_body =
              [into, stored](std::span<const std::uint8_t> piece) {
                if (piece.size() > stored - into->body.size()) {
                  into->too_long = true;  // the excess is never stored
                  return BodyRead::Stop;
                }
                into->body.insert(into->body.end(), piece.begin(), piece.end());
                return BodyRead::More;
              },
      };
      pending.emplace(request.url, std::move(waiting));
      return request;
    };
    const auto arrived = [&](const Request& request,
                             const std::expected<Response, Failure>& response) {
      std::unique_lock lock(shared);
      const auto found = pending.find(request.url);
      const std::unique_ptr<Pending> object = std::move(found->second);
      pending.erase(found);
      if (stop) return false;
      const Unit& unit = units[object->unit];
      if (const auto refused = update_refusal(response)) {
        failure = *refused;
      } else if (object->too_long || !response->body_complete ||
                 object->body.size() != unit.chunk->stored) {
        failure = message::RELEASE_VERIFICATION_FAILED;
      }
      if (failure) {
        stop = true;
        return false;
      }
      lock.unlock();
      // Checked and written behind the transfers; a failure there ends them.
      const bool taken = writer.submit(*unit.chunk, unit.targets, std::move(object->body));
      lock.lock();
      if (taken) ++handed;
      stop = stop || !taken;
      report();
      return !stop;
    };
    // Either thread's failure ends the other's transfers too, stalled ones included.
    const auto stopping = [&] {
      const std::lock_guard lock(shared);
      return stop;
    };
    const auto receive = [&](std::size_t width) {
      static_cast<void>(connection.send_parallel(width, request_next, arrived, stopping));
    };
    std::thread second;
    try {
      second = std::thread(receive, CONTENT_TRANSFERS / 2);
    } catch (const std::system_error&) {
      second = std::thread();  // one thread only: all the connections on this one
    }
    receive(second.joinable() ? CONTENT_TRANSFERS - (CONTENT_TRANSFERS / 2) : CONTENT_TRANSFERS);
    if (second.joinable()) second.join();
    // What is written so far stays usable for the next try.
    const auto written = writer.finish();
    if (failure) return std::unexpected(*failure);
    if (!written) return written;
    // Each object not handed over had a transfer that could not even be set up.
    if (handed != remote.size()) return std::unexpected(message::CANNOT_REACH_UPDATE_SERVICE);
    report();
    reporter.finish();
    return {};
  }

  // Syncs every folder of files/, deepest first, and files/ itself.
  bool seal() {
    std::vector<std::filesystem::path> folders{files_};
    std::error_code error;
    for (auto walk = std::filesystem::recursive_directory_iterator(files_, error);
         !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
      if (walk->is_directory(error)) folders.push_back(walk->path());
    }
    if (error) return false;
    return std::all_of(folders.rbegin(), folders.rend(), sync_folder);
  }

 private:
  void read_journal() {
    const auto path = staging_ / "journal";
    const quillmere::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    ChunkId id{};
    for (;;) {
      const auto got = quillmere::posix::read_full(fd.get(), id);
      if (!got || *got != id.size()) break;  // a record cut short by a crash counts for nothing
      journal_.insert(id);
    }
  }

  const Manifest& manifest_;
  std::filesystem::path staging_;
  std::filesystem::path files_;
  Sender& sender_;
  Message label_;
  std::unordered_set<ChunkId, IdHash> journal_;
};

// The chunk list of a file as one key: equal keys, equal bytes.
std::string chunk_key(const Manifest& manifest, const ContentFile& file) {
  std::string key;
  key.reserve(file.chunk_count * sizeof(ChunkId) + 1);
  key.push_back(file.executable ? 'x' : '-');
  for (const ChunkRef& chunk : manifest.chunks_of(file)) {
    key.append(reinterpret_cast<const char*>(chunk.id.data()), chunk.id.size());
  }
  return key;
}

// Rebuilds the failing files of an installed revision in place, each by a rename.
std::expected<void, Message> repair(const Manifest& manifest, const std::filesystem::path& folder,
                                    const std::filesystem::path& staging,
                                    const std::vector<std::size_t>& failing, Connection& connection,
                                    std::string_view ticket, Sender& sender, Message label) {
  // A journal left by an earlier install speaks of files that have moved on: start afresh.
  std::error_code error;
  std::filesystem::remove_all(staging, error);
  Staging build(manifest, staging, sender, label);
  if (auto prepared = build.prepare(failing, {}); !prepared) return prepared;
  LocalChunks local;
  local.add(manifest, folder);  // the good chunks of damaged files and every other file's
  if (auto filled = build.fill(failing, local, connection, ticket); !filled) return filled;
  if (!build.seal()) return std::unexpected(message::CHECK_PERMISSIONS);
  std::unordered_set<std::string> parents;
  for (const std::size_t index : failing) {
    const auto target = folder / manifest.files[index].path;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(message::CHECK_PERMISSIONS);
    if (::rename((build.files() / manifest.files[index].path).c_str(), target.c_str()) != 0) {
      return std::unexpected(message::CHECK_PERMISSIONS);
    }
    parents.insert(target.parent_path().string());
  }
  for (const auto& parent : parents) {
    if (!sync_folder(parent)) return std::unexpected(message::CHECK_PERMISSIONS);
  }
  std::filesystem::remove_all(staging, error);
  return {};
}

}  // namespace

ContentPlan plan_content(const Manifest& next, const Manifest* installed) {
  ContentPlan plan;
  std::unordered_map<std::string, std::size_t> unchanged;
  std::unordered_set<ChunkId, IdHash> held;
  if (installed != nullptr) {
    for (std::size_t i = 0; i < installed->files.size(); ++i) {
      const ContentFile& file = installed->files[i];
      if (file.size > 0) unchanged.try_emplace(chunk_key(*installed, file), i);
    }
    held.reserve(installed->chunks.size());
    for (const ChunkRef& chunk : installed->chunks) held.insert(chunk.id);
  }
  std::unordered_set<ChunkId, IdHash> planned;
  for (std::size_t i = 0; i < next.files.size(); ++i) {
    const ContentFile& file = next.files[i];
    const auto same = file.size > 0 ? unchanged.find(chunk_key(next, file)) : unchanged.end();
    if (same != unchanged.end()) {
      plan.linked.emplace_back(i, same->second);
      continue;
    }
    plan.built.push_back(i);
    for (const ChunkRef& chunk : next.chunks_of(file)) {
      if (!planned.insert(chunk.id).second) continue;
      if (held.contains(chunk.id)) {
        ++plan.local_chunks;
      } else {
        ++plan.fetched_chunks;
        plan.fetched_bytes += chunk.stored;
      }
    }
  }
  return plan;
}

std::filesystem::path content_folder(const std::filesystem::path& root, const Content& content) {
  return content_dir(root) / content.manifest;
}

bool content_present(const std::filesystem::path& folder, const Content& content) {
  // content_folder(): <root>/content/<manifest>.
  const auto manifest = stored_manifest(folder.parent_path().parent_path(), content);
  if (!manifest) return false;
  return std::all_of(manifest->files.begin(), manifest->files.end(), [&](const ContentFile& file) {
    return present_with_size(folder / file.path, file.size);
  });
}

std::expected<std::filesystem::path, Message> install_content(
    const Content& content, const std::optional<Release>& installed,
    const std::filesystem::path& root, Connection& connection, std::string_view ticket,
    Sender& sender, Message label, ContentCheck check) {
  std::error_code error;
  std::filesystem::create_directories(content_dir(root), error);
  if (error) return std::unexpected(message::CHECK_PERMISSIONS);
  // Held to the end: another launcher installing here is waited for, and what it built is then
  // found in place below. (The name is too short to be taken for a revision's and removed.)
  const auto hold = InstallLock::take(content_dir(root) / "install.lock");
  if (!hold) return std::unexpected(hold.error());
  const auto manifest = load_manifest(root, content, connection, ticket, sender, label);
  if (!manifest) return std::unexpected(manifest.error());
  auto folder = content_folder(root, content);
  const auto staging = staging_path(root, content);

  // Renamed into place before (the feed may or may not be stored yet): check it, mend what fails.
  if (std::filesystem::is_directory(folder, error)) {
    const auto failing =
        failing_files(*manifest, folder, check, sender, label::VERIFYING_GAME_FILES);
    if (failing.empty()) return folder;
    auto repaired = repair(*manifest, folder, staging, failing, connection, ticket, sender, label);
    if (!repaired) return std::unexpected(repaired.error());
    return folder;
  }

  // The installed revision, when it has content of its own on this disk, is where chunks and
  // whole unchanged files come from.
  std::optional<Manifest> previous;
  std::filesystem::path previous_folder;
  if (installed && installed->content && installed->content != content) {
    previous = stored_manifest(root, *installed->content);
    previous_folder = content_folder(root, *installed->content);
  }
  const ContentPlan plan = plan_content(*manifest, previous ? &*previous : nullptr);
  std::vector<std::size_t> built = plan.built;
  std::vector<std::pair<std::size_t, std::filesystem::path>> linked;
  for (const auto& [index, source] : plan.linked) {
    // A file of the installed revision that is not all there is built afresh, not linked.
    const auto path = previous_folder / previous->files[source].path;
    if (present_with_size(path, manifest->files[index].size)) {
      linked.emplace_back(index, path);
    } else {
      built.push_back(index);
    }
  }
  Staging build(*manifest, staging, sender, label);
  if (auto prepared = build.prepare(built, linked); !prepared) {
    return std::unexpected(prepared.error());
  }
  LocalChunks local;
  if (previous) local.add(*previous, previous_folder);
  if (auto filled = build.fill(built, local, connection, ticket); !filled) {
    return std::unexpected(filled.error());
  }
  if (!build.seal()) return std::unexpected(message::CHECK_PERMISSIONS);
  if (::rename(build.files().c_str(), folder.c_str()) != 0 || !sync_folder(content_dir(root))) {
    return std::unexpected(message::CHECK_PERMISSIONS);
  }
  std::filesystem::remove_all(staging, error);
  return folder;
}

void remove_other_content(const std::filesystem::path& root, const Content& keep) {
  // Not while another launcher installs here: what it is building (its staging folder, the
  // manifest it just fetched) is another revision's. Left for the next start's cleanup.
  const auto hold =
      InstallLock::take(content_dir(root) / "install.lock", std::chrono::milliseconds(0));
  if (!hold) return;
  std::error_code error;
  std::vector<std::filesystem::path> others;
  for (const auto& entry : std::filesystem::directory_iterator(content_dir(root), error)) {
    const auto name = entry.path().filename().string();
    if (name.size() < 64 || name.compare(0, 64, keep.manifest) == 0) continue;
    others.push_back(entry.path());
  }
  for (const auto& path : others) std::filesystem::remove_all(path, error);
}

}  // namespace launcher::updates
