/*
 * Implements JiraClient over the REST v3 API. Each call builds an address with url(), which
 * appends percent-encoded path segments and a form-encoded query to the base. It then builds a
 * request with request() carrying authorization, Accept, time limits and cancel_, and sends it
 * through send_checked. read_answer parses the body with a reader function. Transport failures and
 * non-2xx statuses become Error values before any body is read. A 2xx body that the reader rejects
 * becomes a bad-answer error with a fixed text that create_issue recognises. projects pages
 * through results, while every other call makes one request.
 */
#include "libs/jira/client.h"

#include "libs/jira/adf.h"

namespace vantrel::jira {
namespace {

// The exact text matters: create_issue compares against it to tell an unreadable success from
// other bad answers.
constexpr std::string_view kUnreadable = "the answer wasn't what Jira sends";

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Path mode keeps unreserved characters and escapes everything else, including a space as %20.
// Form mode writes a space as "+", keeps "*" and escapes "~". So "a b~" gives "a%20b~" in a path
// and "a+b%7E" in a form. Each byte of a multi-byte UTF-8 character gets its own upper-case
// escape.
void percent_encode(std::string& out, std::string_view text, bool form) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (form && ch == ' ') {
            out += '+';
        } else if (unreserved(ch) && !(form && ch == '~')) {
            out += ch;
        } else if (form && ch == '*') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// Padded standard base64. "Ma" is 0x4D,0x61 and gives n = 0x4D6100, whose 6-bit groups 19, 22, 4
// produce "TWE" and then "=".
std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // i + 2 < size ensures a full three-byte group remains.
    for (; i + 2 < in.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(in[i])) << 16) |
                                (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                                std::uint8_t(in[i + 2]);
        for (int shift : {18, 12, 6, 0}) {
            out += kAlphabet[(n >> shift) & 63];
        }
    }
    // One leftover byte gives two characters plus "==", two leftover bytes give three characters
    // plus "=".
    if (i < in.size()) {
        std::uint32_t n = std::uint32_t(std::uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) {
            n |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
        }
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Transport and status errors pass through untouched. A reader result that tests false is replaced
// by kUnreadable, and the reader's own details are discarded.
template <typename T, typename Read>
std::expected<T, Error> read_answer(std::expected<http::Response, Error> answer, Read read) {
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    auto record = read(answer->body);
    if (!record) {
        Error e = Error::bad_answer(std::string(kUnreadable));
        return std::unexpected(e);
    }
    return std::move(*record);
}

} // namespace

std::expected<http::Client, Error> jira_http_client() {
    auto made = http::Client::make({.user_agent = std::string(kUserAgent)});
    if (!made) {
        // Failing to make the transport client is reported as a bad-answer error carrying its
        // text.
        return std::unexpected(Error::bad_answer(made.error()));
    }
    return std::move(*made);
}

std::string append_to_address(const http::Url& base, const std::vector<std::string>& segments,
                              const QueryPairs& query) {
    std::string out = base.text();
    if (const auto q = out.find_first_of("?#"); q != std::string::npos) {
        out.erase(q);
    }
    if (out.ends_with('/')) {
        out.pop_back();
    }
    for (const auto& segment : segments) {
        // Dot segments are skipped so a caller-supplied value equal to them cannot change which
        // path is addressed. A "/" inside a segment becomes %2F, so the segment stays one segment.
        if (segment == "." || segment == "..") {
            continue;
        }
        out += '/';
        percent_encode(out, segment, false);
    }
    for (std::size_t i = 0; i < query.size(); ++i) {
        // The first pair follows '?', later ones '&'; an empty query adds nothing.
        out += i == 0 ? '?' : '&';
        percent_encode(out, query[i].first, true);
        out += '=';
        percent_encode(out, query[i].second, true);
    }
    return out;
}

std::string authorization(const Credentials& credentials) {
    if (const auto* basic = std::get_if<BasicAuth>(&credentials)) {
        // Basic credentials are the base64 of "email:token".
        return "Basic " + base64(basic->email + ":" + basic->token);
    }
    return "Bearer " + std::get<BearerAuth>(credentials).access_token;
}

std::expected<http::Response, Error> send_checked(const http::Client& http,
                                                  const http::Request& request) {
    auto answer = http.send(request);
    if (!answer) {
        return std::unexpected(transport_error(answer.error()));
    }
    // Only 200–299 counts as success; redirects and the rest go to classify_answer.
    if (answer->status >= 200 && answer->status <= 299) {
        return std::move(*answer);
    }
    std::optional<std::uint64_t> retry;
    // Retry-After is read only for failing statuses and is handed to classify_answer together with
    // the truncated body.
    if (auto value = answer->header("Retry-After")) {
        retry = http::retry_after_seconds(*value);
    }
    const std::string text = truncate_chars(http::body_text(*answer), kErrorBodyChars);
    return std::unexpected(classify_answer(answer->status, retry, text));
}

std::expected<JiraClient, Error> JiraClient::make(http::Url base, Credentials credentials) {
    auto http = jira_http_client();
    if (!http) {
        return std::unexpected(std::move(http.error()));
    }
    return JiraClient(std::move(base), std::move(credentials), std::move(*http));
}

std::string JiraClient::url(const std::vector<std::string>& segments,
                            const QueryPairs& query) const {
    return append_to_address(base_, segments, query);
}

http::Request JiraClient::request(http::Method method, std::string url) const {
    http::Request r{.method = method, .url = std::move(url)};
    r.headers = {{"Authorization", authorization(credentials_)}, {"Accept", "application/json"}};
    // Every request gets both headers, these limits and the shared cancel token; callers may add
    // headers or override limits afterwards, as attach does.
    r.limits.connect = kConnectLimit;
    r.limits.total = kRequestLimit;
    r.cancel = cancel_;
    return r;
}

std::expected<http::Response, Error> JiraClient::send(const http::Request& request) const {
    return send_checked(http_, request);
}

std::expected<User, Error> JiraClient::myself() const {
    return read_answer<User>(send(request(http::Method::Get, url({"rest", "api", "3", "myself"}))),
                             read_user);
}

std::expected<Issue, Error> JiraClient::issue(const std::string& key) const {
    auto r = request(http::Method::Get,
                     url({"rest", "api", "3", "issue", key}, {{"fields", "summary,status"}}));
    return read_answer<Issue>(send(r), read_issue);
}

std::expected<RequiredFields, Error>
JiraClient::required_fields(const std::string& project, const std::string& issue_type) const {
    auto r =
        request(http::Method::Get,
                url({"rest", "api", "3", "issue", "createmeta", project, "issuetypes", issue_type},
                    {{"maxResults", "200"}}));
    // One page of at most 200 field descriptions; no further pages are requested.
    auto page = read_answer<std::vector<Metadata>>(send(r), read_field_page);
    if (!page) {
        return std::unexpected(std::move(page.error()));
    }
    return descriptors_from_metadata(*page);
}

std::expected<std::vector<Project>, Error> JiraClient::projects(const std::string& query) const {
    std::vector<Project> all;
    for (;;) {
        // startAt is the number collected so far, so each page continues where the last one ended.
        auto r = request(http::Method::Get, url({"rest", "api", "3", "project", "search"},
                                                {{"query", query},
                                                 {"orderBy", "name"},
                                                 {"action", "create"},
                                                 {"maxResults", "100"},
                                                 {"startAt", std::to_string(all.size())}}));
        auto page = read_answer<ProjectPage>(send(r), read_project_page);
        if (!page) {
            return std::unexpected(std::move(page.error()));
        }
        const bool empty = page->values.empty();
        all.insert(all.end(), std::make_move_iterator(page->values.begin()),
                   std::make_move_iterator(page->values.end()));
        // Stops on an empty page, on isLast, or once 500 are held. The total can pass 500 by less
        // than one page, for example 499 plus a page of 100 gives 599.
        if (empty || page->is_last || all.size() >= 500) {
            return all;
        }
    }
}

std::expected<std::vector<IssueType>, Error>
JiraClient::issue_types(const std::string& project) const {
    auto r = request(http::Method::Get,
                     url({"rest", "api", "3", "issue", "createmeta", project, "issuetypes"},
                         {{"maxResults", "100"}}));
    auto types = read_answer<std::vector<IssueType>>(send(r), read_issue_types);
    if (!types) {
        return std::unexpected(std::move(types.error()));
    }
    // Sub-task types are removed from the result.
    std::erase_if(*types, [](const IssueType& t) { return t.subtask; });
    return std::move(*types);
}

std::expected<std::vector<Issue>, Error> JiraClient::search(const Json& body) const {
    auto r = request(http::Method::Post, url({"rest", "api", "3", "search", "jql"}));
    r.body = http::Body{"application/json", http::owned_bytes(body.dump())};
    return read_answer<std::vector<Issue>>(send(r), read_search);
}

std::expected<AttachmentMeta, Error> JiraClient::attachment_meta() const {
    return read_answer<AttachmentMeta>(
        send(request(http::Method::Get, url({"rest", "api", "3", "attachment", "meta"}))),
        read_attachment_meta);
}

std::expected<Created, Error> JiraClient::create_issue(const Json& fields) const {
    auto r = request(http::Method::Post, url({"rest", "api", "3", "issue"}));
    // The caller's fields are sent wrapped as {"fields": ...}.
    r.body = http::Body{"application/json", http::owned_bytes(Json{{"fields", fields}}.dump())};
    auto created = read_answer<Created>(send(r), read_created);
    // Only an unreadable 2xx body is marked outcome_unknown; transport and status errors keep what
    // classify_answer or transport_error set.
    if (!created && created.error().kind == ErrorKind::BadAnswer &&
        created.error().text == kUnreadable) {
        // A success whose body cannot be read: the ticket was most likely made.
        created.error().outcome_unknown = true;
    }
    return created;
}

std::expected<void, Error> JiraClient::add_comment(const std::string& key, const Json& body) const {
    auto r = request(http::Method::Post, url({"rest", "api", "3", "issue", key, "comment"}));
    r.body = http::Body{"application/json", http::owned_bytes(Json{{"body", body}}.dump())};
    auto answer = send(r);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return {};
}

std::expected<void, Error> JiraClient::attach(const std::string& key, std::string file_name,
                                              std::string content_type,
                                              http::Content content) const {
    auto r = request(http::Method::Post, url({"rest", "api", "3", "issue", key, "attachments"}));
    r.headers.push_back({"X-Atlassian-Token", "no-check"});
    // Replaces the kRequestLimit that request() set, giving uploads their own total limit.
    r.limits.total = kUploadLimit;
    http::Form form;
    // The upload is a single multipart part named "file".
    form.parts.push_back(
        {"file", std::move(file_name), std::move(content_type), std::move(content)});
    r.body = std::move(form);
    auto answer = send(r);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return {};
}

} // namespace vantrel::jira
