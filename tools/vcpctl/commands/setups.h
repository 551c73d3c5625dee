// The setup function of every command, each defined in the command's own
// file; the table (table.cpp) names them. command.h says what one does.
#pragma once

#include "commands/command.h"

namespace vcpctl {

Check setup_displays(CLI::App &command, Context &context);
Check setup_features(CLI::App &command, Context &context);
Check setup_get(CLI::App &command, Context &context);
Check setup_set(CLI::App &command, Context &context);
Check setup_vcp(CLI::App &command, Context &context);
Check setup_query(CLI::App &command, Context &context);
Check setup_caps(CLI::App &command, Context &context);
Check setup_dump(CLI::App &command, Context &context);
Check setup_load(CLI::App &command, Context &context);
Check setup_maker(CLI::App &command, Context &context);
Check setup_topology(CLI::App &command, Context &context);
Check setup_watch(CLI::App &command, Context &context);
#ifndef _WIN32
Check setup_serve(CLI::App &command, Context &context);
Check setup_step(CLI::App &command, Context &context);
Check setup_status(CLI::App &command, Context &context);
Check setup_doctor(CLI::App &command, Context &context);
Check setup_rules(CLI::App &command, Context &context);
#endif
Check setup_demo(CLI::App &command, Context &context);
Check setup_world(CLI::App &command, Context &context);
Check setup_commands(CLI::App &command, Context &context);

}  // namespace vcpctl
