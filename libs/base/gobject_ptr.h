#pragma once
// Owning pointers for GLib and GObject handles, for the code that talks to
// GLib (the platform layer and the desktop shell); GLib comes from its includers.

#include <glib-object.h>

#include <memory>

namespace vantrel::base {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

/// Takes ownership of an error written through a GError** argument.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_ != nullptr) {
            g_error_free(raw_);
        }
    }
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    explicit operator bool() const { return raw_ != nullptr; }
    const char* message() const { return raw_ != nullptr ? raw_->message : ""; }
    const GError* get() const { return raw_; }

  private:
    GError* raw_ = nullptr;
};

} // namespace vantrel::base
