#include "platform/x11_screen.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

// Xlibint.h (for the per-connection error hook) defines min and max macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#undef min
#undef max
#undef Status  // Xlib's int alias; ours is the Result type

namespace zarvik::platform {

namespace {

constexpr int kMaxScreensAtPoint = 16;

// X errors of this connection are caught here instead of reaching the
// process-wide handler (which exits by default and may belong to other
// code). Each connection is used by one thread, so a thread-local record
// is enough.
struct XErrorRecord {
    bool seen = false;
    unsigned char code = 0;
    unsigned char request = 0;
};
thread_local XErrorRecord t_error;

int catch_error(Display*, xError* err, XExtCodes*, int* ret_code) {
    t_error.seen = true;
    t_error.code = err->errorCode;
    t_error.request = err->majorCode;
    *ret_code = 0;
    return 1;  // handled: do not pass to the global handler
}

std::string x_error_text(Display* dpy, const XErrorRecord& e) {
    char buf[256] = {0};
    XGetErrorText(dpy, e.code, buf, sizeof buf);
    return std::string(buf) + " (X request " + std::to_string(e.request) + ")";
}

}  // namespace

struct X11Screen::State {
    Display* dpy = nullptr;
    Window root = 0;
    std::string name;
    bool shm = false;
    // The shared-memory segment of the capture under way. A whole
    // frame's is dropped once the pixels are converted: kept between
    // captures, a 4K frame's 33 MB stayed resident for the rest of the
    // run, against some milliseconds of page faults saved per question.
    // A band's (some hundred kilobytes) is kept.
    XShmSegmentInfo segment{};
    size_t segment_bytes = 0;

    ~State() {
        if (dpy) {
            drop_segment();
            XCloseDisplay(dpy);
        }
    }
    void clear_error() { t_error = {}; }
    std::optional<std::string> take_error() {
        XSync(dpy, False);
        if (!t_error.seen) return std::nullopt;
        auto text = x_error_text(dpy, t_error);
        t_error = {};
        return text;
    }
    void drop_segment() {
        if (!segment_bytes) return;
        XShmDetach(dpy, &segment);
        XSync(dpy, False);
        shmdt(segment.shmaddr);
        segment = {};
        segment_bytes = 0;
    }
    // A segment of at least `bytes`, attached on the server; false when
    // shared memory cannot be used with this server.
    bool ensure_segment(size_t bytes) {
        if (segment_bytes >= bytes) return true;
        drop_segment();
        XShmSegmentInfo info{};
        info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info.shmid < 0) return false;
        info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        if (info.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(info.shmid, IPC_RMID, nullptr);
            return false;
        }
        // Fault the pages in with one call rather than one trap per page.
        madvise(info.shmaddr, bytes, MADV_POPULATE_WRITE);
        info.readOnly = False;
        clear_error();
        XShmAttach(dpy, &info);
        const bool attached = !take_error();
        // Marked for removal at once: it goes away when both sides detach
        // or exit, whatever happens to this process.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(info.shmaddr);
            shm = false;  // e.g. a remote server: do not try again
            return false;
        }
        segment = info;
        segment_bytes = bytes;
        return true;
    }
};

