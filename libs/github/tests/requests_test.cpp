/*
 * Tests the GitHub record readers and request functions against a fake tracker. Fixture builds a
 * client that is given the fake's address for each of the three addresses it takes, with the
 * hang-guard request limits. The record tests feed parsed JSON straight to the read_* functions to
 * pin down which shapes are accepted. The request tests call the public functions and then inspect
 * the requests the fake logged. They also use cue and state_set to make the fake answer badly and
 * expect one exact GithubError for each case.
 */
#include "libs/github/records.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantrel::github {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;

struct Fixture {
    test::FakeTracker github{"github"};
    GithubClient client = github_client_new("ghp-tess", {github.url(), github.url(), github.url()})
                              ->with_request_limits(test::kHangGuardLimits);

    // Runs after each test body, so any protocol violation the fake recorded fails that test even
    // when every expectation passed.
    ~Fixture() { EXPECT_EQ(github.violations(), json::array()); }
};

// Builds a BytesView whose span points into the vector and carries the shared pointer beside it,
// so each upload can reuse one buffer.
http::Content bytes_of(const std::shared_ptr<const std::vector<std::uint8_t>>& video) {
    return http::BytesView{{video->data(), video->size()}, video};
}

TEST(GithubRecords, ReadsOnlyWhatGithubSends) {
    struct Case {
        const char* json;
        bool readable;
    };
    // Unknown fields such as "extra" are ignored. A negative, fractional, string or 2^64 id (one
    // past the largest 64-bit value) makes the record unreadable, and so do a missing "private"
    // field or a non-object.
    const Case repos[] = {
        {R"({"id":1,"full_name":"a/b","private":false,"extra":[1]})", true},
        {R"({"id":-1,"full_name":"a/b","private":false})", false},
        {R"({"id":1.5,"full_name":"a/b","private":false})", false},
        {R"({"id":18446744073709551616,"full_name":"a/b","private":false})", false},
        {R"({"id":"1","full_name":"a/b","private":false})", false},
        {R"({"id":1,"full_name":"a/b"})", false},
        {R"([])", false},
    };
    for (const auto& c : repos) {
        EXPECT_EQ(read_repo(Json::parse(c.json)).has_value(), c.readable) << c.json;
    }
    // An explicit null updated_at is refused although an absent one is accepted, and 0.0 does not
    // count as an integer issue number.
    const Case issues[] = {
        {R"({"number":3,"title":"t","state":"open","html_url":"u"})", true},
        {R"({"number":3,"title":"t","state":"open","html_url":"u","updated_at":null})", false},
        {R"({"number":3,"title":"t","html_url":"u"})", false},
        {R"({"number":0.0,"title":"t","state":"open","html_url":"u"})", false},
    };
    for (const auto& c : issues) {
        EXPECT_EQ(read_issue(Json::parse(c.json)).has_value(), c.readable) << c.json;
    }
    // Any pull_request object, even an empty one, marks the issue as a PR, while a null one does
    // not.
    auto pr = read_issue(
        Json::parse(R"({"number":3,"title":"t","state":"open","html_url":"u","pull_request":{}})"));
    EXPECT_TRUE(pr->is_pr);
    // An absent updated_at reads as the empty string.
    EXPECT_EQ(pr->updated_at, "");
    auto not_pr = read_issue(Json::parse(
        R"({"number":3,"title":"t","state":"open","html_url":"u","pull_request":null})"));
    EXPECT_FALSE(not_pr->is_pr);
    // The exact dump pins the key order and the renamed isPr and url keys. updated_at is left out
    // of the summary.
    EXPECT_EQ(summary_json(summarize(*pr)).dump(),
              R"({"number":3,"title":"t","state":"open","isPr":true,"url":"u"})");

    // A null name and an absent name both give nullopt, but login is required.
    EXPECT_EQ(read_user(Json::parse(R"({"login":"a","name":null})"))->name, std::nullopt);
    EXPECT_EQ(read_user(Json::parse(R"({"login":"a"})"))->name, std::nullopt);
    EXPECT_FALSE(read_user(Json::parse(R"({"name":"a"})")));
}

TEST(GithubRequests, ReadingRepositoriesAndIssues) {
    Fixture f;
    auto repos = list_github_repos(f.client);
    ASSERT_TRUE(repos) << github_error_text(repos.error());
    ASSERT_EQ(repos->size(), 3u);
    EXPECT_EQ((*repos)[0], (Repo{501, "acme/web", true}));
    // The listing asks for 100 per page, sorted by push, with the commas in the affiliation list
    // percent-encoded.
    EXPECT_EQ(f.github.requests("GET", "^/user/repos$")[0]["query"],
              "per_page=100&sort=pushed&affiliation=owner%2Ccollaborator%2Corganization_member");

    EXPECT_EQ(get_github_repo(f.client, "octo", "public-thing")->id, 777u);
    // A repository the fake does not know maps to failure::NotFound rather than a generic error.
    EXPECT_TRUE(std::holds_alternative<failure::NotFound>(
        get_github_repo(f.client, "octo", "nothing").error()));

    auto pr = get_github_issue(f.client, "acme", "web", 15);
    ASSERT_TRUE(pr);
    EXPECT_TRUE(pr->is_pr);
    EXPECT_EQ(pr->title, "Save dialog: keep the folder");
    auto issue = get_github_issue(f.client, "acme", "web", 7);
    EXPECT_FALSE(issue->is_pr);
    EXPECT_EQ(issue->state, "closed");

    // The surrounding spaces are trimmed before sending, as the query below shows no leading or
    // trailing plus signs.
    auto found = search_github_issues(f.client, "  repo:acme/web is:issue crash  ");
    ASSERT_TRUE(found) << github_error_text(found.error());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].number, 12u);
    EXPECT_EQ((*found)[0].updated_at, "2026-12-01T10:00:00Z");
    // Spaces go out as plus signs, and colon and slash are percent-encoded. At most 8 results are
    // asked for, newest update first.
    EXPECT_EQ(f.github.requests("GET", "^/search/issues$")[0]["query"],
              "q=repo%3Aacme%2Fweb+is%3Aissue+crash&sort=updated&order=desc&per_page=8");

    // A 200 answer with no items list is a BadAnswer, not an empty result.
    f.github.cue({{"path", "^/search/issues$"}, {"status", 200}, {"body", {{"total_count", 0}}}});
    EXPECT_EQ(search_github_issues(f.client, "x").error(),
              GithubError(failure::BadAnswer{kUnexpectedAnswer}));
}

