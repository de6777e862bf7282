/*
 * Takes pictures of a screen area, or of one window, from the X server into one shared-memory
 * image, blacks out given rectangles, draws the cursor and converts the result to YUV420P.
 * for_area reads the root window at the area's offset. for_window redirects the window through
 * Composite and reads the pixmap it names, starting at the border offset. The caller's event loop
 * passes events to handle_event and calls pointer_moved; both say whether a new frame is worth
 * taking. paint_black, draw_cursor and convert all work on what grab left in the image, and Impl
 * frees every X and shared-memory resource in its destructor.
 */
#include "native/capture_grab.h"

#include "libs/base/try.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantrel::native {
namespace {

// Lets unique_ptr free the scaler context with sws_freeContext and Xlib-allocated memory (cursor
// images, fetched rectangles) with XFree.
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// A window's off-screen pixmap named through Composite; a new one is named each
// time the window is resized or mapped again.
class WindowPixmap {
  public:
    WindowPixmap() = default;
    WindowPixmap(Display* dpy, Pixmap pixmap) : dpy_(dpy), pixmap_(pixmap) {}
    ~WindowPixmap() { reset(); }
    WindowPixmap(const WindowPixmap&) = delete;
    WindowPixmap& operator=(const WindowPixmap&) = delete;
    // The moved-from object is left holding None, so its destructor frees nothing.
    WindowPixmap(WindowPixmap&& o) noexcept
        : dpy_(o.dpy_), pixmap_(std::exchange(o.pixmap_, None)) {}
    WindowPixmap& operator=(WindowPixmap&& o) noexcept {
        if (this != &o) {
            // Our own pixmap is freed before we take the other one, so a pixmap is never lost.
            reset();
            dpy_ = o.dpy_;
            pixmap_ = std::exchange(o.pixmap_, None);
        }
        return *this;
    }

    Pixmap get() const { return pixmap_; }
    void reset() {
        if (pixmap_ != None) {
            XFreePixmap(dpy_, pixmap_);
            pixmap_ = None;
        }
    }

  private:
    Display* dpy_ = nullptr;
    Pixmap pixmap_ = None;
};

bool overlaps(const Rect& a, int x, int y, int w, int h) {
    return x < a.x + a.width && a.x < x + w && y < a.y + a.height && a.y < y + h;
}

} // namespace

struct FrameGrabber::Impl {
    Display* dpy = nullptr;
    Window root = None;
    Drawable source = None;
    bool is_window = false;
    // For the root this is the grabbed rectangle in screen coordinates, and its x and y are the
    // read offset.
    Rect area; // for a window: 0,0 and its size
    XShmSegmentInfo shm{};
    // Set only when XShmAttach succeeded, so the destructor detaches only a segment the server
    // holds.
    bool attached = false;
    XImage* image = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    Damage damage = None;
    XserverRegion region = None;
    int damage_base = 0;
    int fixes_base = 0;
    std::unique_ptr<XFixesCursorImage, XFreeDeleter> cursor;
    // Starts true so the first draw_cursor fetches the cursor image.
    bool cursor_stale = true;
    // A position far outside any area, so near() in pointer_moved is false for it and the first
    // real position always differs from it.
    int pointer_x = -100000; // in area coordinates
    int pointer_y = -100000;
    std::unique_ptr<SwsContext, SwsDeleter> sws;
    // A window is read from its pixmap: the server refuses to read a window that
    // is partly outside the screen, but its pixmap always holds all of it.
    WindowPixmap pixmap;
    int pixmap_width = 0; // the window's size when the pixmap was named
    int pixmap_height = 0;
    int border = 0; // the pixmap includes the window's border
    bool pixmap_stale = true;