X11Screen::X11Screen(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Screen::X11Screen(X11Screen&&) noexcept = default;
X11Screen& X11Screen::operator=(X11Screen&&) noexcept = default;
X11Screen::~X11Screen() = default;

const std::string& X11Screen::display_name() const { return state_->name; }

std::string X11Screen::current_display_name() {
    const char* name = XDisplayName(nullptr);
    return name ? name : "";
}

Result<X11Screen> X11Screen::open() {
    const char* name = XDisplayName(nullptr);
    auto state = std::make_unique<State>();
    state->dpy = XOpenDisplay(nullptr);
    state->name = name ? name : "";
    if (!state->dpy) {
        return fail("cannot open X display \"" + std::string(name ? name : "") + "\"");
    }
    // A private extension slot gives this connection its own error hook.
    XExtCodes* codes = XAddExtension(state->dpy);
    if (!codes) return fail("cannot set up the X error hook");
    XESetError(state->dpy, codes->extension, catch_error);
    state->root = DefaultRootWindow(state->dpy);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    state->shm = XShmQueryVersion(state->dpy, &major, &minor, &pixmaps) == True;
    return X11Screen(std::move(state));
}

Result<std::vector<ScreenInfo>> X11Screen::list_screens() {
    Display* dpy = state_->dpy;
    std::vector<ScreenInfo> screens;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool randr15 = XRRQueryExtension(dpy, &event_base, &error_base) &&
                   XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    if (!randr15) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(dpy, state_->root, &attrs)) {
            return fail("cannot read the root window's size");
        }
        screens.push_back({"screen", {0, 0, static_cast<uint32_t>(attrs.width),
                                      static_cast<uint32_t>(attrs.height)}, true});
        return screens;
    }
    state_->clear_error();
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, state_->root, True, &count);
    if (auto err = state_->take_error()) {
        if (monitors) XRRFreeMonitors(monitors);
        return fail("XRRGetMonitors failed: " + *err);
    }
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        ScreenInfo info;
        if (char* atom_name = m.name ? XGetAtomName(dpy, m.name) : nullptr) {
            info.name = atom_name;
            XFree(atom_name);
        }
        info.rect = {m.x, m.y, static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height)};
        info.primary = m.primary;
        screens.push_back(std::move(info));
    }
    if (monitors) XRRFreeMonitors(monitors);
    std::stable_partition(screens.begin(), screens.end(), [](const ScreenInfo& s) { return s.primary; });
    return screens;
}

