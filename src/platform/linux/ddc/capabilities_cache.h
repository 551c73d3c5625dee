// Capabilities strings remembered across processes: reading one from a
// monitor takes a few hundred milliseconds on the bus, and it does not
// change while the monitor stays the same. Each is kept in a file of its
// own in $XDG_CACHE_HOME/vcpbridge/ (else ~/.cache/vcpbridge/), named by a
// hash of the monitor's whole EDID, so that two units of one model (other
// serials) are two entries.
//
// An entry is taken only when it is whole and the monitor's own: a header
// line with the name's key, the lengths of the EDID and the string that
// follow and a checksum over both, then the whole EDID (compared byte for
// byte, so a hash collision or a copied file is never taken) and the
// string, never empty. Anything else (missing, truncated, corrupt, another
// EDID's, a link, not a regular file, not the user's own or open to
// others, in a folder that is not private) is passed over and the monitor
// asked.
//
// Entries are written to a temporary file that is renamed over the old
// one, so that a reader, or a second writer at the same time, sees one
// whole entry or the other. No fsync: a torn entry after a crash fails its
// checksum and the monitor is asked again.
//
// Bounds: a string of at most kMaxText bytes (twice what one read can
// return), an EDID of at most 32 KiB (256 blocks, the most it can have),
// and at most kMaxEntries entries: a laptop that meets a new projector in
// every meeting room keeps only the most recently written ones, under
// about 1.2 MiB in all, and a typical entry is well under 1 KiB.
//
// VCPB_CAPABILITIES_CACHE=off turns it off for the process (nothing read,
// nothing written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::platform::linux_os::capabilities_cache {

constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxEdid = 256 * 128;
constexpr std::size_t kMaxEntries = 32;

// The folder of the entries, created private to the user when create is
// set; empty when there is none that is the user's own and private (or no
// $XDG_CACHE_HOME and no $HOME), and never made through a link of another
// user's (xdg::private_folder_in).
std::string folder(bool create);

// The entry's file name in the folder: 16 hex digits of a 64-bit hash of
// the EDID.
std::string entry_name(const std::vector<uint8_t> &edid);

// An entry's bytes, and their reading for the monitor of this EDID: the
// string when the entry is whole, valid and that EDID's, else nothing.
std::string encode(const std::vector<uint8_t> &edid, const std::string &text);
std::optional<std::string> decode(const std::string &entry, const std::vector<uint8_t> &edid);

// Whether this process uses the cache (VCPB_CAPABILITIES_CACHE is not
// "off").
bool enabled();

// From now on this process does not take remembered strings: it asks each
// monitor and replaces its entry with the answer.
void ask_monitors_anew();

// The remembered string of the monitor of this EDID; nothing when the
// cache is off or refreshing, the EDID is empty, or no valid entry is
// there.
std::optional<std::string> find(const std::vector<uint8_t> &edid);

// Keeps the string the monitor of this EDID just sent, replacing its
// entry, and drops the oldest entries beyond kMaxEntries. False when
// nothing was written (cache off, no EDID, an empty string, out of bounds,
// no folder, a write that failed); a caller goes on without it.
bool remember(const std::vector<uint8_t> &edid, const std::string &text);

}  // namespace vcpb::platform::linux_os::capabilities_cache
