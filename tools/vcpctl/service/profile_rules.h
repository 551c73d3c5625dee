// The profile table of vcpctl watch as a rule of the service: the display
// mode (VCP 0xE0) for the application in front, on the monitor -d names
// (the first display by default), with watch's one rule for which mode an
// application gets (profile_mode), brought back after a wake or a replug.
// A monitor whose capabilities do not list 0xE0 gets no mode, and a mode it
// does not list is refused by the write check and said once.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "files/profile_file.h"
#include "service/rules.h"

namespace vcpctl::service {

class ProfileRules : public Rules {
   public:
    ProfileRules(ProfileFile profiles, uint32_t default_mode, std::string selector);

    std::string name() const override { return "profiles"; }
    void started(RuleHost &host) override;
    void foreground(const std::string &application) override;
    std::map<uint8_t, uint16_t> wanted(const std::string &monitor_id) const override;
    nlohmann::json status() const override;

   private:
    // The monitor the table switches, as the selector names it now.
    std::optional<RuleMonitor> target() const;
    bool switches(const RuleMonitor &monitor) const;

    ProfileFile profiles_;
    uint32_t default_mode_;
    std::string selector_;
    RuleHost *host_ = nullptr;
    std::string application_;  // the last application in front
    std::optional<uint32_t> mode_;  // the mode it gets
    std::optional<std::string> last_refusal_;
    std::set<std::string> told_without_modes_;
};

}  // namespace vcpctl::service