    // Every handle is checked against its empty value because setup may have stopped partway, and
    // dpy is always set by both factories before setup runs. The final XSync makes the server
    // carry out these frees before returning.
    ~Impl() {
        pixmap.reset();
        if (region != None) {
            XFixesDestroyRegion(dpy, region);
        }
        if (damage != None) {
            XDamageDestroy(dpy, damage);
        }
        if (is_window && source != None) {
            XCompositeUnredirectWindow(dpy, source, CompositeRedirectAutomatic);
        }
        if (attached) {
            XShmDetach(dpy, &shm);
        }
        if (image != nullptr) {
            // XDestroyImage would free data, but it points into the shared segment, which shmdt
            // releases below.
            image->data = nullptr;
            XDestroyImage(image);
        }
        // shmaddr is null before shmat is tried and (char*)-1 when shmat failed; only a real
        // mapping is detached.
        if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(shm.shmaddr);
        }
        XSync(dpy, False);
    }

    // Needs area and source set first. Makes a 32-bit image of the area's size, backs it with a
    // segment of bytes_per_line times height (7680 x 1080 = 8,294,400 bytes for a 1920x1080 area
    // with that stride), shares it with the server, and then creates the damage watch and the
    // cursor watch.
    std::expected<void, std::string> setup(Visual* image_visual, int image_depth) {
        visual = image_visual;
        depth = image_depth;
        int event_base = 0;
        int error_base = 0;
        if (!XShmQueryExtension(dpy)) {
            return std::unexpected("the X server has no shared-memory images");
        }
        if (!XDamageQueryExtension(dpy, &damage_base, &error_base) ||
            !XFixesQueryExtension(dpy, &fixes_base, &error_base)) {
            return std::unexpected("the X server lacks the DAMAGE or XFIXES extension");
        }
        (void)event_base;
        shm.shmid = -1;
        image =
            XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        // paint_black, draw_cursor and convert (as BGR0) all assume 4 bytes per pixel.
        if (image == nullptr || image->bits_per_pixel != 32) {
            return std::unexpected("unsupported screen pixel format");
        }
        shm.shmid = shmget(IPC_PRIVATE,
                           static_cast<std::size_t>(image->bytes_per_line) *
                               static_cast<std::size_t>(image->height),
                           IPC_CREAT | 0600);
        if (shm.shmid < 0) {
            return std::unexpected("could not make a shared-memory image");
        }
        shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            return std::unexpected("could not map a shared-memory image");
        }
        image->data = shm.shmaddr;
        shm.readOnly = False;
        attached = XShmAttach(dpy, &shm) != 0;
        // Makes sure the server has attached the segment before it is marked for removal below.
        XSync(dpy, False);
        // Marked for removal now: it goes away once both sides detach.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached) {
            return std::unexpected("could not share an image with the X server");
        }
        // With XDamageReportNonEmpty, an event comes only when the damage goes from empty to
        // non-empty; handle_event empties it again each time.
        damage = XDamageCreate(dpy, source, XDamageReportNonEmpty);
        region = XFixesCreateRegion(dpy, nullptr, 0);
        // Cursor shape changes reach the event loop as cursor_event().
        XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
        XSync(dpy, False);
        return {};
    }

    // Names the window's pixmap again when it was mapped again or changed size
    // since the last grab; false when the window is not viewable.
    bool update_pixmap() {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, source, &a) == 0 || a.map_state != IsViewable) {
            pixmap.reset();
            pixmap_stale = true;
            return false;
        }
        // The named pixmap is kept while it is not marked stale and the size and border are
        // unchanged; a MapNotify in handle_event marks it stale.
        if (!pixmap_stale && pixmap.get() != None && a.width == pixmap_width &&
            a.height == pixmap_height && a.border_width == border) {
            return true;
        }
        // The old pixmap is released before a new one is named.
        pixmap.reset();
        pixmap = WindowPixmap(dpy, XCompositeNameWindowPixmap(dpy, source));
        pixmap_width = a.width;
        pixmap_height = a.height;
        border = a.border_width;
        pixmap_stale = false;
        return true;
    }

    // The server refuses a grab larger than the window, so a window that shrank
    // (within what the window watch tolerates) is read at its own size into the
    // same shared memory, spread out to the image's rows, with the lost edge black.
    bool grab_smaller_window() {
        // Example: an 800x600 area and a window now 780x600 give w 780 and h 600. If neither side
        // is smaller, the full-size read failed for some other reason, so this gives up.
        const int w = std::min(pixmap_width, area.width);
        const int h = std::min(pixmap_height, area.height);
        if (w <= 0 || h <= 0 || (w == area.width && h == area.height)) {
            return false;
        }
        XImage* part =
            XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, shm.shmaddr, &shm,
                            static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (part == nullptr) {
            return false;
        }
        // The part's stride may not exceed the image's, so every row only moves forward in the
        // memmove below.
        const bool ok = part->bits_per_pixel == 32 &&
                        part->bytes_per_line <= image->bytes_per_line &&
                        XShmGetImage(dpy, pixmap.get(), part, border, border, AllPlanes) != 0;
        const auto part_stride = static_cast<std::size_t>(part->bytes_per_line);
        // The part shares the grabber's segment; with data nulled, XDestroyImage leaves that
        // memory alone.
        part->data = nullptr; // the shared memory stays the grabber's
        XDestroyImage(part);
        if (!ok) {
            return false;
        }
        auto* data = reinterpret_cast<std::uint8_t*>(image->data);
        const auto stride = static_cast<std::size_t>(image->bytes_per_line);
        const auto row = static_cast<std::size_t>(w) * 4;
        const auto full = static_cast<std::size_t>(area.width) * 4;
        // From the last row up: each row only moves towards the end.
        for (int y = h - 1; y >= 0; --y) {
            const auto yy = static_cast<std::size_t>(y);
            std::memmove(data + yy * stride, data + yy * part_stride, row);
            // Blacks out the columns from w to the area's width on this row.
            std::memset(data + yy * stride + row, 0, full - row);
        }
        // Rows below the shrunken window are blacked out whole.
        for (int y = h; y < area.height; ++y) {
            std::memset(data + static_cast<std::size_t>(y) * stride, 0, full);
        }
        return true;
    }
};

