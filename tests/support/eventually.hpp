// The one way a test waits for what another thread or process does in its own time: ask again,
// with a short pause between, until the answer is yes or a limit has passed.
//
//   ASSERT_TRUE(quillmere::test::eventually([&] { return fs::exists(record); }));
//   const auto line = quillmere::test::eventually(first_line_of_the_log, 10s);  // std::optional
//
// The condition returns bool, or anything that tests like one (std::optional, a pointer); the
// first answer that does is returned, else the last one. It is asked at least once, and once
// more when the limit has passed, so a slow machine never fails a test that was about to pass.
#pragma once

#include <chrono>
#include <thread>

namespace quillmere::test {

template <class Condition>
auto eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= until;
    auto answer = condition();
    if (answer || late) return answer;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace quillmere::test
