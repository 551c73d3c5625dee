#include "platform/linux/desktop/output_at.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/ddc/displays.h"
#include "platform/linux/desktop/json_value.h"
#include "platform/linux/desktop/sway_ipc.h"
#include "platform/linux/desktop/topology_readers.h"
#include "platform/linux/desktop/xcb_reply.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr uint32_t kGetOutputs = 3;
constexpr int kAnswerMs = 1000;
// sway's outputs: a few objects each with its modes; far less than a tree.
constexpr uint32_t kOutputsLimit = 1u << 20;

// The reply to one request on a connection of our own, within the bound.
std::optional<std::string> sway_request(const char *path, uint32_t type, std::string *why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path[0] != '/' || std::strlen(path) >= sizeof address.sun_path)
        return *why = std::string("SWAYSOCK=") + path + " is not an absolute socket path", std::nullopt;
    // Only the user's own socket, as the sway source takes it.
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return *why = std::string("SWAYSOCK=") + path + " is not a socket of this user", std::nullopt;
    std::strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return *why = std::string("no socket: ") + std::strerror(errno), std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return *why = std::string("SWAYSOCK=") + path + " cannot be reached: " + std::strerror(errno), std::nullopt;
    std::string request = sway_ipc::frame(type, "");
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return *why = "sway did not take the request", std::nullopt;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    sway_ipc::Reader reader;
    char buffer[16384];
    for (;;) {
        sway_ipc::Message m;
        auto next = reader.next(&m);
        if (next == sway_ipc::Reader::Next::bad_stream) return *why = "sway answered garbage", std::nullopt;
        if (next == sway_ipc::Reader::Next::message && m.type == type) {
            if (m.payload.size() > kOutputsLimit) return *why = "sway's answer is too long", std::nullopt;
            return m.payload;
        }
        if (next == sway_ipc::Reader::Next::message) continue;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = kAnswerMs - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return *why = "sway did not answer", std::nullopt;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return *why = "sway closed the connection", std::nullopt;
        reader.feed(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<PlacedOutput> sway_output(const char *socket, Place place, std::string *why) {
    if (place == Place::pointer) return *why = "sway does not tell where the pointer is", std::nullopt;
    auto reply = sway_request(socket, kGetOutputs, why);
    if (!reply) return std::nullopt;
    json::Value outputs;
    if (!json::parse(*reply, outputs, 8) || outputs.kind != json::Value::Kind::array)
        return *why = "sway's list of outputs is malformed", std::nullopt;
    for (auto &o : outputs.items) {
        const json::Value *focused = o.get("focused");
        const json::Value *name = o.get("name");
        if (focused && focused->kind == json::Value::Kind::boolean && focused->boolean && name &&
            name->kind == json::Value::Kind::string)
            return PlacedOutput{name->text, {}, "sway IPC"};
    }
    return *why = "sway has no focused output", std::nullopt;
}

std::optional<PlacedOutput> x11_output(Place place, std::string *why) {
    const Xcb *x = xcb();
    if (!x || !x->has_randr()) return *why = "libxcb-randr.so.0 could not be loaded", std::nullopt;
    xcb_connection_t *c = x->xcb_connect(nullptr, nullptr);
    struct Disconnect {
        const Xcb *x;
        xcb_connection_t *c;
        ~Disconnect() { x->xcb_disconnect(c); }
    } disconnect{x, c};
    if (x->xcb_connection_has_error(c)) return *why = "the X server cannot be reached", std::nullopt;
    xcb_window_t root = x->xcb_setup_roots_iterator(x->xcb_get_setup(c)).data->root;

    // The point that names the output: the pointer, or the middle of the
    // active window (a window across two outputs is on the one with more of
    // it, near enough).
    int32_t px = 0, py = 0;
    if (place == Place::pointer) {
        Reply<xcb_query_pointer_reply_t> pointer(x->xcb_query_pointer_reply(c, x->xcb_query_pointer(c, root), nullptr));
        if (!pointer || !pointer->same_screen) return *why = "the X server did not say where the pointer is", std::nullopt;
        px = pointer->root_x;
        py = pointer->root_y;
    } else {
        static const char kActive[] = "_NET_ACTIVE_WINDOW";
        Reply<xcb_intern_atom_reply_t> atom(
            x->xcb_intern_atom_reply(c, x->xcb_intern_atom(c, 1, sizeof kActive - 1, kActive), nullptr));
        if (!atom || atom->atom == XCB_NONE) return *why = "no window manager tells the active window", std::nullopt;
        Reply<xcb_get_property_reply_t> property(x->xcb_get_property_reply(
            c, x->xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!property || x->xcb_get_property_value_length(property.get()) != 4)
            return *why = "no window is active", std::nullopt;
        xcb_window_t window = *static_cast<const xcb_window_t *>(x->xcb_get_property_value(property.get()));
        if (window == XCB_NONE) return *why = "no window is active", std::nullopt;
        Reply<xcb_get_geometry_reply_t> geometry(x->xcb_get_geometry_reply(c, x->xcb_get_geometry(c, window), nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(
            x->xcb_translate_coordinates_reply(c, x->xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!geometry || !origin) return *why = "the active window has gone", std::nullopt;
        px = origin->dst_x + geometry->width / 2;
        py = origin->dst_y + geometry->height / 2;
    }

    auto outputs = randr_connection_outputs(*x, c);
    if (!outputs) return *why = "the X server has no RandR 1.3", std::nullopt;
    for (auto &o : *outputs) {
        if (!o.active || px < o.x || py < o.y || px >= o.x + int32_t(o.width) || py >= o.y + int32_t(o.height))
            continue;
        PlacedOutput placed{o.name, {}, "X11 RandR"};
        static const char kEdid[] = "EDID";
        Reply<xcb_intern_atom_reply_t> atom(
            x->xcb_intern_atom_reply(c, x->xcb_intern_atom(c, 1, sizeof kEdid - 1, kEdid), nullptr));
        if (atom && atom->atom != XCB_NONE) {
            // 512 bytes: a base block and three extensions, in 4-byte units.
            Reply<xcb_randr_get_output_property_reply_t> edid(x->xcb_randr_get_output_property_reply(
                c, x->xcb_randr_get_output_property(c, o.id, atom->atom, XCB_ATOM_ANY, 0, 128, 0, 0), nullptr));
            if (edid && edid->format == 8) {
                auto *bytes = x->xcb_randr_get_output_property_data(edid.get());
                int n = x->xcb_randr_get_output_property_data_length(edid.get());
                if (n > 0) placed.edid.assign(bytes, bytes + n);
            }
        }
        return placed;
    }
    return *why = "no active output of the X server holds that place", std::nullopt;
}

// "HDMI-A-1" and the "HDMI-1" of X drivers.
std::string without_hdmi_letter(const std::string &name) {
    if (name.compare(0, 7, "HDMI-A-") == 0) return "HDMI-" + name.substr(7);
    return name;
}

}  // namespace

std::optional<PlacedOutput> output_at(Place place, std::string *why) {
    // sway first: its own IPC knows its outputs; XWayland's RandR under it
    // knows only its own windows.
    if (const char *socket = std::getenv("SWAYSOCK"); socket && *socket) return sway_output(socket, place, why);
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return *why = "this Wayland compositor does not tell its clients which output is " +
                      std::string(place == Place::focused ? "focused" : "under the pointer"),
               std::nullopt;
    if (const char *display = std::getenv("DISPLAY"); display && *display) return x11_output(place, why);
    return *why = "no desktop of this session tells it (neither SWAYSOCK nor DISPLAY is set)", std::nullopt;
}

std::optional<std::string> display_of(const Snapshot &snapshot, const PlacedOutput &output, std::string *why) {
    std::vector<const Display *> found;
    if (!output.edid.empty()) {
        for (auto &d : snapshot.displays)
            if (d.connector.edid == output.edid) found.push_back(&d);
    }
    if (found.empty()) {
        for (auto &d : snapshot.displays) {
            const std::string &name = d.connector.name;
            std::size_t dash = name.find('-');
            std::string bare = dash == std::string::npos ? name : name.substr(dash + 1);
            if (bare == output.name || without_hdmi_letter(bare) == output.name) found.push_back(&d);
        }
    }
    if (found.size() == 1) return found.front()->connector.name;
    *why = found.empty() ? output.source + "'s output " + output.name + " is none of the connected displays"
                         : output.source + "'s output " + output.name + " could be several displays";
    return std::nullopt;
}

}  // namespace vcpb::platform::linux_os
