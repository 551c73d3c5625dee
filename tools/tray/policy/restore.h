// What comes back after a wake or a display change: the values the person
// set in this run (never those a rule set), per monitor, and the tries to
// bring them back while a monitor's DDC/CI does not answer yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/jobs.h"

namespace tray {

class PersonValues {
   public:
    void set(const std::string &monitor, uint8_t code, uint32_t value) { values_[monitor][code] = value; }
    // In order of code.
    std::vector<std::pair<uint8_t, uint32_t>> of(const std::string &monitor) const;
    std::optional<uint32_t> get(const std::string &monitor, uint8_t code) const;

   private:
    std::map<std::string, std::map<uint8_t, uint32_t>> values_;
};

// The tries of one monitor after a wake or a display change: the first at
// once, then after each pause in turn and the last pause again, for at most
// kRestoreWindow. A monitor that answers late after a wake gets its values
// within a pause of answering; one that never does is left alone after the
// window, until the next wake or change.
constexpr Millis kRestoreWindow = 10000;
constexpr Millis kRestorePauses[] = {500, 750};

class RestoreTries {
   public:
    void start(Millis now);
    // A try failed: true when another is due (at next_try()), false when the
    // window is over and the tries end.
    bool failed(Millis now);
    void succeeded() { active_ = false; }
    bool active() const { return active_; }
    Millis next_try() const { return next_; }
    std::size_t tries() const { return tries_; }

   private:
    bool active_ = false;
    std::size_t tries_ = 0;
    Millis deadline_ = 0, next_ = 0;
};

}  // namespace tray
