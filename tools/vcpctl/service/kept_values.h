// The values people set through the service, kept per monitor across
// sleep, replugs and restarts, so that what a monitor forgets is written
// back. A rule's writes (context "rule:...") are never kept: what a person
// set stays apart from what dimming or a schedule set.
//
// One JSON file, by default $XDG_STATE_HOME/vcpbridge/values.json (else
// ~/.local/state/vcpbridge/values.json):
//   {"vcpbridge_values": 1,
//    "monitors": [{"edid": "00ffffffffffff00...", "values": {"0x10": 40}}]}
// Each monitor is named by its whole EDID in hex, compared byte for byte:
// a value is applied only to the monitor with that EDID, never to another
// unit of the model, nor through a hash that collides.
//
// Read with limits (a regular file of the user's own, not open to others'
// writes, at most kLargestFile bytes, the JSON reader's depth and
// no-key-twice rules, at most kMostMonitors monitors of kMostValues values)
// and validated whole: a file that breaks any of them is not used at all,
// and is replaced the next time a value is kept. Written atomically: a
// temporary of a unique name made with O_CREAT|O_EXCL|O_NOFOLLOW beside the
// file, written, fsync'd and renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vcpctl::service {

constexpr std::size_t kLargestValuesFile = 1 << 20;
constexpr std::size_t kMostMonitors = 64;
constexpr std::size_t kMostValues = 64;
constexpr std::size_t kLongestEdid = 4096;

// The default file; empty when neither XDG_STATE_HOME (absolute) nor HOME
// is set.
std::string default_values_file();

class KeptValues {
   public:
    // Reads the file (a missing one is an empty store); problem() says why
    // a file that is there was not taken.
    explicit KeptValues(std::string file);

    const std::string &file() const { return file_; }
    const std::string &problem() const { return problem_; }

    // Whether a code's value is kept at all: not an input switch (0x60), a
    // power change (0xD6) or an action (a write-only code such as a reset),
    // which written back after a wake would do it again.
    static bool keeps(uint8_t code);

    std::map<uint8_t, uint16_t> of(const std::vector<uint8_t> &edid) const;
    // Keeps a value; the monitor kept longest ago goes beyond kMostMonitors.
    // False when the code is not kept or the EDID is empty or too long.
    bool keep(const std::vector<uint8_t> &edid, uint8_t code, uint16_t value);

    bool dirty() const { return dirty_; }
    // Writes the file when something changed since it was read or saved;
    // false with why when it could not be written.
    bool save(std::string *why);

    // The file's text for the store, and its reading (for the tests and
    // the fuzz target): the store, or why it is refused.
    std::string encode() const;
    bool decode(const std::string &text, std::string *why);

   private:
    struct Entry {
        std::vector<uint8_t> edid;
        std::map<uint8_t, uint16_t> values;
    };
    std::string file_;
    std::string problem_;
    std::vector<Entry> entries_;  // least recently changed first
    bool dirty_ = false;
};

}  // namespace vcpctl::service
