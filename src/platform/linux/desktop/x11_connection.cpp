/*
 * Opens a connection to the X server, learns at set-up what the server can tell about its clients,
 * and afterwards answers two questions: whether the root's active window was rewritten, and which
 * process owns a window. connect() interns the atoms and fixes the two server flags that later
 * steer owner_evidence() towards X-Resource or towards the window's own properties. Requests are
 * sent in groups before their replies are collected, so a group costs one wait. Events picked up
 * while waiting stay queued until drain() takes them.
 */
#include "platform/linux/desktop/x11_connection.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/desktop/xcb_reply.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr uint32_t kStringLimit = 256;  // 32-bit units of a property read: 1 KiB, far beyond a host name

}  // namespace

uint32_t choose_owner(const OwnerEvidence &e) {
    if (!e.window_exists) return 0;
    if (e.server_names_processes) {
        // A server in another PID namespace may name 4312 for a process that is 7 here; returning
        // 4312 could point at an unrelated process, so the answer is 0.
        if (!e.server_ids_are_ours || !e.server_pid) return 0;
        return *e.server_pid;
    }
    // The empty check matters when uname() failed: an empty WM_CLIENT_MACHINE would otherwise
    // equal the empty node name and let the declared id through.
    if (!e.net_wm_pid || !e.client_machine || *e.client_machine != e.this_machine || e.this_machine.empty()) return 0;
    return *e.net_wm_pid;
}

// Takes over the connection: from here the destructor disconnects it, so the later failure returns
// in connect() need no xcb_disconnect() of their own.
XDesktop::XDesktop(const Xcb &x, xcb_connection_t *c, xcb_window_t root) : x_(x), c_(c), root_(root) {}

XDesktop::~XDesktop() { x_.xcb_disconnect(c_); }

