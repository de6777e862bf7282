/*
 * Drives a fake tracker script run as a child process. The constructor points this process's trust
 * at the test authority, starts the script with its output piped, and reads one JSON line whose
 * "port" member says where it listens. Every later query or change goes through control, which
 * sends an HTTPS request to a /_fake/ route on that port with one shared client and long hang
 * guards. It throws when no answer comes or the status is not 200, and parses the answer as JSON.
 * The filtering requests overload fetches the whole list and filters it locally.
 */
#include "tests/fakes/trackers/fake_tracker.h"

#include "libs/http/client.h"
#include "tests/support/paths.h"

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace vantrel::test {

namespace {

// Built on first use and shared by every fake in the process; a static local initialiser runs once
// even with concurrent callers, and if make fails the exception propagates and the next call tries
// again.
const http::Client& control_client() {
    static const http::Client client = [] {
        auto made = http::Client::make();
        if (!made) {
            throw std::runtime_error("no HTTP client for the fake: " + made.error());
        }
        return *made;
    }();
    return client;
}

// Control requests and the start are not what a test checks: they wait as long
// as a crowded machine needs and only guard against a fake that hangs.
constexpr std::chrono::minutes kControlGuard{5};
constexpr std::chrono::minutes kStartGuard{5};

} // namespace

std::string FakeTracker::ca_file() {
    return (source_dir() / "tests/fakes/tls/ca.pem").string();
}

// The same variable the constructor sets in this process, so a program started with these changes
// trusts the fakes' authority too.
EnvChanges FakeTracker::trust_env() {
    return {{"VANTREL_TEST_CA_FILE", ca_file()}};
}

// The trust variable is set for the whole process before the script starts; the script's standard
// error goes to fake-{name}.log in the build directory, and only its standard output is piped back
// for the port line.
FakeTracker::FakeTracker(const std::string& name) : name_(name) {
    ::setenv("VANTREL_TEST_CA_FILE", ca_file().c_str(), 1);
    const auto script = source_dir() / "tests/fakes/trackers" / (name + ".mjs");
    child_ =
        Child({"node", script.string()},
              ChildOptions().with_stdout().with_stderr_to(build_dir() / ("fake-" + name + ".log")));
    // Waits up to kStartGuard for the first output line; a child that ends without printing
    // anything also yields no line and lands in the same error.
    const auto line = child_.read_line(kStartGuard);
    if (!line) {
        throw std::runtime_error("the " + name + " fake did not print its port within " +
                                 std::to_string(kStartGuard.count()) + " minutes (see fake-" +
                                 name + ".log)");
    }
    // The first line must be a JSON object with an integer "port", e.g. {"port":41234}; anything
    // else makes nlohmann throw out of the constructor, and the already built child_ member is
    // destroyed and so stopped.
    port_ = nlohmann::json::parse(*line).at("port").get<int>();
}

std::string FakeTracker::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

nlohmann::json FakeTracker::control(std::string_view method, std::string_view path,
                                    const nlohmann::json* body) const {
    // Only "POST" is told apart; any other method string becomes GET.
    http::Request request{.method = method == "POST" ? http::Method::Post : http::Method::Get,
                          .url = url(path),
                          .limits = {.connect = kControlGuard, .total = kControlGuard}};
    // The JSON text lives in this local so the bytes view below points at memory that outlives the
    // send call.
    const std::string text = body ? body->dump() : std::string();
    if (body) {
        request.body = http::Body{
            "application/json",
            http::BytesView{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            nullptr}};
    }
    auto answer = control_client().send(request);
    if (!answer) {
        throw std::runtime_error("the " + name_ + " fake gave no answer to " + std::string(method) +
                                 " " + std::string(path) + " (each such request may take " +
                                 std::to_string(kControlGuard.count()) +
                                 " minutes): " + answer.error().text);
    }
    // Any status other than 200, other 2xx included, counts as a refusal, and the fake's body
    // becomes the message.
    if (answer->status != 200) {
        throw std::runtime_error("the " + name_ + " fake refused " + std::string(path) + ": " +
                                 answer->body);
    }
    // An empty or non-JSON answer body throws a parse error here.
    return nlohmann::json::parse(answer->body);
}

nlohmann::json FakeTracker::requests() const {
    return control("GET", "/_fake/requests");
}

nlohmann::json FakeTracker::requests(std::string_view method, std::string_view path) const {
    // The path is an ECMAScript std::regex searched anywhere in each recorded path, so "/myself$"
    // matches any path ending that way; the method must match exactly.
    const std::regex pattern{std::string(path)};
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : requests()) {
        if (r.at("method") == method &&
            std::regex_search(r.at("path").get<std::string>(), pattern)) {
            out.push_back(r);
        }
    }
    return out;
}

nlohmann::json FakeTracker::violations() const {
    return control("GET", "/_fake/violations");
}

nlohmann::json FakeTracker::state() const {
    return control("GET", "/_fake/state");
}

void FakeTracker::state_set(const nlohmann::json& members) {
    control("POST", "/_fake/state", &members);
}

void FakeTracker::cue(const nlohmann::json& cue) {
    control("POST", "/_fake/cue", &cue);
}

std::vector<std::string> FakeTracker::held() const {
    std::vector<std::string> names;
    // Each entry must carry a string "hold" member; the fake's order is kept.
    for (const auto& h : control("GET", "/_fake/held")) {
        names.push_back(h.at("hold").get<std::string>());
    }
    return names;
}

int FakeTracker::release(const std::string& hold) {
    const nlohmann::json which = {{"hold", hold}};
    // The answer's "released" count, 0 when no request waited under that name.
    return control("POST", "/_fake/release", &which).at("released").get<int>();
}

void FakeTracker::reset() {
    // An empty object is sent so the POST still carries a JSON body.
    const nlohmann::json none = nlohmann::json::object();
    control("POST", "/_fake/reset", &none);
}

} // namespace vantrel::test
