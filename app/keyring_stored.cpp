// The text form of the Jira credential kept in the keyring.

#include "app/keyring.h"

#include "libs/base/strict_json.h"

namespace vantrel::app {
namespace {

using Json = nlohmann::ordered_json;

// Returns a pointer to the member, or null when the key is absent.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Returns none for anything that is not a complete record, which makes stored_from_json fall back
// to a bare token. "kind" must be the string "token" or "oauth", and extra members are ignored.
std::optional<Stored> read_record(const Json& v) {
    if (!v.is_object()) {
        return std::nullopt;
    }
    const Json* kind = member(v, "kind");
    if (kind == nullptr || !kind->is_string()) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Json* m = member(v, key);
        if (m == nullptr || !m->is_string()) {
            return std::nullopt;
        }
        return m->get<std::string>();
    };
    if (*kind == "token") {
        auto token = text("token");
        if (!token) {
            return std::nullopt;
        }
        return Stored{Stored::Token{std::move(*token)}};
    }
    if (*kind == "oauth") {
        auto access = text("access");
        auto refresh = text("refresh");
        const Json* expires = member(v, "expires_at");
        // All three members are required; a missing expiry is not taken as 0.
        if (!access || !refresh || expires == nullptr) {
            return std::nullopt;
        }
        std::uint64_t expires_at = 0;
        // An unsigned number is taken as it is. A signed integer passes only when it is 0;
        // anything else rejects the record.
        if (expires->is_number_unsigned()) {
            expires_at = expires->get<std::uint64_t>();
        } else if (!(expires->is_number_integer() && expires->get<std::int64_t>() == 0)) {
            return std::nullopt; // negative, fractional, or not a number
        }
        return Stored{Stored::Oauth{std::move(*access), std::move(*refresh), expires_at}};
    }
    return std::nullopt;
}

} // namespace

// ordered_json keeps insertion order, so "kind" is written first, as in
// {"kind":"token","token":"..."}.
std::string stored_to_json(const Stored& stored) {
    Json o = Json::object();
    if (const auto* token = std::get_if<Stored::Token>(&stored.value)) {
        o["kind"] = "token";
        o["token"] = token->token;
    } else {
        const auto& oauth = std::get<Stored::Oauth>(stored.value);
        o["kind"] = "oauth";
        o["access"] = oauth.access;
        o["refresh"] = oauth.refresh;
        o["expires_at"] = oauth.expires_at;
    }
    // Tokens arrive as text from the pages and from Atlassian; a byte that is
    // not UTF-8 cannot be JSON text and is written as U+FFFD.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Any failure keeps the whole text as a token. "abc" gives Token{"abc"}, and {"kind":"token"}
// without a "token" member gives a Token holding that JSON text.
Stored stored_from_json(std::string_view text) {
    if (auto json = base::parse_strict_json(text)) {
        if (auto stored = read_record(*json)) {
            return std::move(*stored);
        }
    }
    return Stored{Stored::Token{std::string(text)}};
}

} // namespace vantrel::app
