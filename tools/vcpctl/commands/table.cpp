// The one table of vcpctl's commands, in the order the help lists them. A
// new command is a file of its own under commands/ with its setup function
// (declared in setups.h) and a row here; main, the help, the completion
// (vcpctl __complete) and the manual page (vcpctl __commands) take it from
// this table.
#include "commands/command.h"
#include "commands/setups.h"

namespace vcpctl {

// Each row holds, in this order, the command's name, its help text, its setup function and its
// flags. Flags are joined with |, as in one_monitor | long_running for watch, and 0 means none
// apply, as for displays. A row's place matters as well as its content, since the help follows it.
const std::vector<Command> &command_table() {
    // Built on the first call and only once, even if threads arrive together, so a caller does not
    // depend on the order in which global objects of other files are initialised. The rows between
    // #ifndef _WIN32 and #endif (serve, step, status, rules and doctor) do not exist in a Windows
    // build, which therefore needs no setup function for them here. A command meant for both
    // platforms has to stand outside that block, as watch does.
    static const std::vector<Command> table = {
        {"displays", "list the display monitors and their physical monitors", setup_displays, 0},
        {"features", "list the named features and support queries", setup_features, 0},
        {"get", "read a named feature of the selected display", setup_get, each_monitor},
        {"set", "write a named feature of the selected display", setup_set, each_monitor},
        {"vcp", "read or write any VCP code of the selected display", setup_vcp, each_monitor},
        {"query", "ask the selected display one of the maker's support questions", setup_query, each_monitor},
        {"caps",
         "what the display's capabilities string says: model, MCCS version, commands, every VCP feature with its "
         "name and values; and the library's own display-mode check of it (what Projector_Get_VCP_Support_List "
         "answers), with the string's reading where the two differ",
         setup_caps, each_monitor},
        {"dump", "save the selected monitor's identity and colour and picture settings as JSON, for load", setup_dump,
         each_monitor},
        {"load",
         "put back the colour and picture settings of a dump, or of a .vcp file of ddcutil's dumpvcp, writing only "
         "the values that differ",
         setup_load, each_monitor},
        {"maker", "whether an active display of the maker (PNP ID OVX) is attached", setup_maker, 0},
        {"topology", "whether the displays are in clone topology", setup_topology, 0},
        {"watch",
         "switch the display mode with the foreground application, by a profile table, and run the rule file's "
         "rules, and report it",
         setup_watch, one_monitor | long_running},
#ifndef _WIN32
        {"serve",
         "the session service: own this session's monitors and serve them on the session bus "
         "(org.vcpbridge.Displays1), with the profile table's display modes as watch switches them",
         setup_serve, one_monitor | long_running},
        {"step",
         "step a feature up or down (brightness unless named) for a key binding: through the session service, "
         "which takes it at once and adds quick presses up; then the level on screen",
         setup_step, 0},
        {"status",
         "each monitor's last known value of a feature from the session service, one line each; with --follow a "
         "line per change, for status bars (waybar with --json, i3blocks, polybar)",
         setup_status, long_running},
        {"rules", "the rule file's rules (docs/rules.md): check a file, simulate a moment, ask the service",
         setup_rules, 0},
        {"doctor", "what stands in the way of DDC/CI on this PC, each obstacle with its fix", setup_doctor, 0},
#endif
        {"demo", "a scripted tour of every command on the simulated world, with what reaches the monitor", setup_demo,
         simulated_world},
        {"world", "print the built-in simulated world as JSON, a starting point for --world", setup_world,
         simulated_world},
        {"__commands", "the command table as JSON, for the manual page", setup_commands, hidden | whole_table},
    };
    // The static table lasts until the program ends and is const, so callers may keep pointers or
    // references to its rows without copying them.
    return table;
}

}  // namespace vcpctl
