// The wlr foreign-toplevel desktop source: the compositor's list of
// toplevels (zwlr_foreign_toplevel_manager_v1, offered by wlroots
// compositors), with each one's app_id and whether it is activated. It
// names no process: the watcher identifies the application by its app_id
// and desktop entry instead, a weaker match.
//
// libwayland-client is loaded at run time; the protocol's two interfaces
// are described here, and every request goes through the loaded
// wl_proxy_marshal_flags.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/linux/desktop/source.h"
#include "platform/linux/os/libraries.h"
#include "platform/linux/os/socket_peer.h"
#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os {

namespace {

// The protocol as the compositor speaks it. Object arguments carry no
// interface where we never check or send them; the one new object, a
// toplevel's handle, must.
extern const wl_interface handle_interface;
const wl_interface *handle_types[] = {&handle_interface};
const wl_interface *no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_message manager_requests[] = {{"stop", "", no_types}};
const wl_message manager_events[] = {{"toplevel", "n", handle_types}, {"finished", "", no_types}};
const wl_interface manager_interface = {"zwlr_foreign_toplevel_manager_v1", 3, 1, manager_requests, 2, manager_events};

const wl_message handle_requests[] = {
    {"set_maximized", "", no_types}, {"unset_maximized", "", no_types}, {"set_minimized", "", no_types},
    {"unset_minimized", "", no_types}, {"activate", "o", no_types},     {"close", "", no_types},
    {"set_rectangle", "oiiii", no_types}, {"destroy", "", no_types},   {"set_fullscreen", "2?o", no_types},
    {"unset_fullscreen", "2", no_types}};
const wl_message handle_events[] = {{"title", "s", no_types},        {"app_id", "s", no_types},
                                    {"output_enter", "o", no_types}, {"output_leave", "o", no_types},
                                    {"state", "a", no_types},        {"done", "", no_types},
                                    {"closed", "", no_types},        {"parent", "3?o", no_types}};
const wl_interface handle_interface = {"zwlr_foreign_toplevel_handle_v1", 3, 10, handle_requests, 8, handle_events};

constexpr uint32_t kManagerStop = 0, kHandleDestroy = 7, kRegistryBind = 0, kDisplayGetRegistry = 1;
constexpr uint32_t kStateActivated = 2;
constexpr std::size_t kAppIdLimit = 256;  // longer app_ids are no file name of an application

class WlrSource;

struct Toplevel {
    WlrSource *source;
    wl_proxy *handle;
    uint64_t id;
    std::string app_id, pending_app_id;
    bool activated = false, pending_activated = false;
    uint64_t activated_at = 0;  // when it last became activated, in the source's count
};

class WlrSource : public DesktopSource {
   public:
    WlrSource(const Wayland &w, wl_display *d) : w_(w), display_(d) {}
    ~WlrSource() override {
        for (auto &t : toplevels_) w_.wl_proxy_destroy(t.second->handle);
        if (manager_) {
            w_.wl_proxy_marshal_flags(manager_, kManagerStop, nullptr, w_.wl_proxy_get_version(manager_), 0);
            w_.wl_proxy_destroy(manager_);
        }
        if (registry_) w_.wl_proxy_destroy(registry_);
        w_.wl_display_flush(display_);
        w_.wl_display_disconnect(display_);
    }

    const char *name() const override { return "wlr foreign-toplevel"; }
    std::vector<int> fds() const override { return {w_.wl_display_get_fd(display_)}; }
    Focus focused() override {
        reported_ = active();
        return reported_;
    }

    bool start(std::string *why) {
        registry_ = w_.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy *>(display_), kDisplayGetRegistry,
                                              w_.wl_registry_interface, 1, 0, nullptr);
        if (!registry_) return *why = "no registry", false;
        listen(registry_, registry_listener, this);
        if (w_.wl_display_roundtrip(display_) < 0) return *why = "the compositor closed the connection", false;
        if (!manager_) return *why = "the compositor does not offer zwlr_foreign_toplevel_manager_v1", false;
        // The toplevels, then each one's first state.
        if (w_.wl_display_roundtrip(display_) < 0 || w_.wl_display_roundtrip(display_) < 0)
            return *why = "the compositor closed the connection", false;
        return true;
    }

