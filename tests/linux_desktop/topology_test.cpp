// The display topology of the Linux backend: the decision on a table of
// outputs, the DRM reader on fake libdrm records, and the RandR reader and
// the two seam operations on a real X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/report.h"
#include "platform/linux/desktop/topology.h"
#include "platform/linux/desktop/topology_readers.h"
#include "start_desktop.h"
#include "x_session.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
using os::OutputState;
using os::Topology;

// An output with a picture. Outputs with the same crtc or the same origin are meant to count as
// one picture, unless their sources name different framebuffers; the default source 0 names none.
OutputState lit(const char *name, uint32_t crtc, int32_t x, int32_t y, uint32_t w = 1920, uint32_t h = 1080,
                uint32_t source = 0) {
    OutputState o;
    o.name = name;
    o.internal = os::internal_panel_name(name);
    o.active = true;
    o.crtc = crtc;
    o.source = source;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    return o;
}

// An output without a picture: active and the geometry keep OutputState's defaults, and only the
// name and what follows from it are set.
OutputState dark(const char *name) {
    OutputState o;
    o.name = name;
    o.internal = os::internal_panel_name(name);
    return o;
}

// Each row gives outputs and the decision expected of them. Several lit outputs with one picture
// are a clone, and two or more pictures are an extended desktop even if some outputs share one:
// origins (0,0), (0,0) and (1920,0) make 3 active outputs, 2 pictures and extend. A single lit
// output is internal or external by its name.
TEST(Topology, DecidedByTheLitOutputsAndTheirPictures) {
    struct Case {
        const char *what;
        std::vector<OutputState> outputs;
        Topology topology;
        // active counts lit outputs, pictures counts the different images among them, so pictures
        // is never the larger in this table.
        uint32_t active, pictures;
    } cases[] = {
        {"nothing lit", {dark("eDP-1"), dark("HDMI-1")}, Topology::none, 0, 0},
        {"no outputs", {}, Topology::none, 0, 0},
        {"the laptop's panel alone", {lit("eDP-1", 41, 0, 0), dark("HDMI-1")}, Topology::internal, 1, 1},
        {"an LVDS panel", {lit("LVDS1", 41, 0, 0)}, Topology::internal, 1, 1},
        {"a DSI panel", {lit("DSI-1", 41, 0, 0)}, Topology::internal, 1, 1},
        {"the panel off, a monitor on", {dark("eDP-1"), lit("HDMI-A-1", 42, 0, 0)}, Topology::external, 1, 1},
        {"a desktop's one monitor", {lit("DP-2", 42, 0, 0)}, Topology::external, 1, 1},
        {"Xvfb's output", {lit("screen", 63, 0, 0)}, Topology::external, 1, 1},
        {"one CRTC drives two outputs", {lit("eDP-1", 41, 0, 0), lit("VGA-1", 41, 0, 0)}, Topology::clone, 2, 1},
        {"two CRTCs, one origin (--same-as)",
         {lit("eDP-1", 41, 0, 0), lit("HDMI-1", 42, 0, 0)},
         Topology::clone,
         2,
         1},
        {"a projector of lower resolution mirroring the panel",
         {lit("eDP-1", 41, 0, 0, 1920, 1080), lit("HDMI-1", 42, 0, 0, 1024, 768)},
         Topology::clone,
         2,
         1},
        {"side by side", {lit("eDP-1", 41, 0, 0), lit("HDMI-1", 42, 1920, 0)}, Topology::extend, 2, 2},
        {"above each other", {lit("DP-1", 41, 0, 0), lit("DP-2", 42, 0, 1080)}, Topology::extend, 2, 2},
        {"two cloned and a third beside them",
         {lit("eDP-1", 41, 0, 0), lit("HDMI-1", 42, 0, 0), lit("DP-1", 43, 1920, 0)},
         Topology::extend,
         3,
         2},
        {"one origin, two framebuffers (two DRM masters' pictures)",
         {lit("eDP-1", 41, 0, 0, 1920, 1080, 90), lit("HDMI-A-1", 42, 0, 0, 1920, 1080, 91)},
         Topology::extend,
         2,
         2},
        {"one framebuffer, one origin", {lit("eDP-1", 41, 0, 0, 1920, 1080, 90), lit("HDMI-A-1", 42, 0, 0, 1920, 1080, 90)},
         Topology::clone, 2, 1},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's text
    // says which one it was.
    for (auto &c : cases) {
        auto s = os::decide_topology(c.outputs);
        EXPECT_EQ(s.topology, c.topology) << c.what;
        EXPECT_EQ(s.active_outputs, c.active) << c.what;
        EXPECT_EQ(s.pictures, c.pictures) << c.what;
    }
}

// Drivers differ in case and in the dash before the number, so both spellings have to match. "ED"
// and the empty name are shorter than the prefixes looked for, and "DisplayPort-0" shares just its
// first letter with DSI.
TEST(Topology, InternalPanelsByTheNamesDriversGiveThem) {
    for (const char *name : {"eDP-1", "eDP1", "eDP", "edp-1-1", "LVDS-1", "LVDS1", "lvds", "DSI-1"})
        EXPECT_TRUE(os::internal_panel_name(name)) << name;
    for (const char *name : {"HDMI-1", "DP-1", "DVI-I-1", "VGA-1", "screen", "DisplayPort-0", "ED", ""})
        EXPECT_FALSE(os::internal_panel_name(name)) << name;
}

// ---- A fake card at the level of libdrm's records ----

struct FakeCard {
    // The part of a connector the reader goes by: type and type_id make the name (eDP and 1 give
    // "eDP-1"), and encoder leads on to the CRTC, with 0 for none.
    struct Connector {
        uint32_t id, type, type_id;
        drmModeConnection connection;
        uint32_t encoder;
    };
    // fb becomes the record's buffer_id, which lets the reader tell two pictures at one origin
    // apart.
    struct Crtc {
        uint32_t id, fb, x, y;
        bool mode_valid;
        uint16_t w, h;
    };
    std::vector<Connector> connectors;
    std::map<uint32_t, uint32_t> encoder_crtc;  // encoder id -> CRTC id (0: none)
    std::vector<Crtc> crtcs;
    bool no_resources = false;
    // Each record handed out adds to gets and each one given back adds to frees, so unequal counts
    // after a read show a leak or a surplus free.
    int gets = 0, frees = 0;
};
// libdrm's functions take no user data, so the fakes find their card here. It must be set before
// the reader runs, and the card must live until the reader returns.
FakeCard *g_card = nullptr;

// The descriptor is ignored. calloc leaves the fields not set here at zero or null, so the lists
// of CRTCs and encoders are empty and the reader has to start from the connectors.
drmModeResPtr fake_resources(int) {
    if (g_card->no_resources) return nullptr;
    ++g_card->gets;
    auto *r = static_cast<drmModeResPtr>(std::calloc(1, sizeof(drmModeRes)));
    r->count_connectors = static_cast<int>(g_card->connectors.size());
    // The extra element keeps the size above zero for a card without connectors, as calloc may
    // return null for a size of zero.
    r->connectors = static_cast<uint32_t *>(std::calloc(g_card->connectors.size() + 1, sizeof(uint32_t)));
    for (std::size_t i = 0; i < g_card->connectors.size(); ++i) r->connectors[i] = g_card->connectors[i].id;
    return r;
}
void fake_free_resources(drmModeResPtr r) {
    ++g_card->frees;
    // The id array is a block of its own and must go first, since r cannot be read once it is
    // freed.
    std::free(r->connectors);
    std::free(r);
}
// An unknown id gives null and is not counted in gets, as there is no record to give back. The
// same holds for the encoder and CRTC fakes.
drmModeConnectorPtr fake_connector(int, uint32_t id) {
    for (auto &c : g_card->connectors) {
        if (c.id != id) continue;
        ++g_card->gets;
        auto *r = static_cast<drmModeConnectorPtr>(std::calloc(1, sizeof(drmModeConnector)));
        r->connector_id = c.id;
        r->connector_type = c.type;
        r->connector_type_id = c.type_id;
        r->connection = c.connection;
        r->encoder_id = c.encoder;
        return r;
    }
    return nullptr;
}
void fake_free_connector(drmModeConnectorPtr r) {
    ++g_card->frees;
    std::free(r);
}
// Two cases differ here: an encoder missing from the map gives null, while one mapped to 0 gives a
// record that names no CRTC.
drmModeEncoderPtr fake_encoder(int, uint32_t id) {
    auto it = g_card->encoder_crtc.find(id);
    if (it == g_card->encoder_crtc.end()) return nullptr;
    ++g_card->gets;
    auto *r = static_cast<drmModeEncoderPtr>(std::calloc(1, sizeof(drmModeEncoder)));
    r->encoder_id = id;
    r->crtc_id = it->second;
    return r;
}
void fake_free_encoder(drmModeEncoderPtr r) {
    ++g_card->frees;
    std::free(r);
}
drmModeCrtcPtr fake_crtc(int, uint32_t id) {
    for (auto &c : g_card->crtcs) {
        if (c.id != id) continue;
        ++g_card->gets;
        auto *r = static_cast<drmModeCrtcPtr>(std::calloc(1, sizeof(drmModeCrtc)));
        r->crtc_id = c.id;
        r->buffer_id = c.fb;
        r->x = c.x;
        r->y = c.y;
        r->mode_valid = c.mode_valid;
        // The size is given in the mode alone; the record's own width and height stay zero.
        r->mode.hdisplay = c.w;
        r->mode.vdisplay = c.h;
        return r;
    }
    return nullptr;
}
void fake_free_crtc(drmModeCrtcPtr r) {
    ++g_card->frees;
    std::free(r);
}

// The table the reader calls through, filled with the fakes, so no libdrm and no device is needed.
// The connector is read by the Current variant, which in libdrm reports the known state without
// probing the hardware.
os::Drm fake_drm() {
    os::Drm d;
    d.drmModeGetResources = fake_resources;
    d.drmModeFreeResources = fake_free_resources;
    d.drmModeGetConnectorCurrent = fake_connector;
    d.drmModeFreeConnector = fake_free_connector;
    d.drmModeGetEncoder = fake_encoder;
    d.drmModeFreeEncoder = fake_free_encoder;
    d.drmModeGetCrtc = fake_crtc;
    d.drmModeFreeCrtc = fake_free_crtc;
    return d;
}

// Follows the chain from connector to CRTC: in the first row connector 70 names encoder 80, that
// names CRTC 41, and 41 shows framebuffer 90, so eDP-1 is lit. In the fourth row three connectors
// fall out, for being disconnected, for CRTC 0 and for a CRTC without a valid mode. VGA-1 stays
// although its connection is unknown, which makes the result external.
TEST(TopologyFromDrm, ConnectorEncoderCrtc) {
    using C = FakeCard::Connector;
    struct Case {
        const char *what;
        std::vector<C> connectors;
        std::map<uint32_t, uint32_t> encoders;
        std::vector<FakeCard::Crtc> crtcs;
        Topology topology;
        // Names of the lit outputs in the order of the connectors; the comparison below depends on
        // that order.
        std::vector<std::string> lit;
    } cases[] = {
        {"the laptop alone",
         {{70, DRM_MODE_CONNECTOR_eDP, 1, DRM_MODE_CONNECTED, 80}, {71, DRM_MODE_CONNECTOR_HDMIA, 1, DRM_MODE_DISCONNECTED, 0}},
         {{80, 41}},
         {{41, 90, 0, 0, true, 1920, 1080}},
         Topology::internal,
         {"eDP-1"}},
        {"the console on both outputs (one framebuffer, one origin)",
         {{70, DRM_MODE_CONNECTOR_eDP, 1, DRM_MODE_CONNECTED, 80}, {71, DRM_MODE_CONNECTOR_HDMIA, 1, DRM_MODE_CONNECTED, 81}},
         {{80, 41}, {81, 42}},
         {{41, 90, 0, 0, true, 1920, 1080}, {42, 90, 0, 0, true, 1280, 720}},
         Topology::clone,
         {"eDP-1", "HDMI-A-1"}},
        {"a compositor's two outputs",
         {{70, DRM_MODE_CONNECTOR_DisplayPort, 1, DRM_MODE_CONNECTED, 80}, {71, DRM_MODE_CONNECTOR_DisplayPort, 2, DRM_MODE_CONNECTED, 81}},
         {{80, 41}, {81, 42}},
         {{41, 90, 0, 0, true, 2560, 1440}, {42, 91, 0, 0, true, 2560, 1440}},
         Topology::extend,
         {"DP-1", "DP-2"}},
        {"unplugged while still driven, an encoder without CRTC, a CRTC without mode",
         {{70, DRM_MODE_CONNECTOR_HDMIA, 1, DRM_MODE_DISCONNECTED, 80},
          {71, DRM_MODE_CONNECTOR_HDMIA, 2, DRM_MODE_CONNECTED, 81},
          {72, DRM_MODE_CONNECTOR_DVID, 1, DRM_MODE_CONNECTED, 82},
          {73, DRM_MODE_CONNECTOR_VGA, 1, DRM_MODE_UNKNOWNCONNECTION, 83}},
         {{80, 41}, {81, 0}, {82, 43}, {83, 44}},
         {{41, 90, 0, 0, true, 1920, 1080}, {43, 0, 0, 0, false, 0, 0}, {44, 92, 0, 0, true, 1024, 768}},
         Topology::external,
         {"VGA-1"}},
        {"a connector that vanished between the listing and the query",
         {{70, DRM_MODE_CONNECTOR_eDP, 1, DRM_MODE_CONNECTED, 80}},
         {},
         {},
         Topology::none,
         {}},
    };
    os::Drm drm = fake_drm();
    for (auto &c : cases) {
        // A new card for each row starts the counts of gets and frees at zero.
        FakeCard card;
        card.connectors = c.connectors;
        card.encoder_crtc = c.encoders;
        card.crtcs = c.crtcs;
        g_card = &card;
        // The fakes never look at the descriptor, so -1 will do.
        auto outputs = os::drm_card_outputs(drm, -1);
        // Even the row whose encoder has vanished must give a list, with its output dark. ASSERT
        // stops the test here because the list is dereferenced next.
        ASSERT_TRUE(outputs) << c.what;
        std::vector<std::string> lit;
        for (auto &o : *outputs)
            if (o.active) lit.push_back(o.name);
        EXPECT_EQ(lit, c.lit) << c.what;
        EXPECT_EQ(os::decide_topology(*outputs).topology, c.topology) << c.what;
        EXPECT_EQ(card.gets, card.frees) << c.what << ": every record is freed";
    }
    // A card without mode resources has no outputs to speak of. The reader must then give no list
    // at all, which differs from a list in which nothing is lit.
    FakeCard render_only;
    render_only.no_resources = true;
    g_card = &render_only;
    EXPECT_FALSE(os::drm_card_outputs(drm, -1));
    // The cards are locals of this test, so the pointer is cleared before they go.
    g_card = nullptr;
}

// Xvfb has one output, "screen", on one CRTC: an external display.
TEST(TopologyOnX, XvfbsOneOutputThroughTheSeam) {
    desktop_test::XSession x;
    // The macro returns from the test when X cannot be had, so it has to stand in the test body
    // itself, ahead of everything that needs the display.
    START_DESKTOP(x);
    std::string why;
    auto outputs = os::randr_outputs(&why);
    ASSERT_TRUE(outputs) << why;
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ((*outputs)[0].name, "screen");
    EXPECT_TRUE((*outputs)[0].active);
    EXPECT_EQ((*outputs)[0].width, 640u);

    // The callers' usual two steps: ask for the counts, size the arrays by them, then query. One
    // lit output needs one path and two modes.
    p::UINT32 paths = 0, modes = 0;
    EXPECT_EQ(os::GetDisplayConfigBufferSizes(p::QDC_DATABASE_CURRENT, &paths, &modes), p::ERROR_SUCCESS);
    EXPECT_EQ(paths, 1u);
    EXPECT_EQ(modes, 2u) << "one source mode and one target mode";
    std::vector<p::DISPLAYCONFIG_PATH_INFO> path_array(paths);
    std::vector<p::DISPLAYCONFIG_MODE_INFO> mode_array(modes);
    // Starts as a value that is wrong for Xvfb, so the check below passes only if the query wrote
    // its answer.
    p::DISPLAYCONFIG_TOPOLOGY_ID topology = p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    EXPECT_EQ(os::QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &paths, path_array.data(), &modes, mode_array.data(),
                                     &topology),
              p::ERROR_SUCCESS);
    EXPECT_EQ(topology, p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL);

    // A count of its own leaves paths at 1 for the calls after this one. The array pointer is
    // valid, so the count of 0 is what the call has to refuse.
    p::UINT32 too_few = 0;
    EXPECT_EQ(os::QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &too_few, path_array.data(), &modes, mode_array.data(),
                                     &topology),
              122) << "ERROR_INSUFFICIENT_BUFFER: the configuration needs more than was sized";
    // Both calls must give 87: the first passes a flags value other than QDC_DATABASE_CURRENT, the
    // second a null pointer for the path count.
    EXPECT_EQ(os::QueryDisplayConfig(0x1, &paths, path_array.data(), &modes, mode_array.data(), &topology), 87);
    EXPECT_EQ(os::GetDisplayConfigBufferSizes(p::QDC_DATABASE_CURRENT, nullptr, &modes), 87);

    // The Linux platform's table carries these operations.
    topology = 0;
    // topology was set back to 0 just above, so the answer of the direct call cannot pass for the
    // table's.
    EXPECT_EQ(p::linux_platform.QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &paths, path_array.data(), &modes,
                                                   mode_array.data(), &topology),
              p::ERROR_SUCCESS);
    EXPECT_EQ(topology, p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL);
}

}  // namespace

