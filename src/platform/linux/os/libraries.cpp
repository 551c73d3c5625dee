/*
 * Opens the client libraries with dlopen and fills tables of pointers from them, handing out a
 * table only if every symbol it requires was found. The first call of xcb(), drm(), wayland(),
 * sd_bus() or library_report() loads all of those libraries together, in one function-local static
 * that later calls share. udev() keeps a static of its own, so libudev is opened only when asked
 * for, and its failure goes to the caller rather than into the report.
 */
#include "platform/linux/os/libraries.h"

#include <dlfcn.h>

namespace vcpb::platform::linux_os {

namespace {

// Has no destructor that calls dlclose: the tables outlive the Loader, and their pointers are
// valid only while the library stays mapped.
struct Loader {
    void *handle = nullptr;
    std::string problem;

    explicit Loader(const char *soname) {
        // RTLD_LOCAL: the host's own copies of these libraries, if it has
        // any, are neither replaced nor disturbed.
        handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) problem = dlerror();
    }

    // Serves data symbols as well as functions, since dlsym gives an address for either and F is
    // taken from the slot. Only the first missing name is kept in problem; a slot whose symbol is
    // missing stays null.
    template <typename F>
    void resolve(F &slot, const char *name) {
        if (!handle) return;
        if (void *symbol = dlsym(handle, name)) {
            slot = reinterpret_cast<F>(symbol);
        } else if (problem.empty()) {
            problem = std::string(name) + " is missing from the library";
        }
    }
};

// Needs locals called table and loader where it expands; the one name gives both the member and
// the symbol looked up.
#define VCPB_RESOLVE(name) loader.resolve(table.name, #name);

struct Loaded {
    Xcb xcb_table;
    bool xcb_ok = false;
    Drm drm_table;
    bool drm_ok = false;
    Wayland wayland_table;
    bool wayland_ok = false;
    SdBus sd_bus_table;
    bool sd_bus_ok = false;
    LibraryReport report;

    Loaded() {
        {
            Xcb &table = xcb_table;
            Loader loader("libxcb.so.1");
            VCPB_XCB_CORE_FUNCTIONS(VCPB_RESOLVE)
            xcb_ok = loader.problem.empty();
            report.xcb = loader.problem;
        }
        if (xcb_ok) {
            // The extension is resolved into a copy, so that one lacking a function leaves nothing
            // behind: if xcb_res_id is found but a function is not, the copy is dropped and
            // has_res() stays false.
            Xcb candidate = xcb_table;
            {
                Xcb &table = candidate;
                Loader loader("libxcb-res.so.0");
                VCPB_XCB_RES_FUNCTIONS(VCPB_RESOLVE)
                loader.resolve(table.xcb_res_id, "xcb_res_id");
                if (loader.problem.empty()) xcb_table = candidate;
                report.xcb_res = loader.problem;
            }
            // Starts again from the accepted table, which keeps a complete first extension and
            // sheds a partial one.
            candidate = xcb_table;
            {
                Xcb &table = candidate;
                Loader loader("libxcb-randr.so.0");
                VCPB_XCB_RANDR_FUNCTIONS(VCPB_RESOLVE)
                loader.resolve(table.xcb_randr_id, "xcb_randr_id");
                if (loader.problem.empty()) xcb_table = candidate;
                report.xcb_randr = loader.problem;
            }
        } else {
            report.xcb_res = report.xcb_randr = "needs libxcb.so.1";
        }
        {
            Drm &table = drm_table;
            Loader loader("libdrm.so.2");
            VCPB_DRM_FUNCTIONS(VCPB_RESOLVE)
            drm_ok = loader.problem.empty();
            report.drm = loader.problem;
        }
        {
            Wayland &table = wayland_table;
            Loader loader("libwayland-client.so.0");
            VCPB_WAYLAND_FUNCTIONS(VCPB_RESOLVE)
            loader.resolve(table.wl_registry_interface, "wl_registry_interface");
            wayland_ok = loader.problem.empty();
            report.wayland = loader.problem;
        }
        {
            SdBus &table = sd_bus_table;
            Loader loader("libsystemd.so.0");
            VCPB_SD_BUS_FUNCTIONS(VCPB_RESOLVE)
            VCPB_SD_BUS_MESSAGE_FUNCTIONS(VCPB_RESOLVE)
            sd_bus_ok = loader.problem.empty();
            report.sd_bus = loader.problem;
        }
    }
};

#undef VCPB_RESOLVE

const Loaded &loaded() {
    // Initialised once even when several threads call first; a failed load is therefore not
    // retried either.
    static const Loaded libraries;
    return libraries;
}

}  // namespace

const Xcb *xcb() { return loaded().xcb_ok ? &loaded().xcb_table : nullptr; }
const Drm *drm() { return loaded().drm_ok ? &loaded().drm_table : nullptr; }
const Wayland *wayland() { return loaded().wayland_ok ? &loaded().wayland_table : nullptr; }
const SdBus *sd_bus() { return loaded().sd_bus_ok ? &loaded().sd_bus_table : nullptr; }
LibraryReport library_report() { return loaded().report; }

const Udev *udev(std::string *why) {
    struct LoadedUdev {
        Udev table;
        std::string problem;
        LoadedUdev() {
            Loader loader("libudev.so.1");
#define VCPB_RESOLVE_UDEV(name) loader.resolve(table.name, #name);
            VCPB_UDEV_FUNCTIONS(VCPB_RESOLVE_UDEV)
#undef VCPB_RESOLVE_UDEV
            problem = loader.problem;
        }
    };
    static const LoadedUdev loaded_udev;
    // Written on success too, when it clears *why to empty.
    if (why) *why = loaded_udev.problem;
    return loaded_udev.problem.empty() ? &loaded_udev.table : nullptr;
}

}  // namespace vcpb::platform::linux_os
