// Artifacts on disk: digest text, incremental SHA-256, the one way files enter the install root (an
// exclusive temporary file, a full sync and a rename), and install/intact for one Artifact.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "jobs.hpp"
#include "messages.hpp"
#include "quillmere/file_descriptor.hpp"
#include "records.hpp"

namespace launcher::updates {

class Connection;

// Two lower-case hexadecimal digits per byte, in byte order.
std::string sha(std::span<const std::uint8_t> digest);

// What a file in the install root is: data (feeds), or a program to start (0700 on commit).
enum class FileKind { Data, Executable };

// The temporary name atomic_write uses: the extension replaced by "<pid>.part", or
// ".<pid>.part" appended when the name has none (42.json -> 42.1234.part, abc -> abc.1234.part).
std::filesystem::path temporary_path(const std::filesystem::path& target);

// A file being written under its temporary name. commit() makes it the target in one step;
// an AtomicFile destroyed before a successful commit() removes its temporary file, so the
// target is always either the old complete file or the new complete one.
class AtomicFile {
 public:
  // Creates temporary_path(target) exclusively (an existing file of that name is a failure and is
  // left alone) with permission bits 0666 less the umask; 0700 on commit for an executable.
  static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target,
                                                           FileKind kind);
  // Appends all of `bytes`.
  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  // Permission bits, full sync to stable storage, close, rename over the target.
  std::expected<void, std::error_code> commit();

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

 private:
  AtomicFile(quillmere::FileDescriptor file, std::filesystem::path temporary,
             std::filesystem::path target, FileKind kind);
  void discard();

  quillmere::FileDescriptor file_;
  std::filesystem::path temporary_;  // empty once renamed or removed
  std::filesystem::path target_;
  FileKind kind_;
  std::uint64_t size_ = 0;  // written so far
};

// All of `bytes` into `path` through an AtomicFile. On failure the temporary file is gone and the
// target is as it was.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  FileKind kind);

// Memory for one artifact while it is downloaded and checked: room for `capacity` bytes, mapped in
// one step, filled from the front. It never moves,
// so another thread may read its filled front while it grows.
class ArtifactBytes {
 public:
  // Nothing when the memory cannot be had.
  static std::optional<ArtifactBytes> reserve(std::size_t capacity);

  std::size_t size() const { return size_; }
  std::size_t room() const { return capacity_ - size_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Appends `piece`, which must fit in room().
  void append(std::span<const std::uint8_t> piece);

  ArtifactBytes(ArtifactBytes&& other) noexcept;
  ArtifactBytes& operator=(ArtifactBytes&&) = delete;
  ArtifactBytes(const ArtifactBytes&) = delete;
  ArtifactBytes& operator=(const ArtifactBytes&) = delete;
  ~ArtifactBytes();

 private:
  ArtifactBytes(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Downloads the artifact with `label` progress and checks its length and digest: the bytes, held
// in memory until they are written. The body is bounded by the connection's stall limit, not by
// its exchange limit. `received`, when given, ends up holding the body bytes that arrived.
std::expected<ArtifactBytes, Message> download(const Artifact& artifact, Connection& connection,
                                               std::string_view ticket, Sender& sender,
                                               Message label, std::uint64_t* received = nullptr);

// Makes the artifact present and intact at root/sha256: returns at once when it already is, else
// downloads it with `label` progress, checks length and digest and writes it atomically.
std::expected<std::filesystem::path, Message> install(
    const Artifact& artifact, const std::filesystem::path& root, Connection& connection,
    std::string_view ticket, Sender& sender, Message label, std::uint64_t* received = nullptr);

// True when the file exists, has exactly `size` bytes and hashes to `sha256` (as lower-case text).
bool intact(const Artifact& artifact, const std::filesystem::path& path);

// The same check, keeping the file open: the descriptor (read-only, close-on-exec) of the very
// file that was found intact, whatever takes its name afterwards. Nothing when it is not intact.
std::optional<quillmere::FileDescriptor> open_intact(const Artifact& artifact,
                                                     const std::filesystem::path& path);

}  // namespace launcher::updates
