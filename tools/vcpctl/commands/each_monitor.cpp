/*
 * Runs a command's body on one selected monitor, or on all of them with the results gathered and
 * shown one by one. For a single monitor the body writes straight to the output and its Error
 * travels on to the caller. For all, each run is captured as an outcome; other than on Windows,
 * outside simulation and with more than one monitor, the runs are split by bus over forked
 * children, which send their encoded outcomes back through pipes. The parent then shows them in
 * the order of selection, and the highest status becomes the result.
 */
#include "commands/each_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "readers/capabilities_parser.h"
#include "base/failure.h"
#include "base/output.h"

namespace vcpctl {

// Whatever the body wrote before it threw is kept, since the capture is set up outside the try.
// bad_alloc has to be caught before std::exception, its base, to get a status and message of its
// own.
MonitorOutcome run_captured(const std::function<int()> &body) {
    MonitorOutcome o;
    CapturedOutput captured;
    try {
        o.status = body();
    } catch (const Error &e) {
        o.status = static_cast<int>(e.status());
        o.message = e.message();
    } catch (const std::bad_alloc &) {
        o.status = static_cast<int>(Exit::failed);
        o.message = "out of memory";
    } catch (const std::exception &e) {
        o.status = static_cast<int>(Exit::internal);
        o.message = std::string("internal error: ") + e.what();
    }
    o.out = std::move(captured.out);
    o.err = std::move(captured.err);
    return o;
}

namespace {

using Outcome = MonitorOutcome;

Outcome run_on(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen, const MonitorCommand &body) {
    return run_captured([&] {
        // Selecting happens inside the captured body, so a monitor that cannot be selected fails
        // alone, like one whose command fails.
        Selection s(displays, chosen);
        return body(s);
    });
}

std::string error_json(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen, const std::string &message,
                       int status) {
    return render(Json{{"display", displays[chosen.display].device},
                       {"physical", chosen.physical.value_or(0)},
                       {"error", message},
                       {"exit_status", status}});
}

// A monitor's failure among several names it once: where the message names
// its display already, that name becomes the monitor's label ("card0-DP-1",
// "\\.\DISPLAY2 physical 1"); else the label goes before it.
std::string named_once(const std::string &message, const std::string &device, const std::string &label) {
    // An empty device name would be found at position 0 of any text, hence the test. With the
    // label "card0-DP-1", "out of memory" becomes "card0-DP-1: out of memory"; a message that
    // already holds the device has its first mention replaced.
    std::string text = message;
    auto at = device.empty() ? std::string::npos : text.find(device);
    if (at == std::string::npos)
        text = label + ": " + text;
    else
        text.replace(at, device.size(), label);
    return caps::printable_text(text, true);
}

void show(const std::vector<host::DisplayInfo> &displays, const Chosen &chosen, const Outcome &o, bool json) {
    show_outcome(monitor_label(displays, chosen), displays[chosen.display].device, chosen.physical.value_or(0), o,
                 json);
}

#ifndef _WIN32
// Outcomes through a pipe: the status, then each text with its length.
void put_text(std::string &to, const std::string &text) {
    uint64_t n = text.size();
    to.append(reinterpret_cast<const char *>(&n), sizeof n);
    to += text;
}

// Status and lengths go in the machine's own byte order, which suits because both ends are one
// forked program. Status 0 with the output "ok\n" and two empty texts takes 4 + 8 + 3 + 8 + 8 = 31
// bytes. decode must read the fields in this same order.
std::string encode(const Outcome &o) {
    std::string bytes;
    int32_t status = o.status;
    bytes.append(reinterpret_cast<const char *>(&status), sizeof status);
    put_text(bytes, o.out);
    put_text(bytes, o.err);
    put_text(bytes, o.message);
    return bytes;
}

// at stays within from.size(), so the subtraction cannot wrap, whereas at + n could with a huge
// length. Too few bytes leave at and into untouched.
bool take(const std::string &from, std::size_t &at, void *into, std::size_t n) {
    if (from.size() - at < n) return false;
    std::memcpy(into, from.data() + at, n);
    at += n;
    return true;
}

bool take_text(const std::string &from, std::size_t &at, std::string &text) {
    uint64_t n = 0;
    if (!take(from, at, &n, sizeof n) || from.size() - at < n) return false;
    text.assign(from, at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return true;
}

bool decode(const std::string &from, std::size_t &at, Outcome &o) {
    int32_t status = 0;
    if (!take(from, at, &status, sizeof status)) return false;
    o.status = status;
    return take_text(from, at, o.out) && take_text(from, at, o.err) && take_text(from, at, o.message);
}

bool write_all(int fd, const std::string &bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The monitors by bus: those of one bus one after another, in one process;
// a monitor whose bus is not known is a bus of its own (each bus goes to
// one display at most).
std::vector<std::vector<std::size_t>> by_bus(const std::vector<host::DisplayInfo> &displays,
                                             const std::vector<Chosen> &chosen) {
    // bus_of_group runs parallel to groups. Monitors on buses 4, 7, 4 and one unknown give the
    // groups {0, 2}, {1} and {3}. The search is skipped for an unknown bus, as two empty optionals
    // compare equal and would be merged.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::optional<unsigned>> bus_of_group;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        auto bus = displays[chosen[i].display].bus;
        auto same = bus ? std::find(bus_of_group.begin(), bus_of_group.end(), bus) : bus_of_group.end();
        if (same != bus_of_group.end()) {
            groups[static_cast<std::size_t>(same - bus_of_group.begin())].push_back(i);
        } else {
            groups.push_back({i});
            bus_of_group.push_back(bus);
        }
    }
    return groups;
}

// Each bus's monitors in a child process of its own, all at once; their
// outcomes in the order of chosen.
std::vector<Outcome> side_by_side(const std::vector<host::DisplayInfo> &displays, const std::vector<Chosen> &chosen,
                                  const MonitorCommand &body) {
    auto groups = by_bus(displays, chosen);
    std::vector<Outcome> outcomes(chosen.size());
    std::vector<std::pair<pid_t, int>> children;  // pid, read end
    std::fflush(nullptr);                         // nothing buffered is written twice
    for (auto &group : groups) {
        int fds[2];
        pid_t pid = -1;
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            pid = ::fork();
            if (pid < 0) {
                ::close(fds[0]);
                ::close(fds[1]);
            }
        }
        // The child leaves through _exit whatever happened, so that it runs none of the parent's
        // exit handlers and cannot unwind into the parent's code.
        if (pid == 0) {
            ::close(fds[0]);
            int status = 0;
            try {
                std::string bytes;
                for (std::size_t i : group) bytes += encode(run_on(displays, chosen[i], body));
                if (!write_all(fds[1], bytes)) status = 1;
            } catch (...) {
                status = static_cast<int>(Exit::internal);
            }
            ::_exit(status);
        }
        if (pid < 0) {
            for (std::size_t i : group)
                outcomes[i] = {static_cast<int>(Exit::failed), "", "",
                               std::string("could not start a process for it: ") + std::strerror(errno)};
            children.emplace_back(-1, -1);
            continue;
        }
        ::close(fds[1]);
        // The parent has closed its write end by now, before the next fork: a later child would
        // otherwise inherit it and keep read_all from seeing the end of this pipe.
        children.emplace_back(pid, fds[0]);
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        auto [pid, fd] = children[g];
        if (pid < 0) continue;
        // Read before waiting: a child with more output than the pipe holds blocks in write until
        // it is read, and waiting for it first would hang. The children further on keep working
        // meanwhile.
        std::string bytes = read_all(fd);
        ::close(fd);
        int wait_status = 0;
        while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        std::size_t at = 0;
        for (std::size_t i : groups[g]) {
            if (!decode(bytes, at, outcomes[i]))
                outcomes[i] = {static_cast<int>(Exit::internal), "", "",
                               "internal error: its process ended without a result" +
                                   (WIFSIGNALED(wait_status) ? " (signal " + std::to_string(WTERMSIG(wait_status)) + ")"
                                                             : std::string())};
        }
    }
    return outcomes;
}
#endif

}  // namespace

void show_outcome(const std::string &monitor, const std::string &device, int physical, const MonitorOutcome &o,
                  bool json) {
    // Names from a file are shown with their control characters escaped.
    const std::string label = caps::printable_text(monitor);
    if (json) {
        write_out(o.out);
    } else if (!o.out.empty()) {
        std::string body = o.out;
        // One trailing line break is dropped, so "a\n" is shown on the label's own line, while
        // "a\nb\n" goes below it, indented.
        if (body.back() == '\n') body.pop_back();
        if (body.find('\n') == std::string::npos) {
            write_out(label + ": " + body + "\n");
        } else {
            std::string text = label + ":\n";
            // For "a\nb" (size 3) at is 0, then 2, then 4, which ends the loop; min turns a
            // missing line break into the end of the body. The <= keeps a last blank line: with
            // "a\n", the position 2 is still taken.
            for (std::size_t at = 0; at <= body.size();) {
                std::size_t end = std::min(body.find('\n', at), body.size());
                text += "  " + body.substr(at, end - at) + "\n";
                at = end + 1;
            }
            write_out(text);
        }
    }
    if (!o.err.empty()) write_err(o.err);
    if (o.message.empty()) return;
    // named_once gets the name unescaped, because it escapes the finished message itself; label
    // would be escaped twice.
    write_err("vcpctl: " + named_once(o.message, device, monitor) + "\n");
    if (json)
        write_out(render(Json{{"display", device},
                              {"physical", physical},
                              {"error", o.message},
                              {"exit_status", o.status}}) +
                  "\n");
}

bool selects_all(const Target &target) { return parse_selector(target.display).kind == Selector::Kind::all; }

int for_each_monitor(const Target &target, bool json, const MonitorCommand &body) {
    Selector selector = parse_selector(target.display);
    auto displays = displays_for(selector);
    if (selector.kind != Selector::Kind::all) {
        Chosen chosen = select_one(displays, selector, target.physical);
        try {
            Selection s(displays, chosen);
            return body(s);
        } catch (Error &e) {
            if (json) {
                write_out(error_json(displays, chosen, e.message(), static_cast<int>(e.status())) + "\n");
                // The mark has to reach whoever catches the error next, so the error is caught by
                // non-const reference and the bare throw passes on that same object.
                e.set_shown_as_json();
            }
            throw;
        }
    }
    auto chosen = select_monitors(displays, selector, target.physical);
    int worst = 0;
#ifndef _WIN32
    // A child process per bus: the library's selection is one per process.
    if (!host::simulated() && chosen.size() > 1) {
        auto outcomes = side_by_side(displays, chosen, body);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            show(displays, chosen[i], outcomes[i], json);
            worst = std::max(worst, outcomes[i].status);
        }
        return worst;
    }
#endif
    // One after another in this process, for Windows, simulation or a single monitor; each outcome
    // is shown as soon as it is there.
    for (auto &c : chosen) {
        Outcome o = run_on(displays, c, body);
        show(displays, c, o, json);
        worst = std::max(worst, o.status);
    }
    return worst;
}

}  // namespace vcpctl