TEST(GithubRequests, CreatesIssuesAndComments) {
    Fixture f;
    auto created = create_github_issue(f.client, "acme", "web", "Title", "Body\n\nlink");
    ASSERT_TRUE(created) << github_error_text(created.error());
    EXPECT_EQ(created->number, 16u);
    // The link given back lies on the fake's own web address.
    EXPECT_EQ(created->html_url, f.github.url("/acme/web/issues/16"));
    const json sent = f.github.requests("POST", "^/repos/acme/web/issues$")[0];
    EXPECT_EQ(sent["json"], (json{{"title", "Title"}, {"body", "Body\n\nlink"}}));
    // The JSON body goes out with a JSON content type even though the caller named none.
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");

    auto comment = comment_on_github_issue(f.client, "acme", "web", 15, "Seen again");
    ASSERT_TRUE(comment) << github_error_text(comment.error());
    // Number 15 is a pull request, so the comment link given back is under /pull/ with an
    // issuecomment anchor.
    EXPECT_TRUE(comment->starts_with(f.github.url("/acme/web/pull/15#issuecomment-")));

    // A non-string html_url in the comment answer is rejected.
    f.github.cue({{"path", "/comments$"}, {"status", 201}, {"body", {{"html_url", 5}}}});
    EXPECT_EQ(comment_on_github_issue(f.client, "acme", "web", 15, "x").error(),
              GithubError(failure::BadAnswer{kUnexpectedAnswer}));
    // An answer to issue creation that lacks a number is rejected even with a string html_url.
    f.github.cue({{"path", "/issues$"}, {"status", 201}, {"body", {{"html_url", "u"}}}});
    EXPECT_EQ(create_github_issue(f.client, "acme", "web", "t", "b").error(),
              GithubError(failure::BadAnswer{kUnexpectedAnswer}));
}

TEST(GithubRequests, UploadsTheVideoWithItsLength) {
    Fixture f;
    // iota wraps through 0 to 255 across the 200000 bytes, so the uploaded content is not uniform.
    auto video = std::make_shared<std::vector<std::uint8_t>>(200000);
    std::iota(video->begin(), video->end(), 0);
    auto link = upload_github_video(f.client, 501, "clip 1.mp4", bytes_of(video));
    ASSERT_TRUE(link) << github_error_text(link.error());
    EXPECT_TRUE(link->starts_with(f.github.url("/user-attachments/assets/")));
    const json sent = f.github.requests("POST", "^/user-attachments/assets$")[0];
    // The name's space is sent as a plus sign and the slash in the content type is
    // percent-encoded.
    EXPECT_EQ(sent["query"], "content_type=video%2Fmp4&name=clip+1.mp4&repository_id=501");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer ghp-tess");
    // The body length goes out as Content-Length, and the fake received all 200000 bytes.
    EXPECT_EQ(sent["headers"]["content-length"], "200000");
    EXPECT_EQ(f.github.state()["uploads"][0]["size"], 200000);

    // A link to another site is no link to the video.
    f.github.state_set({{"linkOrigin", "https://evil.example"}});
    EXPECT_EQ(upload_github_video(f.client, 501, "c.mp4", bytes_of(video)).error(),
              GithubError(failure::BadAnswer{kNoVideoLink}));
    // The web origin is compared with the slash after it: a longer host is another site.
    f.github.state_set({{"linkOrigin", f.github.url() + "0.evil"}});
    EXPECT_EQ(upload_github_video(f.client, 501, "c.mp4", bytes_of(video)).error(),
              GithubError(failure::BadAnswer{kNoVideoLink}));
    // With the link origin reset, an upload limit of 1000 bytes against 200000 makes the answer
    // map to TooLarge.
    f.github.state_set({{"linkOrigin", nullptr}, {"uploadLimit", 1000}});
    EXPECT_EQ(upload_github_video(f.client, 501, "c.mp4", bytes_of(video)).error(),
              GithubError(failure::TooLarge{}));

    // A redirect is answered to us, and the token is not carried on.
    f.github.cue({{"path", "^/user-attachments/assets$"},
                  {"status", 307},
                  {"headers", {{"Location", f.github.url("/elsewhere")}}}});
    // The client follows no redirect, so a 307 comes back as a BadAnswer naming the status.
    EXPECT_EQ(upload_github_video(f.client, 501, "c.mp4", bytes_of(video)).error(),
              GithubError(failure::BadAnswer{"it redirected the request (HTTP 307)"}));
    // Nothing reached the redirect target, so the authorization header went nowhere else.
    EXPECT_EQ(f.github.requests("POST", "^/elsewhere$"), json::array());
}

} // namespace
} // namespace vantrel::github
