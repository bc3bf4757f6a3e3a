// Game-size content in the install root: content/<manifest>/ holds a revision's files, beside it
// <manifest>.manifest the manifest and <manifest>.staging/ a revision or repair being built (its
// files/ and the journal of chunks already on stable storage). A revision folder appears only by
// the rename of a complete, synced staging folder, and only the stored feed written after it
// makes it the installed one, so a crash at any moment leaves the previous revision playable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs.hpp"
#include "messages.hpp"
#include "records.hpp"
#include "updates/content_manifest.hpp"

namespace launcher::updates {

class Connection;

// The revision folder of `content` in the install root.
std::filesystem::path content_folder(const std::filesystem::path& root, const Content& content);

// How thoroughly an installed revision is checked before it counts as intact.
enum class ContentCheck {
  Quick,  // every file present with its size (before every start)
  Full,   // every chunk of every file read and hashed (repair)
};

// How many transfers run at once: enough to fill a fast link from a distant service, few enough
// to stay polite to it.
inline constexpr std::size_t CONTENT_TRANSFERS = 8;

// What installing `next` over `installed` (none: a fresh install) takes, from the manifests alone:
// the files linked unchanged (next's index, installed's index), the files built, and the distinct
// chunks of the built files that are copied locally or fetched.
struct ContentPlan {
  std::vector<std::pair<std::size_t, std::size_t>> linked;
  std::vector<std::size_t> built;
  std::uint64_t local_chunks = 0;
  std::uint64_t fetched_chunks = 0;
  std::uint64_t fetched_bytes = 0;  // stored bytes of the fetched chunks
};
ContentPlan plan_content(const Manifest& next, const Manifest* installed);

// Makes the release's content present and intact at content_folder(): a revision folder already
// there is checked (`check`) and its failing files rebuilt in place; otherwise the revision is
// planned against `installed` (chunks found in its files are copied locally, unchanged files
// hard-linked), the rest fetched in parallel, each chunk checked before it is written, and the
// staging folder renamed into place. Progress goes out as `label` events with bytes done and
// total. The caller stores the feed afterwards, which is what makes the revision the installed
// one. Failures: the update service's messages, "Release verification failed." for bytes that
// are not what the manifest names, "Check permissions and free space." for the disk.
std::expected<std::filesystem::path, Message> install_content(
    const Content& content, const std::optional<Release>& installed,
    const std::filesystem::path& root, Connection& connection, std::string_view ticket,
    Sender& sender, Message label, ContentCheck check = ContentCheck::Quick);

// True when every file of the manifest stored for `content` is present in `folder` (its
// content_folder()) with its size: the check before the game starts. No network, no reading of
// file contents.
bool content_present(const std::filesystem::path& folder, const Content& content);

// Removes every revision folder, manifest and staging folder of content/ but `keep`'s: called
// once the feed naming `keep` is stored. Does nothing while another install in the root holds
// its lock.
void remove_other_content(const std::filesystem::path& root, const Content& keep);

}  // namespace launcher::updates
