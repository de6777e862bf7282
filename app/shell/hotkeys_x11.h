#pragma once
// Global shortcuts on X11: passive key grabs on the root window of a connection
// of our own, watched by a source on the default GLib main context so presses
// arrive on the main loop's thread.

#include "app/hotkeys.h"

#include <glib.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

struct _XDisplay; // Xlib's Display, kept out of includers (its macros clash)

namespace vantrel::shell {

class X11Hotkeys : public app::ShortcutFacility {
  public:
    /// Called with the claimed combination on every press and release.
    using PressHandler = std::function<void(const app::KeyCombination&, bool pressed)>;

    /// Opens `display` (null: $DISPLAY) and attaches to the default main context.
    static std::expected<std::unique_ptr<X11Hotkeys>, std::string>
    open(PressHandler handler, const char* display = nullptr);
    ~X11Hotkeys() override;
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    /// Grabs the combination with every Caps Lock / Num Lock state; gives the
    /// refusal when another client holds any of them (nothing stays grabbed then).
    std::expected<void, std::string> claim(const app::KeyCombination& shortcut) override;
    std::expected<void, std::string> release(const app::KeyCombination& shortcut) override;

    /// Reads and hands on the pending events (the main-context source does this).
    void dispatch_pending();

    struct Token {};
    X11Hotkeys(Token, _XDisplay* dpy, PressHandler handler);

  private:
    struct DisplayCloser {
        void operator()(_XDisplay* d) const;
    };
    std::unique_ptr<_XDisplay, DisplayCloser> dpy_;
    PressHandler handler_;
    // (keycode, modifier mask) -> claimed combination
    std::map<std::pair<unsigned, unsigned>, app::KeyCombination> grabs_;
    std::set<unsigned> held_;
    guint source_id_ = 0;
    guint idle_id_ = 0;

    // Events that Xlib read while waiting for a reply sit in its queue without
    // making the connection readable again; hand them on from an idle callback.
    void dispatch_queued_later();
};

} // namespace vantrel::shell
