// A pool for calls that block (a password hash, a database read, a cold file read), so that the
// I/O threads never wait on them. At most `threads + queue` calls are in hand; beyond that run()
// refuses at once.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace service {

class BlockingPool {
 public:
  BlockingPool(std::size_t threads, std::size_t queue) : pool_(threads), limit_(threads + queue) {}

  // Awaitable: the call's result, back on the caller's executor; none when the pool is full.
  // Built on async_initiate rather than as a coroutine: g++ 12 mishandles objects with
  // destructors that live across a co_await in a coroutine's own expression.
  template <class T, class F>
  auto run(F&& call) {
    namespace net = boost::asio;
    return net::async_initiate<decltype(net::use_awaitable), void(std::optional<T>)>(
        [this](auto handler, std::decay_t<F> work) {
          auto back = net::make_work_guard(net::get_associated_executor(handler));
          if (in_hand_.fetch_add(1) >= limit_) {
            in_hand_.fetch_sub(1);
            net::post(back.get_executor(), [handler = std::move(handler)]() mutable {
              std::move(handler)(std::optional<T>());
            });
            return;
          }
          net::post(pool_, [this, handler = std::move(handler), work = std::move(work),
                            back = std::move(back)]() mutable {
            std::optional<T> result;
            try {
              result = work();
            } catch (...) {
              result = T{};
            }
            in_hand_.fetch_sub(1);
            const auto executor = back.get_executor();
            net::dispatch(executor,
                          [handler = std::move(handler), result = std::move(result)]() mutable {
                            std::move(handler)(std::move(result));
                          });
          });
        },
        net::use_awaitable, std::forward<F>(call));
  }

  void stop() {
    pool_.stop();
    pool_.join();
  }

 private:
  boost::asio::thread_pool pool_;
  std::atomic<std::size_t> in_hand_ = 0;
  std::size_t limit_;
};

}  // namespace service
