/*
 * Looks up the values kept per monitor without adding entries for unknown ones, and schedules
 * retries: start() arms them, and each failed() either sets the next time or ends them.
 */
#include "policy/restore.h"

#include <algorithm>
#include <iterator>

namespace tray {

std::vector<std::pair<uint8_t, uint32_t>> PersonValues::of(const std::string &monitor) const {
    auto it = values_.find(monitor);
    if (it == values_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

std::optional<uint32_t> PersonValues::get(const std::string &monitor, uint8_t code) const {
    auto it = values_.find(monitor);
    if (it == values_.end()) return std::nullopt;
    auto v = it->second.find(code);
    return v == it->second.end() ? std::nullopt : std::optional<uint32_t>(v->second);
}

void RestoreTries::start(Millis now) {
    active_ = true;
    tries_ = 0;
    deadline_ = now + kRestoreWindow;
    next_ = now;
}

bool RestoreTries::failed(Millis now) {
    if (!active_) return false;
    ++tries_;
    // The first failure waits 500, each later one 750; a try that would fall past the deadline is
    // dropped, one exactly on it is kept.
    Millis pause = kRestorePauses[std::min<std::size_t>(tries_, std::size(kRestorePauses)) - 1];
    if (now + pause > deadline_) {
        active_ = false;
        return false;
    }
    next_ = now + pause;
    return true;
}

}  // namespace tray
