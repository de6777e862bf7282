#pragma once
// Absolute web addresses, parsed and printed by libcurl's URL API.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::http {

/// A parsed absolute web address. Scheme and host are lower case; an IPv6 host
/// keeps its brackets ("[::1]").
class Url {
  public:
    /// Parses an absolute address ("scheme://..."); none for anything else.
    static std::optional<Url> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    /// The host as printed, or empty when the address has none.
    const std::string& host() const { return host_; }
    /// The port when the address names one other than its scheme's default.
    const std::optional<std::string>& port() const { return port_; }
    /// Scheme, "://", host and ":port" when there is one; no trailing "/".
    std::string origin() const;
    /// The path as written (percent escapes kept), "/" at least for web schemes.
    const std::string& path() const { return path_; }
    /// The query without its "?", or none when the address has no query.
    const std::optional<std::string>& query() const { return query_; }
    /// The whole address in its printed form.
    const std::string& text() const { return text_; }

  private:
    std::string scheme_;
    std::string host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::string text_;
};

/// Decodes one form-encoded component: "+" is a space, "%XX" a byte; a "%"
/// without two hex digits stays as it is.
std::string form_decode(std::string_view text);

/// The value of the first pair of the address's query named `key`, both
/// form-decoded; "" for a pair without "="; none when no pair has that name.
std::optional<std::string> query_value(const Url& address, std::string_view key);

} // namespace vantrel::http
