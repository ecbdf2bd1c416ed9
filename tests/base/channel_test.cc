/*
 * Checks how values pass between threads through a channel, and its two ways of ending. close
 * drops what is still queued, which breaks the promises inside dropped requests and so wakes
 * whoever waits on them. finish refuses new sends but lets receivers empty the queue first. An
 * ended channel shows as an empty result from receive.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace cairn {
namespace {

// A request as workers receive them: the caller waits on the promise's future.
struct Request {
  int id = 0;
  std::promise<int> answer;
};

// Returns the error a broken future carries. The wait is bounded, so a promise that is neither
// kept nor broken fails the test instead of hanging it, and a future that holds a value counts as
// a failure too.
std::future_errc error_of(std::future<int>& future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the future was never fulfilled nor broken";
    return {};
  }
  try {
    future.get();
  } catch (const std::future_error& e) {
    return static_cast<std::future_errc>(e.code().value());
  }
  ADD_FAILURE() << "the future held a value";
  return {};
}

TEST(Channel, CloseBreaksThePromiseOfAQueuedRequestAndWakesItsWaiter) {
  auto channel = std::make_shared<Channel<Request>>();
  Request request;
  request.id = 7;
  // The future must be taken before the send, because the promise moves into the channel together
  // with the request.
  std::future<int> answer = request.answer.get_future();
  ASSERT_TRUE(channel->send(std::move(request)));

  std::promise<std::future_errc> seen;
  // The waiter may begin to wait before or after the close below; both orders must end in the same
  // error.
  std::thread waiter([&] { seen.set_value(error_of(answer)); });
  channel->close();
  waiter.join();

  EXPECT_EQ(seen.get_future().get(), std::future_errc::broken_promise);
  EXPECT_FALSE(channel->receive().has_value());
  EXPECT_FALSE(channel->try_receive().has_value());
}

TEST(Channel, SendAfterCloseFailsAndDestroysTheValue) {
  Channel<Request> channel;
  channel.close();
  Request request;
  std::future<int> answer = request.answer.get_future();

  EXPECT_FALSE(channel.send(std::move(request)));
  // The refused request was consumed, not left with the caller: its promise is already broken
  // while the local variable is still in scope.
  EXPECT_EQ(error_of(answer), std::future_errc::broken_promise);
  EXPECT_FALSE(channel.try_receive().has_value());
}

TEST(Channel, FinishRefusesNewSendsButDeliversWhatIsQueued) {
  Channel<int> channel;
  ASSERT_TRUE(channel.send(1));
  ASSERT_TRUE(channel.send(2));
  channel.finish();
  EXPECT_FALSE(channel.send(3));
  EXPECT_EQ(channel.receive(), 1);
  const auto second = channel.receive_for(std::chrono::seconds(5));
  EXPECT_EQ(second.value, 2);
  EXPECT_FALSE(second.closed);
  // The closed flag is set only when nothing is left to deliver: the call that took the 2 from the
  // finished channel still reported false.
  const auto last = channel.receive_for(std::chrono::seconds(5));
  EXPECT_FALSE(last.value.has_value());
  EXPECT_TRUE(last.closed);
}

TEST(Channel, CloseWakesAReceiverBlockedOnAnEmptyChannel) {
  auto channel = std::make_shared<Channel<int>>();
  std::promise<bool> got_value;
  // The thread may reach receive before or after the close; an empty result is right in both
  // cases.
  std::thread receiver([&] { got_value.set_value(channel->receive().has_value()); });
  channel->close();
  receiver.join();
  EXPECT_FALSE(got_value.get_future().get());
}

TEST(Channel, KeepsEachProducersOrderAndLosesNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  auto channel = std::make_shared<Channel<std::pair<int, int>>>();

  std::vector<int> next(kProducers, 0);
  std::thread consumer([&] {
    for (int received = 0; received < kProducers * kPerProducer; ++received) {
      std::optional<std::pair<int, int>> value = channel->receive();
      ASSERT_TRUE(value.has_value());
      auto [producer, sequence] = *value;
      // Values of different producers may mix in any way, but next holds the number due from each
      // one, so a lost, doubled or reordered value shows at once.
      ASSERT_EQ(sequence, next[producer]) << "producer " << producer;
      ++next[producer];
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(channel->send({p, i}));
    });
  }
  for (std::thread& producer : producers) producer.join();
  consumer.join();

  // Only the consumer thread changes next, and it has been joined, so reading it here needs no
  // lock.
  EXPECT_EQ(next, std::vector<int>(kProducers, kPerProducer));
  EXPECT_FALSE(channel->try_receive().has_value());
}

TEST(Channel, TryReceiveTakesOldestFirstWithoutBlocking) {
  Channel<int> channel;
  EXPECT_FALSE(channel.try_receive().has_value());
  ASSERT_TRUE(channel.send(1));
  ASSERT_TRUE(channel.send(2));
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.receive(), 2);
  EXPECT_FALSE(channel.try_receive().has_value());
}

}  // namespace
}  // namespace cairn
