#pragma once
// The desktop clipboard, held by this process through GTK.

#include <expected>
#include <string>

namespace vantrel::shell {

/// Takes the clipboard with a copy of `text`; other applications can paste it
/// for as long as this process holds the clipboard, and a clipboard manager
/// may keep it after the process ends. Main thread only. Gives the reason
/// when the clipboard could not be taken (no display, the selection refused).
std::expected<void, std::string> set_clipboard_text(const std::string& text);

} // namespace vantrel::shell