FrameGrabber::FrameGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameGrabber::~FrameGrabber() = default;

std::expected<std::unique_ptr<FrameGrabber>, std::string> FrameGrabber::for_area(Display* dpy,
                                                                                 Rect area) {
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->root = DefaultRootWindow(dpy);
    // With the root as source, grab reads the screen at area.x and area.y.
    impl->source = impl->root;
    impl->area = area;
    int screen = DefaultScreen(dpy);
    VANTREL_TRY(impl->setup(DefaultVisual(dpy, screen), DefaultDepth(dpy, screen)));
    return std::unique_ptr<FrameGrabber>(new FrameGrabber(std::move(impl)));
}

std::expected<std::unique_ptr<FrameGrabber>, std::string>
FrameGrabber::for_window(Display* dpy, Window window, int width, int height) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy, window, &attrs) == 0) {
        return std::unexpected("that window is not available");
    }
    int event_base = 0;
    int error_base = 0;
    if (!XCompositeQueryExtension(dpy, &event_base, &error_base)) {
        return std::unexpected("the X server has no Composite extension");
    }
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->root = DefaultRootWindow(dpy);
    impl->source = window;
    impl->is_window = true;
    // The pixmap starts at the window's outer corner, so the area's origin is 0,0 and grab offsets
    // the read by the border instead.
    impl->area = Rect{0, 0, width, height};
    // Automatic redirection keeps the window shown on screen while its content also goes to an
    // off-screen pixmap; Impl's destructor undoes it.
    XCompositeRedirectWindow(dpy, window, CompositeRedirectAutomatic);
    // Map and size changes give the window a new pixmap.
    XSelectInput(dpy, window, StructureNotifyMask);
    // If setup fails, impl's destructor runs on the way out, undoing the redirect and freeing
    // whatever setup had made.
    VANTREL_TRY(impl->setup(attrs.visual, attrs.depth));
    return std::unique_ptr<FrameGrabber>(new FrameGrabber(std::move(impl)));
}