    // The compositor sends each toplevel's state on its own, in an order of
    // its choosing: what counts is the state once everything read is
    // applied.
    std::optional<Focus> read() override {
        if (lost_) return std::nullopt;
        while (w_.wl_display_prepare_read(display_) != 0) w_.wl_display_dispatch_pending(display_);
        w_.wl_display_flush(display_);
        pollfd p{w_.wl_display_get_fd(display_), POLLIN, 0};
        if (poll(&p, 1, 0) == 1) w_.wl_display_read_events(display_);
        else w_.wl_display_cancel_read(display_);
        w_.wl_display_dispatch_pending(display_);
        if (w_.wl_display_get_error(display_) != 0 || finished_) lost_ = true;
        Focus now = active();
        if (now.window == 0 || (now.window == reported_.window && now.app_id == reported_.app_id)) return std::nullopt;
        reported_ = now;
        return now;
    }

    Focus window(uint64_t window) override {
        Focus f;
        f.window = window;
        auto it = toplevels_.find(window);
        if (it != toplevels_.end()) f.app_id = it->second->app_id;
        return f;
    }

    bool lost() const override { return lost_; }

   private:
    // The activated toplevel (the one activated last, should the compositor
    // report two for a moment), or none.
    Focus active() const {
        const Toplevel *found = nullptr;
        for (auto &t : toplevels_)
            if (t.second->activated && (!found || t.second->activated_at > found->activated_at)) found = t.second.get();
        Focus f;
        if (found) {
            f.window = found->id;
            f.app_id = found->app_id;
        }
        return f;
    }

    struct RegistryListener {
        void (*global)(void *, wl_proxy *, uint32_t, const char *, uint32_t);
        void (*global_remove)(void *, wl_proxy *, uint32_t);
    };
    struct ManagerListener {
        void (*toplevel)(void *, wl_proxy *, wl_proxy *);
        void (*finished)(void *, wl_proxy *);
    };
    struct HandleListener {
        void (*title)(void *, wl_proxy *, const char *);
        void (*app_id)(void *, wl_proxy *, const char *);
        void (*output_enter)(void *, wl_proxy *, wl_proxy *);
        void (*output_leave)(void *, wl_proxy *, wl_proxy *);
        void (*state)(void *, wl_proxy *, wl_array *);
        void (*done)(void *, wl_proxy *);
        void (*closed)(void *, wl_proxy *);
        void (*parent)(void *, wl_proxy *, wl_proxy *);
    };

