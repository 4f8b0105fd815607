#include "cli/watch/channel.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/watch/debounce.hpp"

namespace quarn::cli {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndClosesWithTheLastSender) {
    auto [tx, rx] = make_channel<int>();
    std::optional<int> got;
    EXPECT_EQ(rx.try_recv(&got), RecvStatus::Empty);
    EXPECT_EQ(rx.recv_timeout(10ms, &got), RecvStatus::Timeout);

    {
        Sender<int> copy = tx;
        EXPECT_TRUE(copy.send(1));
        EXPECT_TRUE(tx.send(2));
        Sender<int> moved = std::move(tx);
        EXPECT_TRUE(moved.send(3));
    }  // every sender gone

    EXPECT_EQ(rx.recv(&got), RecvStatus::Message);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(rx.try_recv(&got), RecvStatus::Message);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(rx.recv_timeout(10ms, &got), RecvStatus::Message);
    EXPECT_EQ(got, 3);
    // Queued messages were delivered first; now the channel reports closed.
    EXPECT_EQ(rx.recv(), RecvStatus::Closed);
    EXPECT_EQ(rx.try_recv(), RecvStatus::Closed);
    EXPECT_EQ(rx.recv_timeout(10ms), RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto pair = make_channel<std::string>();
    Sender<std::string> tx = std::move(pair.first);
    { auto rx = std::move(pair.second); }
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = make_channel<int>();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([sender = tx]() mutable {
            for (int i = 0; i < kEach; ++i) (void)sender.send(i);
        });
    }
    { auto drop = std::move(tx); }
    long long sum = 0;
    int count = 0;
    std::optional<int> got;
    while (rx.recv(&got) == RecvStatus::Message) {
        sum += *got;
        ++count;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(count, kThreads * kEach);
    EXPECT_EQ(sum, static_cast<long long>(kThreads) * kEach * (kEach - 1) / 2);
}

TEST(Channel, BlockingReceiveWakesOnCloseFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    std::thread closer([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        { auto drop = std::move(sender); }
    });
    EXPECT_EQ(rx.recv(), RecvStatus::Closed);
    closer.join();
}

TEST(Debounce, ABurstBecomesOneWaitAndIsDrained) {
    auto [tx, rx] = make_channel<Change>();
    std::thread producer([sender = tx]() mutable {
        for (int i = 0; i < 5; ++i) {
            (void)sender.send(Change{});
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(wait_for_burst(rx, 200ms));
    producer.join();
    // Every message of the burst was consumed by that one wait.
    EXPECT_EQ(rx.try_recv(), RecvStatus::Empty);
}

TEST(Debounce, EachMessageRestartsTheQuietPeriod) {
    // Messages 60 ms apart against a 100 ms quiet period: the wait must end
    // only after the last one (a fixed window from the first message would
    // end after 100 ms). On a loaded machine a gap can stretch past the quiet
    // period, which breaks the premise rather than the code; such tries are
    // repeated instead of judged.
    using Clock = std::chrono::steady_clock;
    constexpr int kMessages = 4;
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto [tx, rx] = make_channel<Change>();
        std::vector<Clock::time_point> sent;
        sent.reserve(kMessages);
        std::thread producer([sender = tx, &sent]() mutable {
            for (int i = 0; i < kMessages; ++i) {
                sent.push_back(Clock::now());
                (void)sender.send(Change{});
                if (i + 1 < kMessages) std::this_thread::sleep_for(60ms);
            }
        });
        const bool drained = wait_for_burst(rx, 100ms);
        const auto ended = Clock::now();
        producer.join();
        bool premise_held = true;
        for (int i = 1; i < kMessages; ++i) {
            if (sent[i] - sent[i - 1] >= 90ms) premise_held = false;
        }
        if (!premise_held) continue;
        EXPECT_TRUE(drained);
        EXPECT_GT(ended, sent.back());
        EXPECT_EQ(rx.try_recv(), RecvStatus::Empty);
        return;
    }
    FAIL() << "the machine never kept messages 60 ms apart in five tries";
}

TEST(Debounce, ReportsAClosedChannel) {
    auto [tx, rx] = make_channel<Change>();
    (void)tx.send(Change{});
    { auto drop = std::move(tx); }
    EXPECT_FALSE(wait_for_burst(rx, 50ms));  // the message, then closed during the wait
    auto [tx2, rx2] = make_channel<Change>();
    { auto drop = std::move(tx2); }
    EXPECT_FALSE(wait_for_burst(rx2, 50ms));
}

}  // namespace
}  // namespace quarn::cli
