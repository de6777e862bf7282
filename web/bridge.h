#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vantrel::web {

// The name of the reply-capable script message handler the pages post to.
inline constexpr std::string_view kBridgeHandler = "vantrel";

// The answer to a message that is not one of the two shapes below.
inline constexpr std::string_view kUnreadableMessage =
    "The page sent a message the app does not understand.";

// {"cmd": name, "args": {...}}: one of the program's named commands.
struct CommandMessage {
    std::string name;
    nlohmann::json args; // always an object
};

// {"op": operation, "args": {...}}: one of the shell's own operations.
struct ShellOpMessage {
    std::string op;
    nlohmann::json args; // always an object
};

using PageMessage = std::variant<CommandMessage, ShellOpMessage>;

// Reads the JSON text a page posted; the error is kUnreadableMessage.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The script the shell injects at document start: sets window.__vantrel with
// the loopback file server's base address ("http://127.0.0.1:PORT/TOKEN").
std::string document_start_script(std::string_view asset_base);

// The address the page's fileAddress gives for `path`:
// <asset_base>/file/<path percent-encoded as one segment>.
std::string file_address(std::string_view asset_base, std::string_view path);

// The local path a file-server request target names, for the per-run
// `token`: "/TOKEN/file/<segment>" with an optional query, the segment
// percent-decoded exactly once. None for any other target, a wrong token, a
// bad escape, a NUL byte or a path that is not absolute.
std::optional<std::string> file_path_from_target(std::string_view target, std::string_view token);

} // namespace vantrel::web
