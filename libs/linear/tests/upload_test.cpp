// The video upload against the fake Linear and its file storage: the slot,
// the PUT with the headers Linear named and without the key, the progress
// events, and the answers that end it.

#include "libs/linear/upload.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace vantrel::linear {
namespace {

using nlohmann::json;
using K = LinearErrorKind;

// Lower-case hex SHA-256 of the bytes, compared with the hash the fake records for the stored file
// to prove the PUT body arrived byte for byte.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string out;
    for (const unsigned char b : digest) {
        static const char* hex = "0123456789abcdef";
        // High nibble first, so each byte gives two characters in reading order.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// One fake serves every case; the client talks to its /graphql, and the reporter's sink collects
// progress payloads into `events`.
struct Fixture {
    test::FakeTracker fake{"linear"};
    LinearClient client = linear_client_new("lin_api_good-key", fake.url("/graphql"))
                              ->with_request_limits(test::kHangGuardLimits);
    std::vector<json> events;
    // The clock never moves: only the first and the last event may go out.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    // The sink checks each event's name and turns the ordered payload into plain json by dumping
    // and reparsing, so it compares equal to json literals; the clock lambda always returns the
    // fixed `now`.
    std::shared_ptr<jira::ProgressReporter> reporter(std::uint64_t total) {
        return std::make_shared<jira::ProgressReporter>(
            [this](const std::string& event, const nlohmann::ordered_json& payload) {
                EXPECT_EQ(event, "linear-progress");
                events.push_back(json::parse(payload.dump()));
            },
            "linear-progress", "video", 0, total, [this] { return now; });
    }

    std::expected<std::string, LinearError> upload(std::size_t size) {
        // Each byte is i*7+3 truncated to eight bits, so neighbouring bytes differ and a reordered
        // or shifted body changes the hash.
        auto video = std::make_shared<std::vector<std::uint8_t>>(size);
        for (std::size_t i = 0; i < size; ++i) {
            (*video)[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        // Kept so the hash check can read the exact bytes that were sent after the upload returns.
        last = video;
        return upload_linear_video(client, "clip-1.mp4", "video/mp4", video, reporter(size));
    }
    std::shared_ptr<const std::vector<std::uint8_t>> last;

    // The fake starts afresh for the next case of a table: one fake process
    // serves them all (starting one is slow on a busy machine).
    void next_case() {
        fake.reset();
        // Events left from the previous size would otherwise be counted against this case.
        events.clear();
    }

    // Queues the answer to the next GraphQL POST; passing nullptr as `upload_file` gives a null
    // uploadFile.
    void cue_slot(const json& upload_file, bool success = true) {
        fake.cue(
            {{"method", "POST"},
             {"path", "^/graphql$"},
             {"status", 200},
             {"body",
              {{"data", {{"fileUpload", {{"success", success}, {"uploadFile", upload_file}}}}}}}});
    }
};

TEST(LinearUpload, StoresTheVideoWithTheNamedHeadersAndWithoutTheKey) {
    Fixture f;
    // 65536 is exactly one 64 KiB slice, 65537 is one byte past it, and 300000 needs several
    // slices.
    for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
        f.next_case();
        const auto link = f.upload(size);
        ASSERT_TRUE(link) << linear_error_text(link.error());
        EXPECT_TRUE(link->starts_with(f.fake.url("/assets/"))) << *link;

        const auto slot = f.fake.requests("POST", "^/graphql$");
        ASSERT_EQ(slot.size(), 1u);
        // The slot request must carry exactly these three variables, with the size in bytes.
        EXPECT_EQ(slot[0]["json"]["variables"],
                  json({{"contentType", "video/mp4"}, {"filename", "clip-1.mp4"}, {"size", size}}));
        const auto puts = f.fake.requests("PUT", "^/storage/");
        ASSERT_EQ(puts.size(), 1u);
        const auto& headers = puts[0]["headers"];
        // The PUT to storage must not carry the client's key.
        EXPECT_FALSE(headers.contains("authorization"));
        // This header comes from the slot the fake handed out, so its presence shows the slot's
        // headers were copied.
        EXPECT_EQ(headers["x-fake-upload-token"], "signed");
        EXPECT_EQ(headers["content-type"], "video/mp4");
        EXPECT_EQ(headers["cache-control"], "public, max-age=31536000");
        EXPECT_EQ(headers["content-length"], std::to_string(size));
        // The fake reports any request it found malformed; none is expected.
        EXPECT_EQ(f.fake.violations(), json::array());

        const auto files = f.fake.state()["files"];
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin().value()["sha256"], sha256_hex(*f.last));
        EXPECT_EQ(files.begin().value()["filename"], "clip-1.mp4");

        // One event for the first slice; the one reaching the total always.
        const std::size_t want = size <= 65536 ? 1 : 2;
        ASSERT_EQ(f.events.size(), want) << size;
        EXPECT_EQ(f.events.back(), json({{"label", "video"}, {"sent", size}, {"total", size}}));
    }
}

// Every bad slot must end the upload before any byte is sent, so no PUT reaches storage and no
// progress event goes out.
TEST(LinearUpload, RefusesSlotsItCannotUseWithoutAnyPut) {
    const json good = {{"uploadUrl", "https://127.0.0.1:1/storage/x/a.mp4"},
                       {"assetUrl", "https://127.0.0.1:1/assets/x/a.mp4"},
                       {"headers", json::array()}};
    // Copies the good slot with one member replaced, so each case breaks exactly one thing.
    auto with = [&](const char* member, json value) {
        auto slot = good;
        slot[member] = std::move(value);
        return slot;
    };
    struct Case {
        const char* what;
        json slot;
        bool success;
        LinearError want;
    };
    const auto address = LinearError::bad_answer("Linear sent back an address that can't be used");
    const auto link = LinearError::bad_answer("Linear sent back a link that can't be used");
    const auto header = LinearError::bad_answer("Linear sent back a header that can't be used");
    const Case cases[] = {
        {"no slot", nullptr, true, LinearError::rejected({"it would not take the video"})},
        {"not a success", good, false, LinearError::rejected({"it would not take the video"})},
        {"plain http address", with("uploadUrl", "http://127.0.0.1:1/storage/x"), true, address},
        {"not an address", with("uploadUrl", "storage/x"), true, address},
        {"upper-case link", with("assetUrl", "HTTPS://127.0.0.1/a"), true, link},
        {"plain http link", with("assetUrl", "http://127.0.0.1/a"), true, link},
        {"a header name with a space",
         with("headers", json::array({{{"key", "x bad"}, {"value", "v"}}})), true, header},
        {"a header value with a line break",
         with("headers", json::array({{{"key", "x-ok"}, {"value", "a\r\nInjected: 1"}}})), true,
         header},
    };
    Fixture f;
    for (const auto& c : cases) {
        f.next_case();
        f.cue_slot(c.slot, c.success);
        const auto got = f.upload(10);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        // "." matches any path, so no PUT went anywhere.
        EXPECT_EQ(f.fake.requests("PUT", ".").size(), 0u) << c.what;
        EXPECT_TRUE(f.events.empty()) << c.what;
    }
}

TEST(LinearUpload, SendsAnswersHeadersBesideItsOwn) {
    Fixture f;
    f.fake.state_set(
        {{"uploadHeaders", json::array({{{"key", "Cache-Control"}, {"value", "private"}},
                                        {{"key", "x-fake-upload-token"}, {"value", "signed"}}})}});
    // The fake's slot names two headers, one of which repeats Cache-Control.
    ASSERT_TRUE(f.upload(100));
    const auto puts = f.fake.requests("PUT", "^/storage/");
    ASSERT_EQ(puts.size(), 1u);
    // The parsed view joins the two Cache-Control lines with a comma, the upload's own value
    // first.
    EXPECT_EQ(puts[0]["headers"]["cache-control"], "public, max-age=31536000, private");

    // As the storage receives them: the type, the caching, the answer's own
    // in the answer's order, the length.
    const std::set<std::string> named = {"content-type", "cache-control", "x-fake-upload-token",
                                         "content-length"};
    json order = json::array();
    // raw_headers keeps the names' case and the order sent; names are lower-cased only for the
    // filter, so headers the transport adds itself are ignored.
    for (const auto& h : puts[0]["raw_headers"]) {
        std::string name = h[0];
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (named.contains(name)) {
            order.push_back(h);
        }
    }
    EXPECT_EQ(order, json::parse(R"([["Content-Type", "video/mp4"],
                                     ["Cache-Control", "public, max-age=31536000"],
                                     ["Cache-Control", "private"],
                                     ["x-fake-upload-token", "signed"],
                                     ["Content-Length", "100"]])"));
}

// A storage answer outside 2xx must map to the matching error kind; a 2xx answer still gives the
// asset link.
TEST(LinearUpload, ReadsARefusingStorageAnswer) {
    struct Case {
        const char* cue;
        LinearError want;
    };
    const Case cases[] = {
        {R"({"status":413,"body":""})", LinearError::of(K::TooLarge)},
        {R"({"status":403,"headers":{"Content-Type":"application/xml"},
             "body":"<Error><Code>AccessDenied</Code></Error>"})",
         LinearError::of(K::Forbidden)},
        {R"({"status":503,"body":"busy"})", {K::Server, {}, {}, {}, 503}},
        {R"({"status":200,"body":"<anything/>"})", LinearError::message("")},
        // Answers whose body breaks off: the status decides.
        {R"({"raw":"HTTP/1.1 403 Forbidden\r\nContent-Length: 60\r\n\r\n<Error>"})",
         LinearError::of(K::Forbidden)},
        {R"({"raw":"HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n<any"})",
         LinearError::message("")},
    };
    Fixture f;
    for (const auto& c : cases) {
        f.next_case();
        auto cue = json::parse(c.cue);
        cue["method"] = "PUT";
        cue["path"] = "^/storage/";
        f.fake.cue(cue);
        // 70000 bytes is more than one slice, so the refusal can come while the body is still
        // streaming.
        const auto got = f.upload(70000);
        if (c.want.kind == K::Message) {
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->starts_with(f.fake.url("/assets/")));
        } else {
            ASSERT_FALSE(got) << c.cue;
            EXPECT_EQ(got.error(), c.want) << c.cue;
        }
    }
}

} // namespace
} // namespace vantrel::linear
