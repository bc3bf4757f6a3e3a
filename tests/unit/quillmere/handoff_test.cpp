/*
 * Exercises receive and send, which pass one JSON record per line over a file descriptor, against
 * real pipes. The receive tests put the whole input into a FilledPipe first, then look at the
 * result and, where it matters, at the bytes left in the pipe. The send tests open a bare pipe of
 * their own, because there the write end belongs to the code being called.
 */
#include "quillmere/handoff.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace quillmere {
namespace {

// A pipe whose write end is filled and closed up front, so reads never block.
struct FilledPipe {
  int read_fd = -1;
  explicit FilledPipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Nobody reads yet, so the bytes have to fit into the pipe's own buffer or this write would
    // block.
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    read_fd = fds[0];
  }
  ~FilledPipe() { ::close(read_fd); }
  std::string rest() const {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(read_fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }
};

// A GameTicket line of exactly `size` bytes, line feed included.
std::string ticket_line(std::size_t size) {
  std::string head = R"({"username":"pobbin","ticket":")";
  std::string tail = "\"}\n";
  // The fixed parts take 31 + 3 = 34 bytes, so 1024 gives a ticket of 990 letters; size must be at
  // least 34, as the subtraction is unsigned.
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(Receive, AcceptsALineOfExactlyTheLimit) {
  FilledPipe pipe(ticket_line(1024));
  auto ticket = receive<GameTicket>(pipe.read_fd, 1024);
  ASSERT_TRUE(ticket) << ticket.error().description;
  EXPECT_EQ(ticket->username, "pobbin");
  EXPECT_EQ(ticket->ticket.size(), 1024u - 34u);
}

TEST(Receive, StopsAtTheLimit) {
  FilledPipe pipe(ticket_line(1025));
  auto ticket = receive<GameTicket>(pipe.read_fd, 1024);
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().kind, ReceiveError::Kind::EndOfInput);
  EXPECT_EQ(pipe.rest(), "\n");  // not one byte more than the limit was taken
}

TEST(Receive, TellsItsFailuresApart) {
  struct Case {
    std::string input;
    ReceiveError::Kind kind;
  };
  // The line feed decides the kind: without one the input ended too early, while a complete line
  // that is not exactly one record is Invalid.
  const Case cases[] = {
      {"", ReceiveError::Kind::EndOfInput},
      {R"({"username":"a","ticket":"b"})", ReceiveError::Kind::EndOfInput},  // no line feed
      {"\n", ReceiveError::Kind::Invalid},
      {"{\"username\":\"a\",\"ticket\":\"b\"}{\"username\":\"a\",\"ticket\":\"b\"}\n",
       ReceiveError::Kind::Invalid},
      {"{\"username\":\"a\",\"password\":\"b\"}\n", ReceiveError::Kind::Invalid},
  };
  for (const auto& c : cases) {
    FilledPipe pipe(c.input);
    auto ticket = receive<GameTicket>(pipe.read_fd, 1024);
    ASSERT_FALSE(ticket) << c.input;
    EXPECT_EQ(ticket.error().kind, c.kind) << c.input;
  }
  auto closed = receive<GameTicket>(-1, 1024);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ReceiveError::Kind::Read);
}

TEST(Receive, AcceptsSurroundingWhitespaceAndCrLf) {
  for (std::string input : {"{\"username\":\"a\",\"ticket\":\"b\"}\r\n",
                            "  \t{\"username\":\"a\",\"ticket\":\"b\"}\n"}) {
    FilledPipe pipe(input);
    EXPECT_EQ(receive<GameTicket>(pipe.read_fd, 1024), (GameTicket{"a", "b"})) << input;
  }
}

TEST(Receive, LeavesTheNextLineForTheNextReader) {
  FilledPipe pipe("{\"username\":\"a\",\"password\":\"b\"}\nnot json at all\n");
  EXPECT_EQ(receive<Login>(pipe.read_fd, 1024), (Login{"a", "b"}));
  // Bytes taken from a pipe cannot be put back, so receive must stop right at the line feed.
  EXPECT_EQ(pipe.rest(), "not json at all\n");
}

TEST(Send, WritesTheObjectAndOneLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(send(fds[1], GameTicket{"pobbin", "0123abcd"}));
  ::close(fds[1]);
  // The reader's own descriptor is closed before it is replaced; its destructor then closes the
  // one it took over.
  FilledPipe reader("");
  ::close(reader.read_fd);
  reader.read_fd = fds[0];
  EXPECT_EQ(reader.rest(), "{\"username\":\"pobbin\",\"ticket\":\"0123abcd\"}\n");
}

TEST(Send, ReportsABrokenPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default SIGPIPE would end the test process; ignored, the write fails with EPIPE instead.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto sent = send(fds[1], GameTicket{"pobbin", "x"});
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace quillmere
