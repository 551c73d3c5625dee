/*
 * Gives each compositor key a numeric id and holds the latest report until it is read. keep()
 * passes a key through BusWindows::report() into pending_, and read() hands that out once and
 * empties it. window() later finds the last reported process by id.
 */
#include "platform/linux/desktop/reported_windows.h"

namespace vcpb::platform::linux_os {

namespace {
constexpr uint32_t kPidMaxLimit = 1u << 22;  // PID_MAX_LIMIT on 64-bit kernels
}

std::optional<uint32_t> parse_reported_pid(const std::string &text) {
    // Seven digits are enough for the limit, 4194304, and keep the sum within 32 bits; 4194305
    // passes here but fails the range test below.
    if (text.empty() || text.size() > 7) return std::nullopt;
    uint32_t pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<uint32_t>(c - '0');
    }
    if (pid == 0 || pid > kPidMaxLimit) return std::nullopt;
    return pid;
}

std::optional<Focus> BusWindows::report(const std::string &key, std::optional<uint32_t> pid) {
    if (key.empty() || key.size() > kMaxKeyBytes) return std::nullopt;
    auto it = ids_.find(key);
    if (it == ids_.end()) {
        if (ids_.size() >= kMaxWindows) {
            // Closed windows are never announced; start afresh rather than
            // grow without end.
            ids_.clear();
            // last_id_ is not reset, so an id handed out earlier does not come to mean another
            // window.
            pids_.clear();
        }
        it = ids_.emplace(key, ++last_id_).first;
    }
    pids_[it->second] = pid;
    Focus f;
    f.window = it->second;
    f.pid = pid;
    return f;
}

Focus BusWindows::window(uint64_t id) const {
    Focus f;
    f.window = id;
    if (auto it = pids_.find(id); it != pids_.end()) f.pid = it->second;
    return f;
}

std::optional<Focus> BusDesktopSource::read() {
    if (!lost()) bus_->process();
    std::optional<Focus> f = pending_;
    pending_.reset();
    return f;
}

bool BusDesktopSource::pin_peer() {
    peer_owner_ = bus_->owner(peer_);
    return !peer_owner_.empty();
}

void BusDesktopSource::keep(const std::string &key, std::optional<uint32_t> pid) {
    // A key that report() refuses leaves the earlier pending focus in place.
    if (key.empty()) pending_ = Focus{};
    else if (auto f = windows_.report(key, pid)) pending_ = f;
}

}  // namespace vcpb::platform::linux_os