    // libwayland takes a listener as an array of functions it never writes.
    template <typename Listener>
    void listen(wl_proxy *proxy, const Listener &listener, void *data) {
        w_.wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)), data);
    }

    static void on_global(void *data, wl_proxy *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *self = static_cast<WlrSource *>(data);
        if (self->manager_ || std::strcmp(interface, manager_interface.name) != 0) return;
        uint32_t v = version < 3 ? version : 3;
        self->manager_ = self->w_.wl_proxy_marshal_flags(registry, kRegistryBind, &manager_interface, v, 0, name,
                                                         manager_interface.name, v, nullptr);
        if (self->manager_)
            self->listen(self->manager_, manager_listener, self);
    }
    static void on_global_remove(void *, wl_proxy *, uint32_t) {}

    static void on_toplevel(void *data, wl_proxy *, wl_proxy *handle) {
        auto *self = static_cast<WlrSource *>(data);
        auto t = std::make_unique<Toplevel>();
        t->source = self;
        t->handle = handle;
        t->id = ++self->last_id_;
        self->listen(handle, handle_listener, t.get());
        self->toplevels_[t->id] = std::move(t);
    }
    static void on_finished(void *data, wl_proxy *) { static_cast<WlrSource *>(data)->finished_ = true; }

    static void on_title(void *, wl_proxy *, const char *) {}
    static void on_app_id(void *data, wl_proxy *, const char *app_id) {
        auto *t = static_cast<Toplevel *>(data);
        std::size_t n = app_id ? strnlen(app_id, kAppIdLimit + 1) : 0;
        t->pending_app_id = n <= kAppIdLimit && app_id ? app_id : "";
    }
    static void on_output(void *, wl_proxy *, wl_proxy *) {}
    static void on_state(void *data, wl_proxy *, wl_array *states) {
        auto *t = static_cast<Toplevel *>(data);
        t->pending_activated = false;
        const auto *s = static_cast<const uint32_t *>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            if (s[i] == kStateActivated) t->pending_activated = true;
    }
    // A toplevel's changes count together, once the compositor says done.
    static void on_done(void *data, wl_proxy *) {
        auto *t = static_cast<Toplevel *>(data);
        if (t->pending_activated && !t->activated) t->activated_at = ++t->source->activations_;
        t->app_id = t->pending_app_id;
        t->activated = t->pending_activated;
    }
    static void on_closed(void *data, wl_proxy *) {
        auto *t = static_cast<Toplevel *>(data);
        WlrSource *self = t->source;
        self->w_.wl_proxy_marshal_flags(t->handle, kHandleDestroy, nullptr, self->w_.wl_proxy_get_version(t->handle),
                                        WL_MARSHAL_FLAG_DESTROY);
        self->toplevels_.erase(t->id);
    }
    static void on_parent(void *, wl_proxy *, wl_proxy *) {}

    static constexpr RegistryListener registry_listener{&on_global, &on_global_remove};
    static constexpr ManagerListener manager_listener{&on_toplevel, &on_finished};
    static constexpr HandleListener handle_listener{&on_title, &on_app_id, &on_output, &on_output,
                                                    &on_state, &on_done,   &on_closed, &on_parent};

    const Wayland &w_;
    wl_display *display_;
    wl_proxy *registry_ = nullptr, *manager_ = nullptr;
    std::map<uint64_t, std::unique_ptr<Toplevel>> toplevels_;
    uint64_t last_id_ = 0, activations_ = 0;
    Focus reported_;
    bool finished_ = false, lost_ = false;
};

// The compositor's socket, as libwayland would find it by name (a name
// alone in the runtime folder, which counts only when it is the user's own
// and private), and only when the compositor behind it is the user's. The
// connection is made here rather than by wl_display_connect, which would
// take (and unset) a WAYLAND_SOCKET that a host was given for its own.
int connect_to_compositor(const char *name, std::string *why) {
    std::string path = name;
    if (name[0] != '/') {
        std::string problem;
        std::string runtime = xdg::runtime_folder(&problem);
        if (runtime.empty()) return *why = problem, -1;
        path = runtime + "/" + name;
    }
    return connect_to_users_socket(path, std::string("the compositor of WAYLAND_DISPLAY=") + name, why);
}

}  // namespace

std::unique_ptr<DesktopSource> open_wlr_source(std::string *why) {
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return *why = "WAYLAND_DISPLAY is not set", nullptr;
    const Wayland *w = wayland();
    if (!w) return *why = "libwayland-client.so.0 could not be loaded (" + library_report().wayland + ")", nullptr;
    int fd = connect_to_compositor(name, why);
    if (fd < 0) return nullptr;
    wl_display *display = w->wl_display_connect_to_fd(fd);
    if (!display)  // a descriptor given to wl_display_connect_to_fd is its own, even when it fails
        return *why = std::string("the compositor of WAYLAND_DISPLAY=") + name + " cannot be reached", nullptr;
    auto source = std::make_unique<WlrSource>(*w, display);
    if (!source->start(why)) return nullptr;
    return source;
}

}  // namespace vcpb::platform::linux_os
