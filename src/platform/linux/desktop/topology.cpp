#include "platform/linux/desktop/topology.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/desktop/topology_readers.h"
#include "platform/linux/desktop/xcb_reply.h"

namespace vcpb::platform::linux_os {

namespace {

bool starts_with_ignoring_case(const std::string &text, const char *prefix) {
    std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool same_picture(const OutputState &a, const OutputState &b) {
    return a.crtc == b.crtc || (a.source == b.source && a.x == b.x && a.y == b.y);
}

// libdrm's names of connector types, as the kernel prints them in sysfs.
const char *drm_type_name(uint32_t type) {
    switch (type) {
        case DRM_MODE_CONNECTOR_VGA: return "VGA";
        case DRM_MODE_CONNECTOR_DVII: return "DVI-I";
        case DRM_MODE_CONNECTOR_DVID: return "DVI-D";
        case DRM_MODE_CONNECTOR_DVIA: return "DVI-A";
        case DRM_MODE_CONNECTOR_Composite: return "Composite";
        case DRM_MODE_CONNECTOR_SVIDEO: return "SVIDEO";
        case DRM_MODE_CONNECTOR_LVDS: return "LVDS";
        case DRM_MODE_CONNECTOR_Component: return "Component";
        case DRM_MODE_CONNECTOR_9PinDIN: return "DIN";
        case DRM_MODE_CONNECTOR_DisplayPort: return "DP";
        case DRM_MODE_CONNECTOR_HDMIA: return "HDMI-A";
        case DRM_MODE_CONNECTOR_HDMIB: return "HDMI-B";
        case DRM_MODE_CONNECTOR_TV: return "TV";
        case DRM_MODE_CONNECTOR_eDP: return "eDP";
        case DRM_MODE_CONNECTOR_VIRTUAL: return "Virtual";
        case DRM_MODE_CONNECTOR_DSI: return "DSI";
        case DRM_MODE_CONNECTOR_DPI: return "DPI";
        case DRM_MODE_CONNECTOR_WRITEBACK: return "Writeback";
        case DRM_MODE_CONNECTOR_SPI: return "SPI";
        case DRM_MODE_CONNECTOR_USB: return "USB";
        default: return "Unknown";
    }
}

}  // namespace

bool internal_panel_name(const std::string &name) {
    return starts_with_ignoring_case(name, "eDP") || starts_with_ignoring_case(name, "LVDS") ||
           starts_with_ignoring_case(name, "DSI");
}

TopologySummary decide_topology(const std::vector<OutputState> &outputs) {
    TopologySummary s;
    std::vector<const OutputState *> pictures;
    const OutputState *only = nullptr;
    for (auto &o : outputs) {
        if (!o.active) continue;
        ++s.active_outputs;
        only = &o;
        if (std::none_of(pictures.begin(), pictures.end(), [&](const OutputState *p) { return same_picture(*p, o); }))
            pictures.push_back(&o);
    }
    s.pictures = static_cast<uint32_t>(pictures.size());
    if (s.active_outputs == 0) s.topology = Topology::none;
    else if (s.active_outputs == 1) s.topology = only->internal ? Topology::internal : Topology::external;
    else s.topology = s.pictures == 1 ? Topology::clone : Topology::extend;
    return s;
}

std::optional<std::vector<OutputState>> randr_connection_outputs(const Xcb &x, xcb_connection_t *c) {
    if (!x.has_randr()) return std::nullopt;
    const xcb_query_extension_reply_t *ext = x.xcb_get_extension_data(c, x.xcb_randr_id);
    if (!ext || !ext->present) return std::nullopt;
    Reply<xcb_randr_query_version_reply_t> version(
        x.xcb_randr_query_version_reply(c, x.xcb_randr_query_version(c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3) || version->major_version < 1)
        return std::nullopt;

    std::vector<OutputState> out;
    for (auto screens = x.xcb_setup_roots_iterator(x.xcb_get_setup(c)); screens.rem; x.xcb_screen_next(&screens)) {
        Reply<xcb_randr_get_screen_resources_current_reply_t> resources(x.xcb_randr_get_screen_resources_current_reply(
            c, x.xcb_randr_get_screen_resources_current(c, screens.data->root), nullptr));
        if (!resources) return std::nullopt;
        const xcb_randr_output_t *ids = x.xcb_randr_get_screen_resources_current_outputs(resources.get());
        int count = x.xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        xcb_timestamp_t stamp = resources->config_timestamp;

        // All output requests go out before the first reply is read, then
        // those of their CRTCs: two round trips for the whole screen.
        std::vector<xcb_randr_get_output_info_cookie_t> output_cookies;
        for (int i = 0; i < count; ++i) output_cookies.push_back(x.xcb_randr_get_output_info(c, ids[i], stamp));
        std::vector<Reply<xcb_randr_get_output_info_reply_t>> infos;
        for (auto cookie : output_cookies) infos.emplace_back(x.xcb_randr_get_output_info_reply(c, cookie, nullptr));
        std::vector<xcb_randr_get_crtc_info_cookie_t> crtc_cookies;
        for (auto &info : infos) {
            if (info && info->crtc != XCB_NONE) crtc_cookies.push_back(x.xcb_randr_get_crtc_info(c, info->crtc, stamp));
        }
        std::size_t next_crtc = 0;
        for (auto &info : infos) {
            if (!info) return std::nullopt;  // the configuration changed under us, or the server failed
            OutputState o;
            o.name.assign(reinterpret_cast<const char *>(x.xcb_randr_get_output_info_name(info.get())),
                          static_cast<std::size_t>(x.xcb_randr_get_output_info_name_length(info.get())));
            o.internal = internal_panel_name(o.name);
            o.id = ids[&info - infos.data()];
            o.crtc = info->crtc;
            if (info->crtc != XCB_NONE) {
                Reply<xcb_randr_get_crtc_info_reply_t> crtc(
                    x.xcb_randr_get_crtc_info_reply(c, crtc_cookies[next_crtc++], nullptr));
                if (!crtc) return std::nullopt;
                o.x = crtc->x;
                o.y = crtc->y;
                o.width = crtc->width;
                o.height = crtc->height;
                o.active = crtc->mode != XCB_NONE && info->connection != XCB_RANDR_CONNECTION_DISCONNECTED;
            }
            out.push_back(std::move(o));
        }
    }
    return out;
}

std::optional<std::vector<OutputState>> drm_card_outputs(const Drm &drm, int fd) {
    drmModeResPtr resources = drm.drmModeGetResources(fd);
    if (!resources) return std::nullopt;
    std::vector<OutputState> out;
    for (int i = 0; i < resources->count_connectors; ++i) {
        // The current state, without probing the connector (which reads
        // its EDID and can take a tenth of a second).
        drmModeConnectorPtr connector = drm.drmModeGetConnectorCurrent(fd, resources->connectors[i]);
        if (!connector) continue;
        OutputState o;
        o.name = std::string(drm_type_name(connector->connector_type)) + "-" +
                 std::to_string(connector->connector_type_id);
        o.internal = connector->connector_type == DRM_MODE_CONNECTOR_eDP ||
                     connector->connector_type == DRM_MODE_CONNECTOR_LVDS ||
                     connector->connector_type == DRM_MODE_CONNECTOR_DSI;
        bool connected = connector->connection != DRM_MODE_DISCONNECTED;
        if (connector->encoder_id) {
            if (drmModeEncoderPtr encoder = drm.drmModeGetEncoder(fd, connector->encoder_id)) {
                if (encoder->crtc_id) {
                    if (drmModeCrtcPtr crtc = drm.drmModeGetCrtc(fd, encoder->crtc_id)) {
                        o.crtc = crtc->crtc_id;
                        o.source = crtc->buffer_id;
                        o.x = static_cast<int32_t>(crtc->x);
                        o.y = static_cast<int32_t>(crtc->y);
                        o.width = crtc->mode_valid ? crtc->mode.hdisplay : 0;
                        o.height = crtc->mode_valid ? crtc->mode.vdisplay : 0;
                        o.active = connected && crtc->mode_valid && crtc->buffer_id != 0;
                        drm.drmModeFreeCrtc(crtc);
                    }
                }
                drm.drmModeFreeEncoder(encoder);
            }
        }
        drm.drmModeFreeConnector(connector);
        out.push_back(std::move(o));
    }
    drm.drmModeFreeResources(resources);
    return out;
}

std::optional<std::vector<OutputState>> randr_outputs(std::string *why) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *why = "DISPLAY is not set";
        return std::nullopt;
    }
    const Xcb *x = xcb();
    if (!x || !x->has_randr()) {
        *why = "libxcb-randr.so.0 could not be loaded";
        return std::nullopt;
    }
    // A connection of its own: the watcher's must not see replies or events
    // it did not ask for outside its dispatch.
    xcb_connection_t *c = x->xcb_connect(nullptr, nullptr);
    std::optional<std::vector<OutputState>> outputs;
    if (x->xcb_connection_has_error(c)) *why = std::string("the X server of DISPLAY=") + display + " cannot be reached";
    else if (!(outputs = randr_connection_outputs(*x, c))) *why = "the X server has no RandR 1.3";
    x->xcb_disconnect(c);
    return outputs;
}

std::optional<std::vector<OutputState>> drm_outputs(std::string *why) {
    const Drm *drm = linux_os::drm();
    if (!drm) {
        *why = "libdrm.so.2 could not be loaded";
        return std::nullopt;
    }
    DIR *dir = opendir("/dev/dri");
    if (!dir) {
        *why = "there is no /dev/dri";
        return std::nullopt;
    }
    std::vector<std::string> cards;
    while (dirent *entry = readdir(dir))
        if (std::strncmp(entry->d_name, "card", 4) == 0) cards.push_back(entry->d_name);
    closedir(dir);
    std::sort(cards.begin(), cards.end());
    std::optional<std::vector<OutputState>> all;
    for (auto &card : cards) {
        int fd = open(("/dev/dri/" + card).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        auto outputs = drm_card_outputs(*drm, fd);
        close(fd);
        if (!outputs) continue;
        if (!all) all.emplace();
        all->insert(all->end(), outputs->begin(), outputs->end());
    }
    if (!all) *why = cards.empty() ? "/dev/dri has no card" : "no card of /dev/dri can be opened";
    return all;
}

std::optional<std::vector<OutputState>> current_outputs(std::string *why) {
    std::string randr_why;
    if (auto outputs = randr_outputs(&randr_why)) return outputs;
    std::string drm_why;
    if (auto outputs = drm_outputs(&drm_why)) return outputs;
    *why = "RandR: " + randr_why + "; DRM: " + drm_why;
    return std::nullopt;
}

}  // namespace vcpb::platform::linux_os
