// The X, DRM, Wayland and D-Bus client libraries, loaded when first needed
// rather than at load time, so that the library loads (and drives monitors
// over DDC/CI) on machines without them: servers, kiosks on bare DRM,
// Wayland-only installations, X-only ones without libwayland-client. Each
// table is loaded once and kept for the life of the process.
//
// The functions are typed from the libraries' own headers, so a call through
// a table is checked like a call of the function itself.
#pragma once

#include <string>

#include <libudev.h>
#include <systemd/sd-bus.h>
#include <wayland-client-core.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xf86drmMode.h>

namespace vcpb::platform::linux_os {

#define VCPB_XCB_CORE_FUNCTIONS(X)                                                                          \
    X(xcb_connect) X(xcb_disconnect) X(xcb_connection_has_error) X(xcb_get_file_descriptor) X(xcb_get_setup) \
    X(xcb_setup_roots_iterator) X(xcb_screen_next) X(xcb_flush) X(xcb_poll_for_event)                      \
    X(xcb_intern_atom) X(xcb_intern_atom_reply) X(xcb_get_property) X(xcb_get_property_reply)              \
    X(xcb_get_property_value) X(xcb_get_property_value_length) X(xcb_change_window_attributes_checked)     \
    X(xcb_request_check) X(xcb_get_window_attributes) X(xcb_get_window_attributes_reply)                  \
    X(xcb_get_extension_data) X(xcb_discard_reply) X(xcb_query_extension) X(xcb_query_extension_reply)     \
    X(xcb_get_geometry) X(xcb_get_geometry_reply) X(xcb_translate_coordinates)                              \
    X(xcb_translate_coordinates_reply) X(xcb_query_pointer) X(xcb_query_pointer_reply)

#define VCPB_XCB_RES_FUNCTIONS(X)                                                                    \
    X(xcb_res_query_version) X(xcb_res_query_version_reply) X(xcb_res_query_client_ids)             \
    X(xcb_res_query_client_ids_reply) X(xcb_res_query_client_ids_ids_iterator) X(xcb_res_client_id_value_next) \
    X(xcb_res_client_id_value_value) X(xcb_res_client_id_value_value_length)

#define VCPB_XCB_RANDR_FUNCTIONS(X)                                                                          \
    X(xcb_randr_query_version) X(xcb_randr_query_version_reply) X(xcb_randr_get_screen_resources_current)    \
    X(xcb_randr_get_screen_resources_current_reply) X(xcb_randr_get_screen_resources_current_outputs)        \
    X(xcb_randr_get_screen_resources_current_outputs_length) X(xcb_randr_get_output_info)                   \
    X(xcb_randr_get_output_info_reply) X(xcb_randr_get_output_info_name) X(xcb_randr_get_output_info_name_length) \
    X(xcb_randr_get_crtc_info) X(xcb_randr_get_crtc_info_reply) X(xcb_randr_get_output_property)            \
    X(xcb_randr_get_output_property_reply) X(xcb_randr_get_output_property_data)                            \
    X(xcb_randr_get_output_property_data_length)

#define VCPB_DRM_FUNCTIONS(X)                                                                               \
    X(drmModeGetResources) X(drmModeFreeResources) X(drmModeGetConnectorCurrent) X(drmModeFreeConnector)   \
    X(drmModeGetEncoder) X(drmModeFreeEncoder) X(drmModeGetCrtc) X(drmModeFreeCrtc)

#define VCPB_WAYLAND_FUNCTIONS(X)                                                                            \
    X(wl_display_connect_to_fd) X(wl_display_disconnect) X(wl_display_get_fd) X(wl_display_roundtrip)             \
    X(wl_display_dispatch_pending) X(wl_display_prepare_read) X(wl_display_read_events)                     \
    X(wl_display_cancel_read) X(wl_display_flush) X(wl_display_get_error) X(wl_proxy_marshal_flags)         \
    X(wl_proxy_add_listener) X(wl_proxy_destroy) X(wl_proxy_get_version)

// sd-bus, for the one D-Bus client (dbus.h).
#define VCPB_SD_BUS_FUNCTIONS(X)                                                                              \
    X(sd_bus_new) X(sd_bus_set_address) X(sd_bus_set_bus_client) X(sd_bus_start) X(sd_bus_flush_close_unref) \
    X(sd_bus_get_fd) X(sd_bus_get_events) X(sd_bus_get_timeout) X(sd_bus_process) X(sd_bus_is_open)        \
    X(sd_bus_get_unique_name) X(sd_bus_set_method_call_timeout) X(sd_bus_call) X(sd_bus_send)              \
    X(sd_bus_add_match) X(sd_bus_add_object) X(sd_bus_slot_unref) X(sd_bus_request_name)                   \
    X(sd_bus_release_name) X(sd_bus_message_new_method_call) X(sd_bus_message_unref)                       \
    X(sd_bus_message_append_basic) X(sd_bus_message_read_basic) X(sd_bus_message_rewind) X(sd_bus_message_get_signature)            \
    X(sd_bus_message_get_sender) X(sd_bus_message_is_method_call) X(sd_bus_reply_method_return)            \
    X(sd_bus_reply_method_error) X(sd_bus_error_free)                                                       \
    VCPB_SD_BUS_SERVER_FUNCTIONS(X)

// And for the session service's objects (dbus_server.h); the one data
// symbol among them, sd_bus_object_vtable_format, is taken the same way.
#define VCPB_SD_BUS_SERVER_FUNCTIONS(X)                                                                       \
    X(sd_bus_add_object_vtable) X(sd_bus_add_object_manager) X(sd_bus_object_vtable_format)                  \
    X(sd_bus_emit_properties_changed_strv) X(sd_bus_emit_interfaces_added_strv)                              \
    X(sd_bus_emit_interfaces_removed_strv) X(sd_bus_message_new_signal) X(sd_bus_message_new_method_return) \
    X(sd_bus_message_new_method_error) X(sd_bus_message_ref) X(sd_bus_error_set)
// (It reads and writes containers and arrays, named by the next list.)

// What vcpctl's client of the session service reads and writes beyond the
// basic types: containers, variants, arrays of bytes, signals as they come,
// calls that must not start a service.
#define VCPB_SD_BUS_MESSAGE_FUNCTIONS(X)                                                                    \
    X(sd_bus_message_enter_container) X(sd_bus_message_exit_container) X(sd_bus_message_peek_type)          \
    X(sd_bus_message_skip) X(sd_bus_message_read_array) X(sd_bus_message_open_container)                    \
    X(sd_bus_message_close_container) X(sd_bus_message_append_array) X(sd_bus_message_set_auto_start)       \
    X(sd_bus_message_get_member) X(sd_bus_message_get_path) X(sd_bus_message_get_interface)                 \
    X(sd_bus_message_get_type) X(sd_bus_message_get_error) X(sd_bus_message_set_expect_reply) X(sd_bus_wait)

#define VCPB_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;

struct Xcb {
    VCPB_XCB_CORE_FUNCTIONS(VCPB_DECLARE_FUNCTION)
    // The two extensions are optional; each group is all set or all null.
    xcb_extension_t *xcb_res_id = nullptr;
    VCPB_XCB_RES_FUNCTIONS(VCPB_DECLARE_FUNCTION)
    xcb_extension_t *xcb_randr_id = nullptr;
    VCPB_XCB_RANDR_FUNCTIONS(VCPB_DECLARE_FUNCTION)

