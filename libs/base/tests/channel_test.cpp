// The channel between threads: ordering per sender, the end of the stream, closing.

#include "libs/base/channel.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace vantrel::base {
namespace {

TEST(Channel, ManySendersOneReceiverAndTheEndOfTheStream) {
    auto [tx, rx] = Channel<std::pair<int, int>>::make();
    constexpr int kSenders = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([sender = tx, s] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(sender.send({s, i}));
            }
        });
    }
    tx = {}; // only the threads' copies are left; the last one gone ends the stream
    std::map<int, int> next;
    int total = 0;
    while (auto item = rx.recv()) {
        EXPECT_EQ(item->second, next[item->first]++) << "each sender's items stay in order";
        ++total;
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(total, kSenders * kEach);
}

TEST(Channel, CloseWakesAWaitingReceiverAndTheRestIsStillDelivered) {
    auto [tx, rx] = Channel<int>::make();
    std::optional<int> woke_with = 0;
    std::thread waiter([&] { woke_with = rx.recv(); });
    // The receiver may or may not be waiting yet; either way close ends its wait.
    rx.close();
    waiter.join();
    EXPECT_FALSE(woke_with);

    EXPECT_TRUE(tx.send(7));
    EXPECT_EQ(rx.recv(), 7) << "items sent before the end are still delivered";
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv_for(std::chrono::hours(1)), std::nullopt) << "no wait once closed";

    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(8)) << "nobody receives any more";
}

} // namespace
} // namespace vantrel::base
