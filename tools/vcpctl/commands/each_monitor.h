// Runs a command's body on the monitors a -d selector names, so that every
// command that works on a monitor takes `-d all` the same way.
#pragma once

#include <functional>
#include <string>

#include "commands/selection.h"

namespace vcpctl {

// The part of a command that works on one selected monitor: writes its
// report with write_out, throws Error on failure, returns the exit status.
using MonitorCommand = std::function<int(const Selection &)>;

// Any selector but `all` names one monitor, and the body runs on it as the
// only thing the command does (a selector that names several is not_found,
// with the candidates). `all`: the body runs on every monitor, and one that
// fails does not stop the others. Each monitor's output is shown whole, in
// display order: as text under the monitor's name ("card0-DP-1: brightness
// = 40 ..."; a report of several lines indented below a "card0-DP-1:"
// line); with --json as it is, one JSON object per line (JSON lines). A
// monitor that failed has its message on stderr and, with --json, an object
// {"display", "physical", "error", "exit_status"} on stdout. The status is
// the worst (highest) of them. On Linux the monitors on different buses are
// served side by side, each bus in a child process with a library state of
// its own; elsewhere one after another.
int for_each_monitor(const Target &target, bool json, const MonitorCommand &body);

// One monitor's part of a `-d all` run: its exit status, what it wrote,
// and its failure's message when it failed.
struct MonitorOutcome {
    int status = 0;
    std::string out, err, message;
};
// One monitor's part run with its output captured, a failure of any kind
// its outcome rather than the end of the run.
MonitorOutcome run_captured(const std::function<int()> &body);
// Shown as for_each_monitor shows each monitor's part: under the label
// ("card0-DP-1"), and the failure on stderr (with --json also as an object
// naming the device and physical monitor on stdout).
void show_outcome(const std::string &label, const std::string &device, int physical, const MonitorOutcome &o,
                  bool json);

// Whether the target is `-d all`.
bool selects_all(const Target &target);

}  // namespace vcpctl
