/*
 * Turns failed exchanges with Jira into Error values, and Error values into the sentences the user
 * reads. classify_answer reads an answer's status, and it also reads Retry-After and the body's
 * JSON for the kinds that use them. transport_error covers requests that got no complete answer.
 * error_message then makes one sentence from either kind of error. outcome_unknown is set by these
 * two only for a 5xx status or when the transport reports that the request was sent.
 */
#include "libs/jira/errors.h"

#include "libs/base/strict_json.h"

#include <algorithm>
#include <map>

namespace vantrel::jira {

// Each ErrorKind has its own case, so the return after the switch is reached only for a value
// outside the enum. Network, OAuth and BadAnswer put `text` in parentheses inside a fixed
// sentence. For example, retry_after 30 gives "Try again in 30 seconds."
std::string error_message(const Error& e) {
    switch (e.kind) {
    case ErrorKind::Network:
        return "Vantrel can't reach Jira (" + e.text +
               "). Check your connection and the site address.";
    case ErrorKind::Unauthorized:
        return "Jira didn't accept that email and token. Check that the email is the one on your "
               "Atlassian account and that the token hasn't expired or been revoked. A token made "
               "with scopes needs read:jira-user, read:jira-work and write:jira-work.";
    case ErrorKind::SessionEnded:
        return "Atlassian has ended Vantrel's sign-in (it was removed, or unused for 90 days). "
               "Connect again in Settings.";
    case ErrorKind::OAuth:
        return "The Atlassian sign-in didn't go through (" + e.text +
               "). Try connecting again in Settings.";
    case ErrorKind::Forbidden:
        return e.text.empty() ? "Jira says you aren't allowed to do that."
                              : "Jira says you aren't allowed to do that: " + e.text;
    case ErrorKind::NotFound:
        return "Jira can't find that. It may not exist, or this account may not be able to see it.";
    case ErrorKind::TooLarge:
        return "Jira refused the file because it is too large.";
    case ErrorKind::RateLimited:
        return e.retry_after ? "Jira is asking Vantrel to slow down. Try again in " +
                                   std::to_string(*e.retry_after) + " seconds."
                             : "Jira is asking Vantrel to slow down. Try again in a minute.";
    // The messages are joined with single spaces, so {"A.", "B."} gives "Jira refused it: A. B.".
    // An empty list gives the generic sentence.
    case ErrorKind::Rejected: {
        if (e.messages.empty()) {
            return "Jira refused the request.";
        }
        std::string out = "Jira refused it:";
        for (const auto& m : e.messages) {
            out += " " + m;
        }
        return out;
    }
    case ErrorKind::Server:
        return "Jira had a problem on its side (error " + std::to_string(e.status) +
               "). Try again in a moment.";
    case ErrorKind::BadAnswer:
        return "That didn't look like Jira's answer (" + e.text + "). Is the site address right?";
    case ErrorKind::Message:
        return e.text;
    }
    return e.text;
}

namespace {

// Jira's messages of an error body: "errorMessages" texts in order, then the
// text values of "errors" by ascending name.
std::vector<std::string> jira_messages(std::string_view body) {
    std::vector<std::string> out;
    // A body that is not a JSON object gives no messages. This includes an empty body, or one cut
    // short so that it no longer parses.
    const auto value = base::parse_strict_json(body);
    if (!value || !value->is_object()) {
        return out;
    }
    // Entries of "errorMessages" that are not strings are skipped.
    if (auto it = value->find("errorMessages"); it != value->end() && it->is_array()) {
        for (const auto& m : *it) {
            if (m.is_string()) {
                out.push_back(m.get<std::string>());
            }
        }
    }
    if (auto it = value->find("errors"); it != value->end() && it->is_object()) {
        // std::map orders the "errors" entries by field name, so {"summary":"S","assignee":"A"}
        // yields "A" before "S". Entries whose values are not strings are dropped.
        std::map<std::string, std::string> sorted;
        for (const auto& [name, v] : it->items()) {
            if (v.is_string()) {
                sorted.emplace(name, v.get<std::string>());
            }
        }
        for (auto& [name, text] : sorted) {
            out.push_back(std::move(text));
        }
    }
    return out;
}

} // namespace

Error classify_answer(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                      std::string_view body) {
    Error e;
    e.status = status;
    // 400 and 422 keep every message for the sentence. 403 keeps only the first message, as
    // `text`.
    switch (status) {
    case 400:
    case 422:
        e.kind = ErrorKind::Rejected;
        e.messages = jira_messages(body);
        return e;
    case 401:
        e.kind = ErrorKind::Unauthorized;
        return e;
    case 403: {
        e.kind = ErrorKind::Forbidden;
        auto messages = jira_messages(body);
        if (!messages.empty()) {
            e.text = messages.front();
        }
        return e;
    }
    case 404:
        e.kind = ErrorKind::NotFound;
        return e;
    case 413:
        e.kind = ErrorKind::TooLarge;
        return e;
    case 429:
        e.kind = ErrorKind::RateLimited;
        e.retry_after = retry_after;
        return e;
    default:
        break;
    }
    // Any status not matched above lands here. A 3xx becomes BadAnswer naming the redirect. A 5xx
    // becomes Server and is marked outcome_unknown, because Jira may have acted on the request.
    // Anything else, such as 402, becomes BadAnswer with "HTTP 402".
    if (status >= 300 && status <= 399) {
        e.kind = ErrorKind::BadAnswer;
        e.text = "it redirected the request (HTTP " + std::to_string(status) + ")";
    } else if (status >= 500 && status <= 599) {
        e.kind = ErrorKind::Server;
        e.outcome_unknown = true;
    } else {
        e.kind = ErrorKind::BadAnswer;
        e.text = "HTTP " + std::to_string(status);
    }
    return e;
}

// Timeout and Connect become Network with fixed reasons, and Receive becomes BadAnswer. Only a
// kind not listed here passes the http error's own text on to the user.
Error transport_error(const http::Error& error) {
    Error e;
    if (error.kind == http::ErrorKind::Timeout) {
        e = Error::network("it took too long to answer");
    } else if (error.kind == http::ErrorKind::Connect) {
        e = Error::network("the connection failed");
    } else if (error.kind == http::ErrorKind::Receive) {
        e = Error::bad_answer("the answer could not be read");
    } else if (error.kind == http::ErrorKind::Other) {
        // libcurl's words are for the log, not for the user.
        e = Error::network("the connection broke off");
    } else {
        e = Error::network(error.text);
    }
    // request_sent decides outcome_unknown. A failure before anything was sent stays false, and a
    // timeout after sending becomes true.
    e.outcome_unknown = error.request_sent;
    return e;
}

} // namespace vantrel::jira
