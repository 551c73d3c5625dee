// The minimal backend's world and the calls that set it up (minimal.h).
#include "platform/minimal/backend.h"

namespace vcpb::minimal {

World g_world;

World &world() { return g_world; }

void reset() {
    auto &s = g_world;
    for (auto &r : s.vcp) r = {0, 0, 100};
    s.brightness = s.contrast = {0, 50, 100};
    for (auto &g : s.gain) g = {0, 128, 255};
    s.capabilities = "(prot(monitor)type(lcd)model(BENCH)cmds(01 02 03)vcp(02 10 12 14(05 08) E0(00 01 02 03))mccs_ver(2.2))";
    s.foreground_window = true;
    s.process_opens = true;
    set_foreground_image(u"C:\\Windows\\explorer.exe");
    s.handler = nullptr;
    s.hooks_installed = 0;
    s.open_process_handles = 0;
    // A block that an earlier run leaked stays leaked, but is not held
    // against the next one.
    s.allocations = 0;
    s.live_blocks = 0;
}

void set_capabilities(std::string text) { g_world.capabilities = std::move(text); }

std::string capabilities_of_length(std::size_t length) {
    const std::string head = "(prot(monitor)type(lcd)model(BENCH)cmds(01 02 03 07 0C F3)vcp(";
    const std::string filler = "02 04 05 08 10 12 14(05 08 0B) 16 18 1A 52 60(11 12 0F) AC AE B2 B6 C6 C8 ";
    const std::string tail = "E0(00 01 02 03))mccs_ver(2.2))";
    std::size_t body = length - 1;  // the terminator is the last byte
    std::string text = head;
    while (text.size() + tail.size() < body) text += filler;
    text.resize(body - tail.size(), ' ');
    return text + tail;
}

void set_foreground_image(std::u16string_view path) {
    std::size_t n = path.size() < 259 ? path.size() : 259;
    for (std::size_t i = 0; i < n; ++i) g_world.image_path[i] = path[i];
    g_world.image_path[n] = 0;
}

void deliver(p::DWORD event) {
    if (auto handler = g_world.handler)
        handler(reinterpret_cast<p::HWINEVENTHOOK>(kHookBase + g_world.hooks_installed), event, kWindow, 0, 0, 0,
                0);
}

p::HMONITOR display_monitor() { return kMonitor; }
p::HANDLE physical_monitor() { return kPhysical; }

}  // namespace vcpb::minimal