Result<ScreenInfo> X11Screen::screen_at_point(int32_t x, int32_t y) {
    auto screens = list_screens();
    if (!screens) return fail(screens.error());
    const size_t limit = std::min<size_t>(screens->size(), kMaxScreensAtPoint);
    for (size_t i = 0; i < limit; ++i) {
        if ((*screens)[i].rect.contains(x, y)) return (*screens)[i];
    }
    return fail("no screen contains the point (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

Status convert_to_rgba(const uint8_t* src, uint32_t width, uint32_t height, size_t stride,
                       bool msb_first, uint32_t red_mask, uint32_t green_mask,
                       uint32_t blue_mask, uint8_t* dst) {
    auto shift_of = [](uint32_t mask) { return std::countr_zero(mask); };
    auto width_of = [](uint32_t mask) { return std::popcount(mask); };
    if (width_of(red_mask) != 8 || width_of(green_mask) != 8 || width_of(blue_mask) != 8) {
        return fail("unsupported pixel format (channel masks " + std::to_string(red_mask) + ", " +
                    std::to_string(green_mask) + ", " + std::to_string(blue_mask) + ")");
    }
    const int rs = shift_of(red_mask), gs = shift_of(green_mask), bs = shift_of(blue_mask);
    const bool common = !msb_first && rs == 16 && gs == 8 && bs == 0 && std::endian::native == std::endian::little;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = src + row * stride;
        uint8_t* out = dst + size_t{row} * width * 4;
        if (common) {
            // B, G, R, X in memory: the usual little-endian TrueColor layout.
            // Whole pixels as words with a size_t index, so the loop vectorises.
            for (size_t i = 0; i < width; ++i) {
                uint32_t v;
                std::memcpy(&v, in + 4 * i, 4);
                v = 0xFF000000u | (v & 0xFF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
                std::memcpy(out + 4 * i, &v, 4);
            }
            continue;
        }
        for (size_t i = 0; i < width; ++i) {
            const uint8_t* p = in + 4 * i;
            uint32_t v = msb_first ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
            out[4 * i + 0] = static_cast<uint8_t>(v >> rs);
            out[4 * i + 1] = static_cast<uint8_t>(v >> gs);
            out[4 * i + 2] = static_cast<uint8_t>(v >> bs);
            out[4 * i + 3] = 255;
        }
    }
    return {};
}

namespace {

Status convert_image(const XImage* img, uint32_t width, uint32_t height, uint8_t* out) {
    if (img->bits_per_pixel != 32) {
        return fail("unsupported pixel format (" + std::to_string(img->bits_per_pixel) + " bits per pixel)");
    }
    return convert_to_rgba(reinterpret_cast<const uint8_t*>(img->data), width, height,
                           static_cast<size_t>(img->bytes_per_line), img->byte_order == MSBFirst,
                           static_cast<uint32_t>(img->red_mask), static_cast<uint32_t>(img->green_mask),
                           static_cast<uint32_t>(img->blue_mask), out);
}

Result<RgbaImage> to_rgba(const XImage* img, uint32_t width, uint32_t height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t{width} * height * 4);
    auto ok = convert_image(img, width, height, out.pixels.data());
    if (!ok) return fail(ok.error());
    return out;
}

// Shared memory lets the server write the pixels straight into our
// address space: milliseconds instead of hundreds for a large monitor.
// `convert` takes the image the server filled.
template <typename T, typename F>
std::optional<Result<T>> capture_shm(X11Screen::State& s, const ScreenRect& r, F&& convert) {
    Display* dpy = s.dpy;
    int screen = DefaultScreen(dpy);
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                                  nullptr, &s.segment, r.width, r.height);
    if (!img) return std::nullopt;
    const size_t bytes = static_cast<size_t>(img->bytes_per_line) * img->height;
    if (!s.ensure_segment(bytes)) {
        img->obdata = nullptr;
        XDestroyImage(img);
        return std::nullopt;  // try the plain way
    }
    img->obdata = reinterpret_cast<char*>(&s.segment);
    img->data = s.segment.shmaddr;
    s.clear_error();
    Result<T> result = fail("XShmGetImage failed");
    const bool got = XShmGetImage(dpy, s.root, img, r.x, r.y, AllPlanes);
    if (auto err = s.take_error()) result = fail(*err);
    else if (got) result = convert(img);
    img->data = nullptr;  // both belong to the connection's segment
    img->obdata = nullptr;
    XDestroyImage(img);
    return result;
}

template <typename T, typename F>
Result<T> capture_plain(X11Screen::State& s, const ScreenRect& r, F&& convert) {
    s.clear_error();
    XImage* img = XGetImage(s.dpy, s.root, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    auto err = s.take_error();
    if (!img) return fail(err ? *err : "XGetImage returned no image");
    Result<T> out = convert(img);
    XDestroyImage(img);
    return out;
}

// Bands up to this size keep their segment for the next band.
constexpr size_t kKeptSegmentBytes = size_t{4} << 20;

}  // namespace

Result<RgbaImage> X11Screen::capture(const ScreenRect& r) {
    if (r.width == 0 || r.height == 0) return fail("the screen has no area");
    auto convert = [&](const XImage* img) { return to_rgba(img, r.width, r.height); };
    if (state_->shm) {
        auto got = capture_shm<RgbaImage>(*state_, r, convert);
        state_->drop_segment();
        if (got) return std::move(*got);
    }
    return capture_plain<RgbaImage>(*state_, r, convert);
}

Status X11Screen::capture_rows(const ScreenRect& r, uint32_t first, uint32_t count, uint8_t* out) {
    if (r.width == 0 || count == 0 || uint64_t{first} + count > r.height) return fail("the rows are not on the screen");
    const ScreenRect band{r.x, static_cast<int32_t>(int64_t{r.y} + first), r.width, count};
    auto convert = [&](const XImage* img) { return convert_image(img, band.width, band.height, out); };
    if (state_->shm) {
        auto got = capture_shm<void>(*state_, band, convert);
        if (state_->segment_bytes > kKeptSegmentBytes) state_->drop_segment();
        if (got) return std::move(*got);
    }
    return capture_plain<void>(*state_, band, convert);
}

}  // namespace zarvik::platform
