/*
 * Tests the app's core services. These are the type registry, where the first managed instance of
 * a type wins and looking up a type never registered ends the process with its name. They also
 * cover OnceSlot's fill-once rule, the Runtime's pools and an ordered serial queue, a thread pool
 * that stops growing at its bound, and the config, cache and videos directories taken from XDG
 * variables with HOME as fallback.
 */
#include "app/paths.h"
#include "app/registry.h"
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vantrel::app;

namespace {
// Registered by FirstRegistrationWins; value tells which registration the registry kept.
struct Counter {
    int value = 0;
};
// Never passed to manage, so looking it up must stop the process.
struct NeverRegistered {};
} // namespace

TEST(Registry, FirstRegistrationWins) {
    auto first = manage(std::make_shared<Counter>(Counter{1}));
    // The registry already holds a Counter, so this returns the first one and Counter{2} is not
    // kept.
    auto second = manage(std::make_shared<Counter>(Counter{2}));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(state<Counter>()->value, 1);
}

TEST(RegistryDeathTest, LookupBeforeRegistrationStopsNamingTheType) {
    // The death message must contain the type's name.
    EXPECT_DEATH(state<NeverRegistered>(), "NeverRegistered");
}

TEST(OnceSlot, SecondFillKeepsTheFirst) {
    OnceSlot<int> slot;
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_TRUE(slot.fill(3));
    EXPECT_FALSE(slot.fill(4));
    EXPECT_EQ(*slot.get(), 3);
}

TEST(Runtime, PoolsRunEveryJobAndSerialQueueKeepsOrder) {
    Runtime rt(2, 8);
    std::atomic<int> done{0};
    std::vector<std::future<int>> futs;
    for (int i = 0; i < 32; ++i) {
        futs.push_back(rt.spawn_blocking([i] { return i * 2; }));
        rt.spawn([&] { ++done; });
    }
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(futs[i].get(), i * 2);
    }
    // Thirty-two blocking jobs still leave the blocking pool at no more than eight threads.
    EXPECT_LE(rt.blocking().thread_count(), 8u);

    SerialQueue q("test-serial");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) {
        q.post([&order, i] { order.push_back(i); });
    }
    q.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    // The spawned jobs hold `done` by reference: wait for all 32 before it goes out of scope.
    while (done.load() < 32) {
        std::this_thread::yield();
    }
}

TEST(Runtime, APoolGrowsToItsBoundAndLaterJobsWaitTheirTurn) {
    std::mutex mu;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int ran = 0;
    bool open = false;
    // Each job records the highest number running at once, then holds its thread until `open` is
    // set.
    auto held_job = [&] {
        std::unique_lock lock(mu);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        ++ran;
        changed.notify_all();
    };
    // Made last, so its threads are joined before what its jobs use goes.
    ThreadPool pool("test-bounded", 1, 3);
    // Eight jobs for a pool of one to three threads: three should run at once and five wait in the
    // queue.
    for (int i = 0; i < 8; ++i) {
        pool.post(held_job);
    }
    {
        std::unique_lock lock(mu);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running == 3; }))
            << "waited for three jobs to run at once";
        // No job has finished, since all are still held.
        EXPECT_EQ(ran, 0);
    }
    EXPECT_EQ(pool.thread_count(), 3u) << "the pool grew past its bound";
    {
        std::lock_guard lock(mu);
        // Set under the lock so a job between its check and its wait cannot miss it.
        open = true;
    }
    changed.notify_all();
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ran == 8; }))
        << "waited for the jobs past the bound to run";
    // At most three jobs ever ran at the same time.
    EXPECT_EQ(most, 3);
    EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(Paths, FollowXdgAndFallBackToHome) {
    auto tmp =
        std::filesystem::temp_directory_path() / ("vantrel-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(tmp / "cfg");
    setenv("HOME", tmp.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "cfg").c_str(), 1);
    // A relative XDG_CACHE_HOME is not used, so the cache falls back to HOME/.cache.
    setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    EXPECT_EQ(config_dir(), tmp / "cfg" / "app.vantrel.desktop");
    EXPECT_EQ(cache_dir(), tmp / ".cache" / "app.vantrel.desktop");
    // With no user-dirs.dirs, the videos folder is HOME/Videos.
    EXPECT_EQ(videos_dir(), tmp / "Videos");
    {
        std::ofstream f(tmp / "cfg" / "user-dirs.dirs");
        // The comment line is skipped, and $HOME in the quoted value is replaced by HOME.
        f << "# comment\nXDG_VIDEOS_DIR=\"$HOME/My Films\"\n";
    }
    EXPECT_EQ(videos_dir(), tmp / "My Films");
    // Only the folder is removed; the environment variables stay set for later tests.
    std::filesystem::remove_all(tmp);
}