int FrameGrabber::damage_event() const {
    return impl_->damage_base + XDamageNotify;
}
int FrameGrabber::cursor_event() const {
    return impl_->fixes_base + XFixesCursorNotify;
}

// Returns true when the event calls for a new frame.
bool FrameGrabber::handle_event(const XEvent& ev) {
    Impl& s = *impl_;
    // A new cursor shape matters only while the pointer lies within 64 pixels of the area,
    // measured from the last position pointer_moved recorded.
    if (ev.type == s.fixes_base + XFixesCursorNotify) {
        s.cursor_stale = true;
        return s.pointer_x > -64 && s.pointer_y > -64 && s.pointer_x < s.area.width + 64 &&
               s.pointer_y < s.area.height + 64;
    }
    // Only mapping is handled here; size changes are caught by update_pixmap, which compares sizes
    // on each grab.
    if (s.is_window && ev.type == MapNotify && ev.xmap.window == s.source) {
        s.pixmap_stale = true;
        return true;
    }
    if (ev.type != s.damage_base + XDamageNotify) {
        return false;
    }
    // Moves all damage into region. This both empties the damage, arming the next event, and gives
    // the changed rectangles.
    XDamageSubtract(s.dpy, s.damage, None, s.region);
    // The whole window is captured, so any damage to it counts.
    if (s.is_window) {
        return true;
    }
    int count = 0;
    // On the root, only changed rectangles that touch the area count: with an area at 100,100 of
    // 800x600, a change at 0,0 of 50x50 asks for no frame.
    XRectangle* rects = XFixesFetchRegion(s.dpy, s.region, &count);
    std::unique_ptr<XRectangle, XFreeDeleter> owned(rects);
    for (int i = 0; i < count; ++i) {
        if (overlaps(s.area, rects[i].x, rects[i].y, rects[i].width, rects[i].height)) {
            return true;
        }
    }
    return false;
}

bool FrameGrabber::pointer_moved() {
    Impl& s = *impl_;
    Window root_ret = None;
    Window child = None;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(s.dpy, s.source, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
        return false;
    }
    // For a window, XQueryPointer's coordinates are already relative to it; for the root, the area
    // origin is subtracted.
    int x = s.is_window ? wx : rx - s.area.x;
    int y = s.is_window ? wy : ry - s.area.y;
    if (x == s.pointer_x && y == s.pointer_y) {
        return false;
    }
    auto near = [&](int px, int py) {
        return px > -64 && py > -64 && px < s.area.width + 64 && py < s.area.height + 64;
    };
    // Either end near the area counts, so a pointer that leaves still gives one frame, which
    // removes the cursor drawn last time.
    bool seen = near(x, y) || near(s.pointer_x, s.pointer_y);
    s.pointer_x = x;
    s.pointer_y = y;
    return seen;
}

bool FrameGrabber::grab() {
    Impl& s = *impl_;
    if (!s.is_window) {
        // The root is read straight from the screen at the area's offset.
        return XShmGetImage(s.dpy, s.source, s.image, s.area.x, s.area.y, AllPlanes) != 0;
    }
    if (!s.update_pixmap()) {
        return false;
    }
    if (XShmGetImage(s.dpy, s.pixmap.get(), s.image, s.border, s.border, AllPlanes) != 0) {
        return true;
    }
    // A full-size read fails once the window has shrunk, so the smaller read is tried.
    return s.grab_smaller_window();
}

