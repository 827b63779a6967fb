/*
 * Lists the session's monitors over a short-lived connection of its own, in two roundtrips. The
 * first delivers the registry's globals, and the callbacks bind each output and the xdg-output
 * manager. The second brings the answers to those binds and to the xdg-output requests made in
 * between. Callbacks only store what they receive in the Output passed as their data pointer;
 * list_wayland_outputs combines the facts once both roundtrips are over, then releases everything,
 * on failure too.
 */
#include "platform/wayland_outputs.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace zarvik::platform {

namespace {

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput facts;
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t mode_width = 0;
    int32_t mode_height = 0;
    // These flags tell a reported position of 0,0 from one that never arrived.
    bool has_position = false;
    bool has_size = false;
};

// Listeners hold raw pointers to the Output objects, so each is allocated on its own: growth of
// the vector moves the pointers, not the objects.
struct Registry {
    zxdg_output_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
};

// ---- wl_output ----
void output_geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                     int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // An output may announce modes it is not using; only the current one gives its pixel size.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* o = static_cast<Output*>(data);
    o->mode_width = width;
    o->mode_height = height;
}
void output_done(void*, wl_output*) {}
// The whole-number scale is dropped because layout size against pixel size also expresses
// fractional scales.
void output_scale(void*, wl_output*, int32_t) {}
void output_text(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {output_geometry, output_mode, output_done, output_scale, output_text,
                                            output_text};

// ---- zxdg_output_v1 ----
void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->facts.layout.x = x;
    o->facts.layout.y = y;
    o->has_position = true;
}
void xdg_size(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* o = static_cast<Output*>(data);
    // A negative size becomes 0 instead of wrapping to a huge unsigned number, and a zero size
    // keeps the output off the list.
    o->facts.layout.width = width > 0 ? uint32_t(width) : 0;
    o->facts.layout.height = height > 0 ? uint32_t(height) : 0;
    o->has_size = true;
}
void xdg_done(void*, zxdg_output_v1*) {}
void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    // Bounded: the name is shown in diagnostics.
    static_cast<Output*>(data)->facts.name = std::string(name).substr(0, 64);
}
void xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgListener = {xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

// ---- the registry ----
void global_added(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    auto* r = static_cast<Registry*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        if (r->outputs.size() >= 64) return;  // no desktop has more
        auto o = std::make_unique<Output>();
        // Binding above the advertised version is a protocol error, hence the min. The cap of 2
        // also means the name and description events of later versions are not sent here; the name
        // comes from xdg-output.
        o->output = static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(o->output, &kOutputListener, o.get());
        r->outputs.push_back(std::move(o));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !r->manager) {
        r->manager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, id, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    }
}
void global_removed(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global_added, global_removed};

}  // namespace

Result<std::vector<WaylandOutput>> list_wayland_outputs() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return fail("cannot connect to the Wayland display (WAYLAND_DISPLAY)");
    Registry r;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &r);
    std::optional<std::string> error;
    if (wl_display_roundtrip(display) < 0) error = "the Wayland display does not answer";
    if (!error && !r.manager) error = "the compositor does not describe its outputs (no xdg-output)";
    if (!error) {
        // Globals come in no fixed order, so an output may precede the manager. The xdg objects
        // are therefore requested only after the first roundtrip.
        for (auto& o : r.outputs) {
            o->xdg = zxdg_output_manager_v1_get_xdg_output(r.manager, o->output);
            zxdg_output_v1_add_listener(o->xdg, &kXdgListener, o.get());
        }
        if (wl_display_roundtrip(display) < 0) error = "the Wayland display does not answer";
    }
    std::vector<WaylandOutput> out;
    for (auto& o : r.outputs) {
        const bool turned = o->transform & 1;  // 90 and 270 degrees, flipped or not
        // Modes are given unrotated, so a quarter turn swaps the sides: a 2560x1440 mode with
        // transform 1 gives 1440 wide and 2560 high.
        o->facts.pixel_width = uint32_t(std::max(0, turned ? o->mode_height : o->mode_width));
        o->facts.pixel_height = uint32_t(std::max(0, turned ? o->mode_width : o->mode_height));
        if (o->has_position && o->has_size && o->facts.layout.width > 0 && o->facts.layout.height > 0)
            out.push_back(o->facts);
        // An output announced only during the second roundtrip has no xdg object; it also has no
        // position, so it was not listed above.
        if (o->xdg) zxdg_output_v1_destroy(o->xdg);
        wl_output_destroy(o->output);
    }
    if (r.manager) zxdg_output_manager_v1_destroy(r.manager);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // Reported only now, so that a failed roundtrip still releases the proxies and the connection.
    if (error) return fail(*error);
    return out;
}

}  // namespace zarvik::platform
