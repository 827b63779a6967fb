// Shows the photo-like bench picture as the root background of $DISPLAY
// (also for a compositor) and keeps it after exit.
#include "capture_picture.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    auto pic = zarvik::bench::photo_like_picture(uint32_t(w), uint32_t(h));
    Pixmap pm = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, screen));
    // This must come from malloc: the image takes the buffer over, and XDestroyImage releases it
    // with free.
    auto* data = static_cast<char*>(std::malloc(size_t(w) * h * 4));
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0, data, w, h, 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &pic.pixels[(size_t(y) * w + x) * 4];
            // Packs red, green and blue as 0xRRGGBB, so 255, 128, 0 becomes 0xFF8000. XPutPixel
            // takes care of the image's byte order.
            XPutPixel(img, x, y, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(dpy, gc);
    // Frees the pixel buffer as well, so data must not be used or freed after this.
    XDestroyImage(img);
    // Announced a few times: a compositor still starting up may miss one.
    for (int i = 0; i < 5; ++i) {
        for (const char* prop : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
            Atom a = XInternAtom(dpy, prop, False);
            // Format 32 makes Xlib read an array of longs, which fits because a Pixmap id is an
            // unsigned long.
            XChangeProperty(dpy, root, a, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pm), 1);
        }
        XSetWindowBackgroundPixmap(dpy, root, pm);
        XClearWindow(dpy, root);
        XSync(dpy, False);
        usleep(200000);
    }
    // Without this the server would free the pixmap when the connection closes, and both
    // properties would name a dead id.
    XSetCloseDownMode(dpy, RetainPermanent);
    XCloseDisplay(dpy);
    return 0;
}
