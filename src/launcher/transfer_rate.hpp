// What the update screen says beside its bar while content downloads: bytes done and in all, the
// rate over the last few seconds and the time left at that rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace launcher {

class TransferRate {
 public:
  // A report of `done` bytes at `now`. A report of fewer bytes than the last starts afresh (a new
  // step of the job).
  void add(std::uint64_t done, std::chrono::steady_clock::time_point now);
  // Bytes a second over the samples kept; 0 until two samples are a quarter of a second apart.
  double bytes_per_second() const;
  void clear() { samples_.clear(); }

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
};

// "1.2 of 4.3 GB   85 MB/s   2 min left"; the rate and the time left only when the rate is
// known, the time left only while bytes remain.
std::string transfer_text(std::uint64_t done, std::uint64_t total, double bytes_per_second);

}  // namespace launcher