    bool has_res() const { return xcb_res_id != nullptr; }
    bool has_randr() const { return xcb_randr_id != nullptr; }
};

struct Drm {
    VCPB_DRM_FUNCTIONS(VCPB_DECLARE_FUNCTION)
};

// libwayland-client: the core, through which a protocol's requests are
// marshalled; the registry's interface is the one protocol object taken
// from the library itself.
struct Wayland {
    VCPB_WAYLAND_FUNCTIONS(VCPB_DECLARE_FUNCTION)
    const wl_interface *wl_registry_interface = nullptr;
};

struct SdBus {
    VCPB_SD_BUS_FUNCTIONS(VCPB_DECLARE_FUNCTION)
    VCPB_SD_BUS_MESSAGE_FUNCTIONS(VCPB_DECLARE_FUNCTION)
};

#undef VCPB_DECLARE_FUNCTION

// The loaded table, or null when the core library (libxcb.so.1, libdrm.so.2)
// cannot be loaded or lacks a function.
const Xcb *xcb();
const Drm *drm();
const Wayland *wayland();
// Null when libsystemd.so.0 cannot be loaded or lacks a function.
const SdBus *sd_bus();

// What went wrong for each library, empty when it loaded; for diagnostics.
struct LibraryReport {
    std::string xcb, xcb_res, xcb_randr, drm, wayland, sd_bus;
};
LibraryReport library_report();

// libudev, for hot-plug: its netlink monitor checks each message's sender
// (the kernel or udevd) for us.
#define VCPB_UDEV_FUNCTIONS(X)                                                                         \
    X(udev_new) X(udev_unref) X(udev_monitor_new_from_netlink) X(udev_monitor_filter_add_match_subsystem_devtype) \
    X(udev_monitor_enable_receiving) X(udev_monitor_get_fd) X(udev_monitor_receive_device) X(udev_monitor_unref) \
    X(udev_device_get_action) X(udev_device_get_subsystem) X(udev_device_get_sysname) X(udev_device_unref)

struct Udev {
#define VCPB_DECLARE_UDEV_FUNCTION(name) decltype(&::name) name = nullptr;
    VCPB_UDEV_FUNCTIONS(VCPB_DECLARE_UDEV_FUNCTION)
#undef VCPB_DECLARE_UDEV_FUNCTION
};

// The loaded table, or null (with the reason in *why) when libudev.so.1
// cannot be loaded or lacks a function.
const Udev *udev(std::string *why = nullptr);

}  // namespace vcpb::platform::linux_os
