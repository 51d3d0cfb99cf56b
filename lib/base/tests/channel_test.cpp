/*
 * Tests the channel between threads: delivery from many senders, and how each side learns that the
 * other has gone. An end counts as gone once its last handle is destroyed, so the tests move
 * handles into short-lived objects to control that moment.
 */
#include "tovarn/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovarn::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersDeliverEverythingThenEnd) {
  auto [tx, rx] = channel<int>();
  constexpr int kThreads = 8, kEach = 1000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([tx = tx, t] {
        // Each thread sends its own range, thread 2 from 2000 to 2999, so the 8000 values are
        // distinct and can index seen.
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i));
      });
    // Takes the original sender into this block; when the block ends, it is destroyed and the
    // threads are joined, so recv can finally report the end.
    Sender<int> drop = std::move(tx);
  }
  std::vector<bool> seen(kThreads * kEach);
  while (auto v = rx.recv()) seen.at(static_cast<std::size_t>(*v)) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kEach);
  EXPECT_TRUE(rx.senders_gone());
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendersNoticeTheReceiverLeaving) {
  auto [tx, rx] = channel<std::vector<int>>();
  std::atomic<int> refused = 0;
  std::atomic<int> started = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([tx = tx, &refused, &started] {
      ++started;
      for (;;) {
        auto r = tx.send(std::vector<int>(64, 7));
        if (!r) {
          EXPECT_EQ(r.error().size(), 64u);  // the value comes back
          EXPECT_TRUE(tx.receiver_gone());
          ++refused;
          return;
        }
      }
    });
  while (started < 4) std::this_thread::yield();
  ASSERT_TRUE(rx.recv().has_value());
  { Receiver<std::vector<int>> gone = std::move(rx); }
  // Clearing joins the threads, so refused is final before it is checked.
  threads.clear();
  EXPECT_EQ(refused, 4);
}

TEST(Channel, ReceiveWithTimeoutAndTry) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Timeout);
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(rx.recv_for(10ms).value(), 5);
  std::jthread later([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(tx.send(6));
  });
  EXPECT_EQ(rx.recv_for(10s).value(), 6);
  // The thread owns the last sender, so after the join the channel is surely disconnected.
  later.join();
  EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace tovarn::base
