// Upload bodies and their throttled progress events, on a clock the test drives.

#include "libs/jira/upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::jira {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

struct Emitted {
    std::string event;
    std::string payload;
    Time at;
};

// A reporter on a driven clock that records what it emits and how long it
// waits (a wait moves the clock on).
struct Harness {
    Time now = Time(std::chrono::hours(1));
    std::vector<Emitted> events;
    std::vector<std::chrono::steady_clock::duration> waits;

    std::shared_ptr<ProgressReporter> reporter(std::string label, std::uint64_t before,
                                               std::uint64_t total) {
        return std::make_shared<ProgressReporter>(
            [this](const std::string& event, const nlohmann::ordered_json& payload) {
                events.push_back({event, payload.dump(), now});
            },
            "jira-progress", std::move(label), before, total, [this] { return now; },
            [this](std::chrono::steady_clock::duration d) {
                waits.push_back(d);
                now += d;
            });
    }
};

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(std::size_t n) {
    auto v = std::make_shared<std::vector<std::uint8_t>>(n);
    for (std::size_t i = 0; i < n; ++i) {
        (*v)[i] = static_cast<std::uint8_t>(i * 7);
    }
    return v;
}

// Pulls every slice, advancing the clock by `step` before each one.
std::vector<std::size_t> pull_all(UploadBody& body, Harness& h, std::chrono::milliseconds step,
                                  const std::vector<std::uint8_t>& expect) {
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    for (;;) {
        h.now += step;
        auto slice = body.next();
        if (!slice) {
            break;
        }
        EXPECT_TRUE(std::equal(slice->begin(), slice->end(), expect.begin() + long(at)));
        at += slice->size();
        sizes.push_back(slice->size());
    }
    EXPECT_EQ(at, expect.size());
    return sizes;
}

TEST(UploadBody, SlicesAndEventsBySize) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> slices;
        std::vector<std::string> payloads;
    };
    const Case cases[] = {
        {0, {}, {}},
        {65536, {65536}, {R"({"label":"video","sent":65536,"total":65536})"}},
        // The first event is never held back; the last reaches the total.
        {65537,
         {65536, 1},
         {R"({"label":"video","sent":65536,"total":65537})",
          R"({"label":"video","sent":65537,"total":65537})"}},
    };
    for (const auto& c : cases) {
        Harness h;
        auto bytes = bytes_of(c.size);
        UploadBody body(bytes, h.reporter("video", 0, c.size));
        EXPECT_EQ(pull_all(body, h, 10ms, *bytes), c.slices) << c.size;
        std::vector<std::string> got;
        for (const auto& e : h.events) {
            EXPECT_EQ(e.event, "jira-progress");
            got.push_back(e.payload);
        }
        EXPECT_EQ(got, c.payloads) << c.size;
        EXPECT_FALSE(body.next());
    }
}

TEST(UploadBody, AtMostOneEventPerHundredMilliseconds) {
    Harness h;
    auto bytes = bytes_of(kUploadSlice * 30);
    UploadBody body(bytes, h.reporter("video", 0, bytes->size()));
    // Slices 10 ms apart: the first, then one each 100 ms, and the last, which
    // comes 90 ms after the one before and waits the other 10 ms.
    pull_all(body, h, 10ms, *bytes);
    std::vector<std::uint64_t> sent;
    for (const auto& e : h.events) {
        sent.push_back(nlohmann::json::parse(e.payload)["sent"].get<std::uint64_t>());
    }
    const std::uint64_t s = kUploadSlice;
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{s, 11 * s, 21 * s, 30 * s}));
    EXPECT_EQ(h.waits, (std::vector<std::chrono::steady_clock::duration>{10ms}));

    // A clock that goes back holds events back too; the one at the total waits
    // a whole spacing.
    Harness back;
    auto reporter = back.reporter("video", 0, 3);
    report_upload_progress(*reporter, 1);
    back.now -= 5ms;
    report_upload_progress(*reporter, 2);
    report_upload_progress(*reporter, 3);
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[1].payload, R"({"label":"video","sent":3,"total":3})");
    EXPECT_EQ(back.waits, (std::vector<std::chrono::steady_clock::duration>{100ms}));
}

// However the slices are spaced, no second holds more than ten events, the
// last one (100 %) included, and the last one is never lost.
TEST(UploadBody, TenEventsASecondWithTheLastIncluded) {
    for (const auto step : {1ms, 7ms, 10ms, 33ms, 99ms, 100ms, 101ms}) {
        for (const std::size_t slices : {2, 10, 11, 57, 200}) {
            Harness h;
            auto bytes = bytes_of(kUploadSlice * slices - 1);
            UploadBody body(bytes, h.reporter("video", 0, bytes->size()));
            pull_all(body, h, step, *bytes);
            ASSERT_FALSE(h.events.empty());
            EXPECT_EQ(nlohmann::json::parse(h.events.back().payload)["sent"], bytes->size());
            for (std::size_t i = 0; i + 10 < h.events.size(); ++i) {
                EXPECT_GE(h.events[i + 10].at - h.events[i].at, 1s)
                    << step.count() << " ms apart, " << slices << " slices, event " << i;
            }
            for (std::size_t i = 1; i < h.events.size(); ++i) {
                EXPECT_GE(h.events[i].at - h.events[i - 1].at, kProgressSpacing);
            }
        }
    }
}

TEST(UploadBody, SecondFileOfASendCountsTheFirst) {
    Harness h;
    auto video = bytes_of(kUploadSlice + 10);
    auto details = bytes_of(300);
    const std::uint64_t total = video->size() + details->size();
    UploadBody first(video, h.reporter("video", 0, total));
    pull_all(first, h, 10ms, *video);
    // The end of the video is below the total and throttled like any slice.
    ASSERT_EQ(h.events.size(), 1u);
    UploadBody second(details, h.reporter("details", video->size(), total));
    pull_all(second, h, 10ms, *details);
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[1].payload, R"({"label":"details","sent":65846,"total":65846})");
}

TEST(UploadBody, AFailingEmitterDoesNotStopTheUpload) {
    auto bytes = bytes_of(kUploadSlice * 2);
    auto reporter = std::make_shared<ProgressReporter>(
        [](const std::string&, const nlohmann::ordered_json&) {
            throw std::runtime_error("the window is closing");
        },
        "github-progress", "video", 0, bytes->size());
    UploadBody body(bytes, reporter);
    std::size_t got = 0;
    while (auto s = body.next()) {
        got += s->size();
    }
    EXPECT_EQ(got, bytes->size());
}

} // namespace
} // namespace vantrel::jira
