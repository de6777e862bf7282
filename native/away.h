#pragma once
// Away detection and display changes on Linux: logind lock, unlock and sleep on the
// system bus, the session's screensaver service, the X server's screen saver and
// DPMS, and RandR screen changes. All of it is delivered on one watch thread,
// "vantrel.away"; zn_watch_away (zn.h) is the flat entry for the away reasons.

#include <cstdint>

namespace vantrel::native {

/// Called when the display arrangement changed: display number (0, the X screen),
/// flags (bit 0 "configuration begins", never set on X11: one call per change) and
/// the registration's user pointer.
using DisplayChangeCallback = void (*)(std::uint32_t display, std::uint32_t flags, void* user);

/// Registers the callback for RandR screen changes; a second call replaces it.
void watch_display_changes(DisplayChangeCallback cb, void* user);

} // namespace vantrel::native
