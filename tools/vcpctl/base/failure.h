// Every failure the tool reports: a message for people and the exit status
// that tells scripts what kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

namespace vcpctl {

enum class Exit : int {
    ok = 0,
    failed = 1,     // the display or the platform reported failure
    usage = 2,      // bad command line, unknown name, bad number, unusable file
    not_found = 3,  // no such display or physical monitor
    internal = 4,   // a fault of the tool or the library (never expected)
};

// What each status means, for the help and the manual page; with -d all,
// the highest status of the monitors.
struct ExitMeaning {
    Exit status;
    const char *meaning;
};
inline constexpr ExitMeaning kExitMeanings[] = {
    {Exit::ok, "success"},
    {Exit::failed, "the display or platform reported failure, or the output could not be written"},
    {Exit::usage, "bad command line, name, number or file"},
    {Exit::not_found,
     "display or physical monitor not found, or a selector names several where the command works on one"},
    {Exit::internal, "internal error"},
};
inline constexpr const char *kEveryMonitorsExit = "With -d all, the highest status of the monitors.";

class Error : public std::runtime_error {
   public:
    Error(Exit status, const std::string &message)
        : std::runtime_error(message), status_(status), message_(message) {}
    Exit status() const { return status_; }
    // The whole message; what() ends at the first NUL, which a name quoted
    // in the message may hold.
    const std::string &message() const { return message_; }
    // With --json a failure is an object on stdout as well: whoever wrote
    // it (with the monitor it is of) says so, and nobody writes another.
    bool shown_as_json() const { return shown_as_json_; }
    void set_shown_as_json() { shown_as_json_ = true; }

   private:
    Exit status_;
    std::string message_;
    bool shown_as_json_ = false;
};

[[noreturn]] inline void usage_error(const std::string &message) { throw Error(Exit::usage, message); }
[[noreturn]] inline void not_found(const std::string &message) { throw Error(Exit::not_found, message); }
[[noreturn]] inline void failed(const std::string &message) { throw Error(Exit::failed, message); }

}  // namespace vcpctl
