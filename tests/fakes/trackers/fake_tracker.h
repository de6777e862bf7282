#pragma once
// A fake tracker (or sign-in service) for C++ tests: one of the Node fakes of
// this folder (jira.mjs, ...) started as a child, serving HTTPS on 127.0.0.1
// with the test certificate, and its control routes (see fake.mjs):
//
//   test::FakeTracker jira("jira");
//   jira.state_set({{"extraProjects", 1234}});
//   jira.cue({{"method", "POST"}, {"path", "/issue$"}, {"status", 503}});
//   jira.cue({{"path", "/myself$"}, {"hold", "me"}});   // ... jira.release("me");
//   ... the code under test talks to jira.url("/rest/api/3/...") ...
//   EXPECT_EQ(jira.violations(), nlohmann::json::array());
//
// The process trusts the fake's certificate while a FakeTracker lives
// (VANTREL_TEST_CA_FILE); a program started by the test needs trust_env().

#include "libs/http/request.h"
#include "tests/support/child.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

/// The limits of a client's requests to a fake where the test is not about
/// limits: they only guard against a hang. On a crowded machine, under
/// AddressSanitizer, making a connection has taken longer than the programs'
/// 15 s, and an answer longer than their 30 s.
inline constexpr http::Limits kHangGuardLimits{.connect = std::chrono::minutes(5),
                                               .total = std::chrono::minutes(5)};

class FakeTracker {
  public:
    /// Starts tests/fakes/trackers/{name}.mjs and waits until it listens;
    /// throws std::runtime_error when it does not within minutes.
    explicit FakeTracker(const std::string& name);

    int port() const { return port_; }
    /// "https://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "") const;

    /// Every request so far, in order (method, path, query, headers,
    /// raw_headers, json, size, parts).
    nlohmann::json requests() const;
    /// The requests so far whose method and path match (a regular expression).
    nlohmann::json requests(std::string_view method, std::string_view path) const;
    /// The requests that did not fit the peer's API description.
    nlohmann::json violations() const;
    nlohmann::json state() const;
    /// Merges the members into the fake's state.
    void state_set(const nlohmann::json& members);
    /// Adds a cue (or an array of cues).
    void cue(const nlohmann::json& cue);
    /// The names of the requests that `hold` cues keep waiting now and whose
    /// client still waits for the answer, in the order they came.
    std::vector<std::string> held() const;
    /// Lets the requests held under `hold` go on; how many there were.
    int release(const std::string& hold);
    /// Forgets requests, violations and cues; the state starts afresh.
    void reset();

    /// The file holding the authority of the fakes' certificate.
    static std::string ca_file();
    /// The environment a program started by a test needs to trust the fakes.
    static EnvChanges trust_env();

  private:
    nlohmann::json control(std::string_view method, std::string_view path,
                           const nlohmann::json* body = nullptr) const;

    std::string name_;
    Child child_;
    int port_ = 0;
};

} // namespace vantrel::test
