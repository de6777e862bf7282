#pragma once
// Ticket keys and the addresses that may carry Jira credentials.

#include "libs/http/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::jira {

/// True for https, or for http to a loopback host (localhost, 127.0.0.1, ::1).
bool is_secure_url(const http::Url& address);

/// A candidate "PREFIX-123" in upper case, or none when it is not a ticket key.
std::optional<std::string> normalise_ticket_key(std::string_view candidate);

/// Finds a ticket key in typed or pasted text: a bare key, a sentence holding
/// one, or a link with a /browse/KEY path or a selectedIssue query.
std::optional<std::string> parse_ticket_key(std::string_view text);

} // namespace vantrel::jira