namespace {

// What vcpctl doctor reports, on a desktop where everything works.
TEST(DesktopReport, AnXvfbDesktopWithAnEwmhWindowManager) {
    // The session has to be up before the report is made, as the report describes the display it
    // finds at that moment.
    desktop_test::XSession x;
    START_DESKTOP(x);
    auto r = os::desktop_report();
    EXPECT_EQ(r.display, x.display());
    // The problem texts are printed with the failures, so a failed run tells what the report
    // itself found wrong.
    EXPECT_TRUE(r.x_connected) << r.x_problem;
    EXPECT_TRUE(r.xcb_problem.empty()) << r.xcb_problem;
    EXPECT_TRUE(r.xcb_res_problem.empty()) << r.xcb_res_problem;
    EXPECT_TRUE(r.window_manager_reports_active_window);
    EXPECT_TRUE(r.server_names_processes);
    EXPECT_TRUE(r.server_ids_are_ours);
    EXPECT_FALSE(r.xwayland);
    EXPECT_EQ(r.topology_source, "RandR");
    // An absent topology compares as "?" and fails this check, instead of being read while empty.
    EXPECT_EQ(r.topology.value_or("?"), "external");
    EXPECT_EQ(r.active_outputs, 1u);
}

}  // namespace

namespace {

// ---- A fake X server at the level of RandR's replies ----

struct FakeRandr {
    // A crtc of 0 means that the output is driven by none. connection is kept apart from it,
    // because an unplugged output can still be on a CRTC.
    struct Output {
        uint32_t id;
        std::string name;
        uint8_t connection;  // XCB_RANDR_CONNECTION_*
        uint32_t crtc;
    };
    // x and y are signed, as in RandR's reply. A mode of XCB_NONE means the CRTC is switched off,
    // whatever its other fields hold.
    struct Crtc {
        uint32_t id;
        int16_t x, y;
        uint16_t w, h;
        uint32_t mode;
    };
    // The reader is told version 1.6 unless a test lowers this number.
    uint32_t minor_version = 6;
    std::vector<Output> outputs;
    std::vector<Crtc> crtcs;
    bool output_info_fails = false;
    // Holds the ids the outputs accessor points to. They have to outlive the accessor's call, as
    // they would inside a real reply.
    std::vector<uint32_t> output_ids;
};
// The fakes below are lambdas without captures, since only those convert to plain function
// pointers, so they reach the current server through this global. It must be set before the reader
// is called.
FakeRandr *g_x = nullptr;
xcb_screen_t g_screen{};
xcb_query_extension_reply_t g_randr_present{};
int g_randr_id_storage = 0;  // xcb_extension_t is opaque: any address will do

// Replies come from the heap: the reader frees them.
template <typename T>
T *reply() {
    // Zeroed memory gives the fields a fake leaves out a defined value, and calloc matches the
    // free the reader ends with.
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

// Builds a table of fakes that keep no state of their own and read g_x at each call, so one table
// serves all rows of the test.
os::Xcb fake_xcb() {
    os::Xcb x;
    x.xcb_randr_id = reinterpret_cast<xcb_extension_t *>(&g_randr_id_storage);
    g_randr_present.present = 1;
    x.xcb_get_extension_data = [](xcb_connection_t *, xcb_extension_t *) -> const xcb_query_extension_reply_t * {
        return &g_randr_present;
    };
    // A null setup is enough, because the iterator fake below does not read it.
    x.xcb_get_setup = [](xcb_connection_t *) -> const xcb_setup_t * { return nullptr; };
    x.xcb_setup_roots_iterator = [](const xcb_setup_t *) {
        g_screen.root = 1;
        // One screen is left to visit, and its data points to a global that outlives the iterator.
        return xcb_screen_iterator_t{&g_screen, 1, 0};
    };
    // Brings rem from 1 to 0, which ends a walk over the screens. data is not moved on, as there
    // is no second screen.
    x.xcb_screen_next = [](xcb_screen_iterator_t *i) { --i->rem; };
    x.xcb_randr_query_version = [](xcb_connection_t *, uint32_t, uint32_t) { return xcb_randr_query_version_cookie_t{1}; };
    x.xcb_randr_query_version_reply = [](xcb_connection_t *, xcb_randr_query_version_cookie_t, xcb_generic_error_t **) {
        auto *r = reply<xcb_randr_query_version_reply_t>();
        r->major_version = 1;
        r->minor_version = g_x->minor_version;
        return r;
    };
    x.xcb_randr_get_screen_resources_current = [](xcb_connection_t *, xcb_window_t) {
        return xcb_randr_get_screen_resources_current_cookie_t{2};
    };
    x.xcb_randr_get_screen_resources_current_reply = [](xcb_connection_t *, xcb_randr_get_screen_resources_current_cookie_t,
                                                        xcb_generic_error_t **) {
        // The ids are rebuilt for every reply, so the array and its length match the server g_x
        // points to now.
        g_x->output_ids.clear();
        for (auto &o : g_x->outputs) g_x->output_ids.push_back(o.id);
        return reply<xcb_randr_get_screen_resources_current_reply_t>();
    };
    x.xcb_randr_get_screen_resources_current_outputs = [](const xcb_randr_get_screen_resources_current_reply_t *) {
        return g_x->output_ids.data();
    };
    x.xcb_randr_get_screen_resources_current_outputs_length = [](const xcb_randr_get_screen_resources_current_reply_t *) {
        return static_cast<int>(g_x->output_ids.size());
    };
    // The cookie carries the output's id in place of a sequence number: asking for 61 gives a
    // cookie of 61, and the reply is looked up by it. The reader may thus send all its requests
    // first and collect the replies in any order. The CRTC request works the same way.
    x.xcb_randr_get_output_info = [](xcb_connection_t *, xcb_randr_output_t output, xcb_timestamp_t) {
        return xcb_randr_get_output_info_cookie_t{output};
    };
    x.xcb_randr_get_output_info_reply = [](xcb_connection_t *, xcb_randr_get_output_info_cookie_t cookie,
                                           xcb_generic_error_t **) -> xcb_randr_get_output_info_reply_t * {
        // A null reply is what xcb gives for a request that failed.
        if (g_x->output_info_fails) return nullptr;
        for (auto &o : g_x->outputs) {
            if (o.id != cookie.sequence) continue;
            auto *r = reply<xcb_randr_get_output_info_reply_t>();
            r->crtc = o.crtc;
            r->connection = o.connection;
            r->name_len = static_cast<uint16_t>(o.name.size());
            // status is eight bits wide, so the ids in these tests have to stay below 256 for the
            // name accessor to find them again.
            r->status = o.id;  // which output, for the name accessor
            return r;
        }
        return nullptr;
    };
    // The pointer leads into the fake's own string, not into the reply. The reader has to take the
    // length from name_len, as names in X replies carry no terminator.
    x.xcb_randr_get_output_info_name = [](const xcb_randr_get_output_info_reply_t *r) -> uint8_t * {
        for (auto &o : g_x->outputs)
            if (o.id == r->status) return reinterpret_cast<uint8_t *>(o.name.data());
        return nullptr;
    };
    x.xcb_randr_get_output_info_name_length = [](const xcb_randr_get_output_info_reply_t *r) {
        return static_cast<int>(r->name_len);
    };
    x.xcb_randr_get_crtc_info = [](xcb_connection_t *, xcb_randr_crtc_t crtc, xcb_timestamp_t) {
        return xcb_randr_get_crtc_info_cookie_t{crtc};
    };
    x.xcb_randr_get_crtc_info_reply = [](xcb_connection_t *, xcb_randr_get_crtc_info_cookie_t cookie,
                                         xcb_generic_error_t **) -> xcb_randr_get_crtc_info_reply_t * {
        // A CRTC id that is not listed gives null, as a failed request would.
        for (auto &c : g_x->crtcs) {
            if (c.id != cookie.sequence) continue;
            auto *r = reply<xcb_randr_get_crtc_info_reply_t>();
            r->x = c.x;
            r->y = c.y;
            r->width = c.w;
            r->height = c.h;
            r->mode = c.mode;
            return r;
        }
        return nullptr;
    };
    return x;
}

// In the first row the dark HDMI-1 has no CRTC, so a reader that paired CRTC replies with outputs
// by position could give DP-1 the wrong one. In the third, HDMI-1 is unplugged but still on CRTC
// 43 at (1024,0); counting it would turn the expected clone into extend. In the last, the CRTC
// without a mode leaves eDP-1 alone, hence internal.
TEST(TopologyFromRandr, OutputsAndTheirCrtcs) {
    constexpr uint8_t on = XCB_RANDR_CONNECTION_CONNECTED, off = XCB_RANDR_CONNECTION_DISCONNECTED;
    struct Case {
        const char *what;
        std::vector<FakeRandr::Output> outputs;
        std::vector<FakeRandr::Crtc> crtcs;
        Topology topology;
        std::vector<std::string> lit;
    } cases[] = {
        {"a dark output between two lit ones (each lit one's own CRTC)",
         {{61, "eDP-1", on, 41}, {62, "HDMI-1", on, 0}, {63, "DP-1", on, 42}},
         {{41, 0, 0, 1920, 1080, 70}, {42, 1920, 0, 2560, 1440, 71}},
         Topology::extend,
         {"eDP-1", "DP-1"}},
        {"--same-as: two CRTCs at one origin",
         {{61, "eDP-1", on, 41}, {62, "HDMI-1", on, 42}},
         {{41, 0, 0, 1920, 1080, 70}, {42, 0, 0, 1024, 768, 72}},
         Topology::clone,
         {"eDP-1", "HDMI-1"}},
        {"one CRTC for two outputs; an unplugged output still on a CRTC",
         {{61, "LVDS-1", on, 41}, {62, "VGA-1", on, 41}, {63, "HDMI-1", off, 43}},
         {{41, 0, 0, 1024, 768, 70}, {43, 1024, 0, 1920, 1080, 71}},
         Topology::clone,
         {"LVDS-1", "VGA-1"}},
        {"a CRTC without a mode",
         {{61, "eDP-1", on, 41}, {62, "DP-1", on, 42}},
         {{41, 0, 0, 1920, 1080, 70}, {42, 0, 0, 0, 0, XCB_NONE}},
         Topology::internal,
         {"eDP-1"}},
    };
    os::Xcb x = fake_xcb();
    for (auto &c : cases) {
        FakeRandr fake;
        fake.outputs = c.outputs;
        fake.crtcs = c.crtcs;
        g_x = &fake;
        // The fakes ignore the connection, so null will do. The second null shows that a caller
        // may do without the reason for a failure.
        auto outputs = os::randr_connection_outputs(x, nullptr);
        ASSERT_TRUE(outputs) << c.what;
        std::vector<std::string> lit;
        for (auto &o : *outputs)
            if (o.active) lit.push_back(o.name);
        EXPECT_EQ(lit, c.lit) << c.what;
        EXPECT_EQ(os::decide_topology(*outputs).topology, c.topology) << c.what;
    }
    // Version 1.2 is too old for the request the reader depends on, so it must give no list, not
    // an empty one that would read as nothing lit.
    FakeRandr old;
    old.minor_version = 2;
    g_x = &old;
    EXPECT_FALSE(os::randr_connection_outputs(x, nullptr)) << "RandR 1.2 has no GetScreenResourcesCurrent";
    // One output that cannot be read voids the whole list. Leaving it out would make the decision
    // rest on too few outputs, here on none.
    FakeRandr failing;
    failing.outputs = {{61, "eDP-1", on, 41}};
    failing.output_info_fails = true;
    g_x = &failing;
    EXPECT_FALSE(os::randr_connection_outputs(x, nullptr)) << "an output whose information cannot be had";
    // The fakes are locals, so the pointer is cleared before they go out of scope.
    g_x = nullptr;
}

}  // namespace
