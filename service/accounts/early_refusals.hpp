// What one instance refuses by itself, on the I/O thread, before a sign-in takes a worker thread
// or a trip to the store. A flood of sign-ins that are over their limits would otherwise fill
// the worker pool's queue with requests that each cost a database read only to be told 429, and
// the players behind them would be turned away with 503.
//
// The store's counters stay the only truth across instances: whatever is let through here, the
// store still decides. Refused here is only what the store itself refused a moment ago
// (KnownFull: the counter stays full until its window ends; once a second one caller asks again,
// in case another instance gave a reservation back), and a crowd of one name or one address
// group at once (InHand: the sign-ins of a name or group in hand at once are bounded, and so are
// those waiting for a place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace service {

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
}  // namespace detail

// The counters the store last refused, each with the end of its window.
class KnownFull {
 public:
  // How long one refusal holds before one caller is let through to ask the store again.
  static constexpr std::int64_t RECHECK_SECONDS = 1;
  // Counters remembered at most: each one takes a refusal by the store, and it is forgotten when
  // its window ends; beyond this many the rest are simply asked of the store.
  static constexpr std::size_t MOST_REMEMBERED = std::size_t{1} << 16;

  // The seconds until every one of `keys` that is known full has room again; none when none of
  // them is, or when the caller is the one let through to ask the store again.
  std::optional<std::int64_t> wait(std::span<const std::string> keys, std::int64_t now);
  // The store refused `key` until `until`.
  void full(std::string_view key, std::int64_t until, std::int64_t now);
  // The store took a reservation from these, or gave one back: they have room.
  void forget(std::span<const std::string> keys);

  std::size_t size() const;

 private:
  struct Full {
    std::int64_t until;    // the end of the counter's window
    std::int64_t recheck;  // when the next caller is let through to the store
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Full, detail::TextHash, std::equal_to<>> full_;
};

// How many sign-ins each name and each address group has in hand (let through and not yet
// answered), each up to a most of its own.
class InHand {
 public:
  struct Share {
    std::string key;
    std::size_t most;
  };

  // Places taken, given back when it ends.
  class Places {
   public:
    Places() = default;
    Places(InHand& in_hand, std::vector<std::string> keys)
        : in_hand_(&in_hand), keys_(std::move(keys)) {}
    Places(Places&& other) noexcept
        : in_hand_(std::exchange(other.in_hand_, nullptr)), keys_(std::move(other.keys_)) {}
    Places& operator=(Places&& other) noexcept;
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;
    ~Places();

   private:
    InHand* in_hand_ = nullptr;
    std::vector<std::string> keys_;
  };

  // One place of each share, or none at all when any one already holds its most.
  std::optional<Places> take(std::span<const Share> shares);

  std::size_t held(std::string_view key) const;

 private:
  void give(std::span<const std::string> keys);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t, detail::TextHash, std::equal_to<>> held_;
};

}  // namespace service
