/*
 * Binds a command to one physical monitor: the target's text is parsed, matched against the host's
 * displays, and the match is selected in the library until the Selection is destroyed. The
 * constructors differ only in who did the choosing; both end in select().
 */
#include "commands/selection.h"

#include <algorithm>

#include "base/failure.h"
#include "base/text.h"
#include "vcpbridge.h"

namespace vcpctl {

std::vector<host::DisplayInfo> displays_for(const Selector &selector) {
    auto displays = host::displays();
    // The further search for buses is made only when no display already carries the wanted number.
    if (selector.kind == Selector::Kind::bus &&
        std::none_of(displays.begin(), displays.end(),
                     [&](const host::DisplayInfo &d) { return d.bus == selector.bus; }))
        host::find_unlinked_buses(displays);
    return displays;
}

Selection::Selection(const Target &target) {
    Selector selector = parse_selector(target.display);
    auto displays = displays_for(selector);
    select(displays, select_one(displays, selector, target.physical));
}

Selection::Selection(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen) { select(displays, chosen); }

void Selection::select(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen) {
    const auto &display = displays[chosen.display];
    device_ = display.device;
    // With no physical monitor named, 0 is what where() reports.
    physical_ = chosen.physical.value_or(0);
    // monitor_ takes a copy, since the list may be a local of the constructor. An index outside
    // the list leaves it empty, and monitor() then returns null.
    if (display.physical_monitors && static_cast<std::size_t>(physical_) < display.physical_monitors->size())
        monitor_ = (*display.physical_monitors)[static_cast<std::size_t>(physical_)];
    WideString name = to_wide(device_);
    // The choice flag asks for the physical monitor only when one was named.
    if (!init_MCCS(static_cast<int>(chosen.display), name.c_str(), chosen.physical ? 1 : 0, physical_))
        failed("could not select " + device_ + ": the platform gave no physical monitors for it");
}
Selection::~Selection() { FreePhysicalMonitor(); }

Json Selection::where() const { return Json{{"display", device_}, {"physical", physical_}}; }

}  // namespace vcpctl
