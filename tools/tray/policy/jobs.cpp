/*
 * Keeps what waits for one monitor as one entry per VCP code, so repeated requests merge instead
 * of queueing. start() hands out a job and blocks further ones until finished() is called. The
 * caller provides the locking.
 */
#include "policy/jobs.h"

#include <algorithm>

namespace tray {

// The reference holds only until pending_ next changes. New codes go to the end, which gives the
// order of service.
MonitorJobs::Pending &MonitorJobs::slot(uint8_t code) {
    for (auto &p : pending_)
        if (p.code == code) return p;
    pending_.push_back({code, false, std::nullopt});
    return pending_.back();
}

void MonitorJobs::want_read(uint8_t code) { slot(code).read = true; }

void MonitorJobs::set(uint8_t code, uint32_t value) {
    Pending &p = slot(code);
    if (p.job) ++replaced_;
    p.job = Job{Job::write, code, value};
    // The write's value is what a read would show next; the read is kept, so
    // the maximum is learnt too, but it goes after the write.
}

void MonitorJobs::ensure(uint8_t code, uint32_t value) {
    Pending &p = slot(code);
    if (p.job && p.job->kind == Job::write) return;
    if (p.job) ++replaced_;
    p.job = Job{Job::ensure, code, value};
}

std::optional<Job> MonitorJobs::start(Millis now) {
    if (in_flight_ || empty()) return std::nullopt;
    if (last_start_ && now - *last_start_ < gap_) return std::nullopt;
    std::optional<Job> job;
    if (capabilities_) {
        capabilities_ = false;
        job = Job{Job::capabilities, 0, 0};
    } else {
        // A code with both a value and a read takes two starts, value first; its entry stays in
        // front until both are gone.
        Pending &p = pending_.front();
        if (p.job) {
            job = p.job;
            p.job.reset();
        } else {
            job = Job{Job::read, p.code, 0};
            p.read = false;
        }
        if (!p.job && !p.read) pending_.erase(pending_.begin());
    }
    in_flight_ = true;
    last_start_ = now;
    return job;
}

std::optional<Millis> MonitorJobs::wait(Millis now) const {
    if (in_flight_ || empty()) return std::nullopt;
    if (!last_start_) return 0;
    // Last start at 1000, now 1020, gap 50: 30 ms remain.
    return std::max<Millis>(0, gap_ - (now - *last_start_));
}

std::optional<uint32_t> MonitorJobs::pending_value(uint8_t code) const {
    for (auto &p : pending_)
        if (p.code == code && p.job) return p.job->value;
    return std::nullopt;
}

}  // namespace tray
