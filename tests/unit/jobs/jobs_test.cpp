/*
 * Checks the channel that carries a job's events to its receiver, and the jobs that work() runs on
 * threads of their own. A job gets its input and a sender; it may send events as it goes, and the
 * value or error it returns becomes its last event. The receiver never blocks in these tests: it
 * is polled until it reports that the sender is gone, which comes only after the events still
 * queued. Dropping or replacing a receiver makes later sends return false but does not stop the
 * job.
 */
#include "jobs.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Polls like the frame loop does until the job's final event arrives (or a generous deadline).
std::vector<Event> drain(Receiver& receiver) {
  std::vector<Event> events;
  quillmere::test::eventually(
      [&] {
        // Takes all that is waiting, so the loop ends with an error in event and error() may be
        // read. Empty means poll again; SenderGone means nothing more can come. If the deadline
        // passes first, the events so far are returned and the caller's count check fails.
        auto event = receiver.try_receive();
        for (; event; event = receiver.try_receive()) events.push_back(std::move(*event));
        return event.error() == Receiver::Empty::SenderGone;
      },
      10s, 1ms);
  return events;
}

TEST(Channel, KeepsOrderAndTellsEmptyFromSenderGone) {
  auto [sender, receiver] = channel();
  EXPECT_EQ(receiver.try_receive().error(), Receiver::Empty::Empty);
  EXPECT_TRUE(sender.send(event::Progress{label::SIGNING_IN, 0}));
  EXPECT_TRUE(sender.send(event::Progress{label::DOWNLOADING_GAME, 0.5f}));
  EXPECT_TRUE(sender.send(event::Player{"pobbin"}));
  { Sender gone = std::move(sender); }
  // The sender was destroyed at the end of the block above, yet the three events queued before
  // must still come out, in order, ahead of SenderGone.
  auto first = receiver.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<event::Progress>(*first).label, label::SIGNING_IN);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(*receiver.try_receive()).fraction, 0.5f);
  EXPECT_EQ(std::get<event::Player>(*receiver.try_receive()).name, "pobbin");
  EXPECT_EQ(receiver.try_receive().error(), Receiver::Empty::SenderGone);
}

TEST(Channel, SendingAfterTheReceiverIsGoneFailsQuietly) {
  auto [sender, receiver] = channel();
  { Receiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(event::SignedOut{}));
}

TEST(Channel, ReplacingAReceiverAbandonsTheOldJob) {
  auto [old_sender, old_receiver] = channel();
  auto [new_sender, new_receiver] = channel();
  // Move assignment lets go of the old channel's receiving end, so the old sender fails while the
  // new one now reaches old_receiver.
  old_receiver = std::move(new_receiver);
  EXPECT_FALSE(old_sender.send(event::SignedOut{}));
  EXPECT_TRUE(new_sender.send(event::SignedOut{}));
}

TEST(Work, SendsTheResultLast) {
  auto receiver = work(input::LogOut{}, [](Input, Sender& sender) -> std::expected<Event, Message> {
    sender.send(event::Progress{label::LOGGING_OUT, 0});
    sender.send(event::Notice{message::COULD_NOT_REMOVE_LOGIN});
    return event::SignedOut{};
  });
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<event::Progress>(events[0]));
  EXPECT_TRUE(std::holds_alternative<event::Notice>(events[1]));
  EXPECT_TRUE(std::holds_alternative<event::SignedOut>(events[2]));
  EXPECT_TRUE(is_final(events[2]));
  EXPECT_FALSE(is_final(events[1]));
}

TEST(Work, TurnsAFailureIntoFailed) {
  auto receiver = work(input::Saved{}, [](Input input, Sender&) -> std::expected<Event, Message> {
    EXPECT_TRUE(std::holds_alternative<input::Saved>(input));
    return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  });
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<event::Failed>(events[0]).message, message::SAVED_LOGIN_UNAVAILABLE);
}

// The job itself checks what it was given and returns an error on a mismatch, which would arrive
// as Failed and not as the Player expected below.
TEST(Work, MovesTheInputIntoTheJob) {
  auto receiver =
      work(input::SignIn{{"pobbin", "pw"}, Account::Create, RememberChoice::On},
           [](Input input, Sender&) -> std::expected<Event, Message> {
             auto& sign_in = std::get<input::SignIn>(input);
             if (sign_in.login.username != "pobbin" || sign_in.account != Account::Create ||
                 sign_in.remember != RememberChoice::On) {
               return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
             }
             return event::Player{std::move(sign_in.login.username)};
           });
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<event::Player>(events[0]).name, "pobbin");
}

// An abandoned job runs to its end; only its events are lost.
std::atomic<int> steps_done{0};
// Both flags are global because the job can outlive the receiver's scope, and its lambda captures
// nothing.
std::atomic<bool> may_finish{false};

TEST(Work, AnAbandonedJobRunsToItsEnd) {
  // Set afresh so that the test can be repeated within one process.
  steps_done = 0;
  may_finish = false;
  {
    auto receiver =
        work(input::LogOut{}, [](Input, Sender& sender) -> std::expected<Event, Message> {
          while (!may_finish) std::this_thread::sleep_for(1ms);
          bool delivered = sender.send(event::Progress{label::LOGGING_OUT, 0});
          // A failed send gives 1 and the next step makes it 2; a delivered one would give -1 and
          // then 0. So 2 proves both that the send failed and that the job went on.
          steps_done = delivered ? -1 : 1;
          steps_done += 1;  // the step after a failed send still happens
          return event::SignedOut{};
        });
  }  // receiver dropped while the job waits
  // Released only once the receiver is gone; any earlier, the send could still succeed.
  may_finish = true;
  EXPECT_TRUE(quillmere::test::eventually([&] { return steps_done == 2; }, 10s, 1ms));
}

// No job may run without its thread: a refused thread stops the launcher with a message.
TEST(WorkDeathTest, ARefusedThreadStopsTheLauncher) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // Leaves the process no room for a new thread's stack, then asks for a job.
  const auto work_without_room_for_a_thread = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    // The first number in statm is the process's whole address space in pages. The limit leaves 1
    // MiB above that, too little for a thread stack of the usual size.
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit limit{now + (1 << 20), now + (1 << 20)};
    // Binds the whole process, which is harmless here because EXPECT_EXIT runs the call in a child
    // process.
    setrlimit(RLIMIT_AS, &limit);
    work(input::LogOut{},
         [](Input, Sender&) -> std::expected<Event, Message> { return event::SignedOut{}; });
    // Reached only if the thread was granted after all; exit code 0 then fails the expectation.
    std::_Exit(0);
  };
  EXPECT_EXIT(work_without_room_for_a_thread(), testing::ExitedWithCode(EXIT_FAILURE),
              "refused a thread");
#endif
}

}  // namespace
}  // namespace launcher