void FrameGrabber::paint_black(const std::vector<Rect>& rects) {
    Impl& s = *impl_;
    for (const Rect& r : rects) {
        // Rectangles are shifted into area coordinates and clipped. For a window the origin is
        // 0,0, so they are taken as window coordinates. Example: an area at 100,100 of 800x600 and
        // a rectangle at 50,50 of 100x100 give x0 0, y0 0, x1 50, y1 50, a 50x50 block in the
        // top-left corner.
        int x0 = std::max(r.x - s.area.x, 0);
        int y0 = std::max(r.y - s.area.y, 0);
        int x1 = std::min(r.x - s.area.x + r.width, s.area.width);
        int y1 = std::min(r.y - s.area.y + r.height, s.area.height);
        // A rectangle left or right of the area gives x0 >= x1 and one above or below gives y0 >=
        // y1; either way no row is touched.
        for (int y = y0; y < y1 && x0 < x1; ++y) {
            std::memset(s.image->data + static_cast<std::ptrdiff_t>(y) * s.image->bytes_per_line +
                            static_cast<std::ptrdiff_t>(x0) * 4,
                        0, static_cast<std::size_t>(x1 - x0) * 4);
        }
    }
}

void FrameGrabber::draw_cursor() {
    Impl& s = *impl_;
    // The cursor image is fetched again only after a cursor notify, or while no image is held.
    if (s.cursor_stale || !s.cursor) {
        s.cursor.reset(XFixesGetCursorImage(s.dpy));
        s.cursor_stale = false;
    }
    const XFixesCursorImage* c = s.cursor.get();
    if (c == nullptr) {
        return;
    }
    // The hotspot goes at the last position pointer_moved saw, and each cursor pixel is clipped to
    // the area.
    int left = s.pointer_x - c->xhot;
    int top = s.pointer_y - c->yhot;
    for (int cy = 0; cy < c->height; ++cy) {
        int y = top + cy;
        if (y < 0 || y >= s.area.height) {
            continue;
        }
        auto* row = reinterpret_cast<std::uint8_t*>(s.image->data) +
                    static_cast<std::ptrdiff_t>(y) * s.image->bytes_per_line;
        for (int cx = 0; cx < c->width; ++cx) {
            int x = left + cx;
            if (x < 0 || x >= s.area.width) {
                continue;
            }
            // Cursor pixels are premultiplied ARGB in the low 32 bits.
            auto argb = static_cast<std::uint32_t>(c->pixels[cy * c->width + cx] & 0xffffffffUL);
            unsigned a = argb >> 24;
            if (a == 0) {
                continue;
            }
            std::uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * 4;
            // Premultiplied blending, dst = src + dst * (255 - a) / 255 per colour byte: with a
            // 128, src 100 and dst 200, 100 + 25400 / 255 = 199. The fourth byte is left alone,
            // since BGR0 ignores it.
            unsigned inv = 255 - a;
            px[0] = static_cast<std::uint8_t>((argb & 0xff) + px[0] * inv / 255);
            px[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + px[1] * inv / 255);
            px[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + px[2] * inv / 255);
        }
    }
}

bool FrameGrabber::convert(AVFrame* picture) {
    Impl& s = *impl_;
    // Unscaled, point sampling costs a third less than a filter and changes nothing
    // but how chroma is subsampled; a scaled picture gets a real filter.
    bool same = s.area.width == picture->width && s.area.height == picture->height;
    // The cached context is reused while sizes, formats and flags match; release and reset pass
    // ownership through the call.
    s.sws.reset(sws_getCachedContext(s.sws.release(), s.area.width, s.area.height, AV_PIX_FMT_BGR0,
                                     picture->width, picture->height, AV_PIX_FMT_YUV420P,
                                     same ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!s.sws) {
        return false;
    }
    const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(s.image->data)};
    const int stride[1] = {s.image->bytes_per_line};
    // Converts the whole image, rows 0 to area.height, in a single slice.
    sws_scale(s.sws.get(), src, stride, 0, s.area.height, picture->data, picture->linesize);
    return true;
}

// The area's size: for a window, the size given to for_window, even after the window changes size.
int FrameGrabber::width() const {
    return impl_->area.width;
}
int FrameGrabber::height() const {
    return impl_->area.height;
}

} // namespace vantrel::native
