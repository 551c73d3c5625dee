// What a monitor can do and who it is, for people and scripts: the caps
// command's reports, and the identity part of the displays listing.
#pragma once

#include <string>
#include <string_view>

#include "readers/capabilities_parser.h"
#include "commands/report.h"
#include "commands/selection.h"
#include "readers/monitor_identity.h"

namespace vcpctl {

// The monitor's capabilities string read and named: model, type, MCCS
// version, commands, every VCP feature with its name and values, and what
// could not be read; and the library's own display-mode check, with the
// string's reading beside it where the two differ.
Report describe_capabilities(const Selection &s);

// The same report of a string read elsewhere (through the session
// service), with the library's check of it as given.
Report capabilities_report(Json where, const std::string &raw, bool library_says);

// The capabilities string as the monitor sent it. Its text is the string's
// bytes exactly; its JSON gives them as characters U+0000 to U+00FF.
Report raw_capabilities(const Selection &s);

// The parsed string, as describe_capabilities reports it.
Json capabilities_json(const caps::Capabilities &c);
std::string capabilities_text(const caps::Capabilities &c);

Json identity_json(const MonitorIdentity &id, const std::string &pnp_ids_file = kPnpIdsFile);

// Bytes of unknown encoding as a JSON string: each byte the character of
// the same number, so that nothing is lost and the JSON stays valid.
Json bytes_json(std::string_view bytes);

}  // namespace vcpctl