std::unique_ptr<XDesktop> XDesktop::connect(std::string *why) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        *why = wayland && *wayland ? "DISPLAY is not set: a Wayland session without Xwayland offers no active window"
                                   : "DISPLAY is not set: there is no X server to watch";
        return nullptr;
    }
    const Xcb *x = xcb();
    if (!x) {
        *why = "libxcb.so.1 could not be loaded (" + library_report().xcb + ")";
        return nullptr;
    }
    int screen_number = 0;
    // xcb_connect() returns an object even on failure, which is why the error is asked for
    // separately and the failed connection is still disconnected. The screen number comes from the
    // display string: ":0.1" gives 1.
    xcb_connection_t *c = x->xcb_connect(nullptr, &screen_number);
    if (x->xcb_connection_has_error(c)) {
        x->xcb_disconnect(c);
        *why = std::string("the X server of DISPLAY=") + display + " cannot be reached";
        return nullptr;
    }
    xcb_screen_iterator_t screens = x->xcb_setup_roots_iterator(x->xcb_get_setup(c));
    // The iterator has no random access, so it is stepped. With screen number 1 and two screens,
    // one step leaves rem at 1 and data on the second; with a single screen rem reaches 0 and the
    // display is refused.
    for (int i = 0; i < screen_number && screens.rem; ++i) x->xcb_screen_next(&screens);
    if (!screens.rem) {
        x->xcb_disconnect(c);
        *why = std::string("DISPLAY=") + display + " names a screen the server does not have";
        return nullptr;
    }
    std::unique_ptr<XDesktop> d(new XDesktop(*x, c, screens.data->root));

    // Every request of the set-up goes out at once; one round trip.
    auto intern = [&](const char *name) { return x->xcb_intern_atom(c, 0, std::strlen(name), name); };
    xcb_intern_atom_cookie_t active = intern("_NET_ACTIVE_WINDOW"), pid = intern("_NET_WM_PID"),
                             supported = intern("_NET_SUPPORTED");
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The checked form keeps a refusal for xcb_request_check() below; unchecked, it would arrive
    // as an event and drain() would skip it.
    xcb_void_cookie_t selected = x->xcb_change_window_attributes_checked(c, d->root_, XCB_CW_EVENT_MASK, &mask);
    xcb_res_query_version_cookie_t res_version{};
    bool has_res = x->has_res();
    if (has_res) {
        // This block belongs to xcb's own cache, so it must not be put in a Reply, which would
        // free it.
        const xcb_query_extension_reply_t *ext = x->xcb_get_extension_data(c, x->xcb_res_id);
        has_res = ext && ext->present;
        if (has_res) res_version = x->xcb_res_query_version(c, 1, 2);
    }
    auto atom = [&](xcb_intern_atom_cookie_t cookie) {
        Reply<xcb_intern_atom_reply_t> r(x->xcb_intern_atom_reply(c, cookie, nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    d->net_active_window_ = atom(active);
    d->net_wm_pid_ = atom(pid);
    d->net_supported_ = atom(supported);
    // Null means the server accepted the event mask; an error block means it did not.
    Reply<xcb_generic_error_t> refused(x->xcb_request_check(c, selected));
    if (has_res) {
        Reply<xcb_res_query_version_reply_t> v(x->xcb_res_query_version_reply(c, res_version, nullptr));
        // Client ids, and with them process ids, came with version 1.2.
        d->server_names_processes_ = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    }
    // Only the active window atom is indispensable. A missing _NET_WM_PID or _NET_SUPPORTED atom
    // leaves the connection usable, with less to report.
    if (refused || d->net_active_window_ == XCB_ATOM_NONE || d->lost()) {
        *why = "the X server refused to report the root window's property changes";
        return nullptr;
    }
    // Asks the server about this very connection and compares with getpid(). A different id, or
    // none, leaves the flag false, and choose_owner() then answers 0 for every window.
    if (d->server_names_processes_) {
        // Any id of our own range names our client.
        auto ours = d->server_pid_of(x->xcb_get_setup(c)->resource_id_base);
        d->server_ids_are_ours_ = ours && *ours == static_cast<uint32_t>(getpid());
    }
    struct utsname host {};
    if (uname(&host) == 0) d->this_machine_ = host.nodename;
    return d;
}

int XDesktop::fd() const { return x_.xcb_get_file_descriptor(c_); }

bool XDesktop::lost() const { return x_.xcb_connection_has_error(c_) != 0; }

XDesktop::Arrived XDesktop::drain(uint32_t *server_time) {
    bool changed = false;
    // A null event means either an empty queue or a failed connection, so lost() is asked after
    // the loop, and a loss outweighs any change already seen.
    while (xcb_generic_event_t *event = x_.xcb_poll_for_event(c_)) {
        Reply<xcb_generic_event_t> owned(event);
        // The top bit marks events another client sent; a window manager
        // does not send PropertyNotify, the server does, but either way the
        // property is read afresh.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
        auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
        // The event mask covers every property of the root, so writes to the others are dropped
        // here. *server_time stays untouched unless an event matches.
        if (notify->window != root_ || notify->atom != net_active_window_) continue;
        changed = true;
        if (server_time) *server_time = notify->time;
    }
    if (lost()) return Arrived::lost;
    return changed ? Arrived::active_window_changed : Arrived::nothing;
}

std::optional<xcb_window_t> XDesktop::active_window() {
    auto cookie = x_.xcb_get_property(c_, 0, root_, net_active_window_, XCB_ATOM_WINDOW, 0, 1);
    Reply<xcb_get_property_reply_t> r(x_.xcb_get_property_reply(c_, cookie, nullptr));
    if (!r) return std::nullopt;
    // A property that was never set comes back as a successful reply of type None, which gives 0;
    // only a failed request gives nullopt. X11Source::read() retries on nullopt but reports 0 as a
    // focus.
    if (r->type != XCB_ATOM_WINDOW || r->format != 32 || x_.xcb_get_property_value_length(r.get()) < 4) return 0;
    xcb_window_t window = 0;
    std::memcpy(&window, x_.xcb_get_property_value(r.get()), sizeof window);
    return window;
}

std::optional<uint32_t> XDesktop::server_pid_of(uint32_t resource) {
    xcb_res_client_id_spec_t wanted{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto cookie = x_.xcb_res_query_client_ids(c_, 1, &wanted);
    Reply<xcb_res_query_client_ids_reply_t> r(x_.xcb_res_query_client_ids_reply(c_, cookie, nullptr));
    return pid_in(r.get());
}

std::optional<uint32_t> XDesktop::pid_in(xcb_res_query_client_ids_reply_t *reply) {
    if (!reply) return std::nullopt;
    for (auto it = x_.xcb_res_query_client_ids_ids_iterator(reply); it.rem; x_.xcb_res_client_id_value_next(&it)) {
        // A value record begins with the id it answers for (its first
        // member, so the record's address is the id's).
        const auto *id = reinterpret_cast<const xcb_res_client_id_spec_t *>(it.data);
        const bool names_pid = (id->mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0;
        // The length counts 32-bit values, so one is enough for a process id; an empty record is
        // passed over.
        if (names_pid && x_.xcb_res_client_id_value_value_length(it.data) >= 1)
            return *x_.xcb_res_client_id_value_value(it.data);
    }
    return std::nullopt;
}

OwnerEvidence XDesktop::owner_evidence(xcb_window_t window) {
    OwnerEvidence e;
    e.server_names_processes = server_names_processes_;
    e.server_ids_are_ours = server_ids_are_ours_;
    e.this_machine = this_machine_;
    // The server finds a client by the id's client bits alone, so the
    // existence check comes after, in the same round trip: a window that
    // still exists then belongs to the client that was asked about.
    xcb_res_query_client_ids_cookie_t ids{};
    xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    // Either this request or the two property requests below are sent, never both, and the same
    // flag decides which replies are collected.
    if (server_names_processes_) ids = x_.xcb_res_query_client_ids(c_, 1, &wanted);
    auto exists = x_.xcb_get_window_attributes(c_, window);
    xcb_get_property_cookie_t pid{}, machine{};
    if (!server_names_processes_) {
        pid = x_.xcb_get_property(c_, 0, window, net_wm_pid_, XCB_ATOM_CARDINAL, 0, 1);
        machine = x_.xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, kStringLimit);
    }
    if (server_names_processes_) {
        Reply<xcb_res_query_client_ids_reply_t> r(x_.xcb_res_query_client_ids_reply(c_, ids, nullptr));
        e.server_pid = pid_in(r.get());
    }
    xcb_generic_error_t *error = nullptr;
    // The error block is handed to a Reply only so that it is freed. Null attributes decide: a
    // destroyed window and a lost connection both count as no window, hence no owner.
    Reply<xcb_get_window_attributes_reply_t> attributes(x_.xcb_get_window_attributes_reply(c_, exists, &error));
    Reply<xcb_generic_error_t> no_such_window(error);
    e.window_exists = attributes != nullptr;
    if (!server_names_processes_) {
        Reply<xcb_get_property_reply_t> p(x_.xcb_get_property_reply(c_, pid, nullptr));
        // Type, format and length are all checked before four bytes are copied, since any client
        // can write any shape of property on its window.
        if (p && p->type == XCB_ATOM_CARDINAL && p->format == 32 && x_.xcb_get_property_value_length(p.get()) >= 4) {
            uint32_t value = 0;
            std::memcpy(&value, x_.xcb_get_property_value(p.get()), sizeof value);
            e.net_wm_pid = value;
        }
        Reply<xcb_get_property_reply_t> m(x_.xcb_get_property_reply(c_, machine, nullptr));
        if (m && m->type == XCB_ATOM_STRING && m->format == 8) {
            // The value carries no terminator of its own, so its length bounds the string. Some
            // clients include the NUL: "host\0" is cut to "host", or it would not equal the node
            // name.
            std::string text(static_cast<const char *>(x_.xcb_get_property_value(m.get())),
                             static_cast<std::size_t>(x_.xcb_get_property_value_length(m.get())));
            while (!text.empty() && text.back() == '\0') text.pop_back();
            e.client_machine = std::move(text);
        }
    }
    return e;
}

bool XDesktop::window_manager_reports_active_window() {
    auto cookie = x_.xcb_get_property(c_, 0, root_, net_supported_, XCB_ATOM_ATOM, 0, 4096);
    Reply<xcb_get_property_reply_t> r(x_.xcb_get_property_reply(c_, cookie, nullptr));
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32) return false;
    // The length is in bytes and an atom takes four, so 12 bytes are 3 atoms. A failed request has
    // already returned false, the same answer as an unannounced property.
    int n = x_.xcb_get_property_value_length(r.get()) / 4;
    auto *atoms = static_cast<const xcb_atom_t *>(x_.xcb_get_property_value(r.get()));
    for (int i = 0; i < n; ++i)
        if (atoms[i] == net_active_window_) return true;
    return false;
}

}  // namespace vcpb::platform::linux_os
