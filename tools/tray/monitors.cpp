/*
 * Finds the physical monitors and runs one thread for each, so slow DDC/CI calls stay off the
 * window's thread. Requests change a MonitorJobs under a lock and wake the thread, which takes one
 * job, makes the exchange with the lock released, and posts a Report tagged with the worker's
 * generation. The record shared by a Worker and its thread outlives whichever of them ends first,
 * and the lock decides which one frees it. find_monitors builds the list, and a monitor's place in
 * it is the number its reports carry.
 */
#include "monitors.h"

#include <cstring>

#include "base/text.h"
#include "common/edid.h"
#include "host/win32_edid.h"
#include "policy/settings.h"
#include "system.h"

namespace tray {

// ---- The worker ------------------------------------------------------------

struct Worker::Shared {
    // Guards jobs and the three flags. The four fields at the end are set before the thread starts
    // and not changed afterwards, so they are read without it.
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    MonitorJobs jobs;
    bool stop = false;
    bool finished = false;   // the thread touches the record no more, unless abandoned
    bool abandoned = false;  // the owner is gone: the thread frees the record
    HANDLE physical;
    int monitor;
    HWND window;
    unsigned generation;
};

namespace {

// One exchange, outside the lock.
Report exchange(HANDLE h, const Job &job) {
    Report r;
    r.job = job;
    switch (job.kind) {
        case Job::capabilities: {
            DWORD length = 0;
            // The length comes from the monitor, so an empty or implausibly large one is refused
            // before anything is allocated; ok then stays false.
            if (GetCapabilitiesStringLength(h, &length) && length > 0 && length < 65536) {
                std::string text(length, '\0');
                if (CapabilitiesRequestAndCapabilitiesReply(h, text.data(), length)) {
                    // The length counts the terminator that the API adds.
                    text.resize(std::strlen(text.c_str()));
                    r.capabilities = std::move(text);
                    r.ok = true;
                }
            }
            break;
        }
        case Job::read:
        case Job::ensure: {
            MC_VCP_CODE_TYPE type{};
            DWORD current = 0, maximum = 0;
            r.ok = GetVCPFeatureAndVCPFeatureReply(h, job.code, &type, &current, &maximum) != 0;
            r.current = current;
            r.maximum = maximum;
            // With 40 shown and 70 wanted, this waits, writes, and reports current 70. If the
            // write fails, current stays 40 and wrote is still true, so wrote has to be read
            // together with ok.
            if (r.ok && job.kind == Job::ensure && current != job.value) {
                // The DDC/CI wait between the read and the write.
                Sleep(static_cast<DWORD>(kExchangeGap));
                r.ok = SetVCPFeature(h, job.code, job.value) != 0;
                r.wrote = true;
                if (r.ok) r.current = job.value;
            }
            break;
        }
        case Job::write:
            r.ok = SetVCPFeature(h, job.code, job.value) != 0;
            // The value asked for, not one read back: it counts only when ok is set, and maximum
            // stays 0.
            r.current = job.value;
            break;
    }
    return r;
}

}  // namespace

Worker::Worker(HANDLE physical, int monitor, HWND window, unsigned generation) : shared_(new Shared) {
    shared_->physical = physical;
    shared_->monitor = monitor;
    shared_->window = window;
    shared_->generation = generation;
    // The size is the stack's reservation, not its initial commit. On failure thread_ stays null
    // and the destructor does the thread's cleanup.
    thread_ = CreateThread(nullptr, 64 * 1024, run, shared_, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

Worker::~Worker() {
    // Without a thread nobody else would release the monitor's handle or the record.
    if (!thread_) {
        PHYSICAL_MONITOR pm{};
        pm.hPhysicalMonitor = shared_->physical;
        DestroyPhysicalMonitors(1, &pm);
        delete shared_;
        return;
    }
    AcquireSRWLockExclusive(&shared_->lock);
    // Set under the lock so the thread cannot miss it between its check and its sleep. Jobs still
    // waiting are dropped.
    shared_->stop = true;
    ReleaseSRWLockExclusive(&shared_->lock);
    WakeConditionVariable(&shared_->wake);
    // A monitor may hold a call for seconds; the program does not wait that
    // long for it: the thread then frees the record itself when it ends.
    bool ended = WaitForSingleObject(thread_, 1000) == WAIT_OBJECT_0;
    if (!ended) note("monitor " + std::to_string(shared_->monitor + 1) + ": still in a call; its worker is left to end");
    if (!ended) {
        // The thread may have finished just after the wait timed out. Looking at finished and
        // setting abandoned under one lock leaves exactly one side to delete the record.
        AcquireSRWLockExclusive(&shared_->lock);
        ended = shared_->finished;
        shared_->abandoned = !ended;
        ReleaseSRWLockExclusive(&shared_->lock);
    }
    // Closing the handle does not stop the thread; an abandoned one runs on until its call
    // returns.
    CloseHandle(thread_);
    if (ended) delete shared_;
}

// The one way requests reach the jobs. The change runs with the lock held, and an SRW lock is not
// recursive, so it must not call back into the worker.
template <typename Change>
void Worker::change(Change &&c) {
    AcquireSRWLockExclusive(&shared_->lock);
    c(shared_->jobs);
    ReleaseSRWLockExclusive(&shared_->lock);
    WakeConditionVariable(&shared_->wake);
}

void Worker::set(uint8_t code, uint32_t value) {
    change([&](MonitorJobs &j) { j.set(code, value); });
}
void Worker::ensure(uint8_t code, uint32_t value) {
    change([&](MonitorJobs &j) { j.ensure(code, value); });
}
void Worker::read(uint8_t code) {
    change([&](MonitorJobs &j) { j.want_read(code); });
}
void Worker::capabilities() {
    change([&](MonitorJobs &j) { j.want_capabilities(); });
}

// Holds the lock throughout, except while asleep and during an exchange, so requests can be queued
// while the monitor is busy.
DWORD WINAPI Worker::run(void *p) {
    auto *s = static_cast<Shared *>(p);
    AcquireSRWLockExclusive(&s->lock);
    for (;;) {
        if (s->stop) break;
        Millis now = static_cast<Millis>(GetTickCount64());
        std::optional<Job> job = s->jobs.start(now);
        if (!job) {
            // Asleep until asked, or until the wait after the last exchange
            // is over: no wake-up while nothing is asked.
            std::optional<Millis> wait = s->jobs.wait(now);
            // The sleep gives up the lock and takes it back before returning. It may wake early or
            // for no reason, so the loop checks everything again.
            SleepConditionVariableSRW(&s->wake, &s->lock, wait ? static_cast<DWORD>(*wait) : INFINITE, 0);
            continue;
        }
        ReleaseSRWLockExclusive(&s->lock);
        auto *report = new Report(exchange(s->physical, *job));
        report->monitor = s->monitor;
        // A posted report belongs to the window; when posting fails, it is still owned here.
        if (!PostMessageW(s->window, kWorkerReport, s->generation, reinterpret_cast<LPARAM>(report))) delete report;
        AcquireSRWLockExclusive(&s->lock);
        // Until this call start() gives no further job, which keeps the exchanges one at a time.
        s->jobs.finished();
    }
    s->finished = true;
    bool abandoned = s->abandoned;
    // The handle is copied before the lock is released: once finished can be seen, the destructor
    // may delete the record, and only an abandoned one may still be touched here.
    PHYSICAL_MONITOR pm{};
    pm.hPhysicalMonitor = s->physical;
    ReleaseSRWLockExclusive(&s->lock);
    DestroyPhysicalMonitors(1, &pm);
    if (abandoned) delete s;
    return 0;
}

// ---- Finding the monitors --------------------------------------------------

namespace {

BOOL CALLBACK collect_display(HMONITOR display, HDC, LPRECT, LPARAM data) {
    reinterpret_cast<std::vector<HMONITOR> *>(data)->push_back(display);
    return TRUE;
}

// EDID text is padded with spaces after a newline, which would otherwise show in the name.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
}

}  // namespace

std::vector<Monitor> find_monitors(HWND window, unsigned generation) {
    std::vector<HMONITOR> displays;
    EnumDisplayMonitors(nullptr, nullptr, collect_display, reinterpret_cast<LPARAM>(&displays));
    std::vector<Monitor> out;
    for (HMONITOR display : displays) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        DWORD count = 0;
        // A display that cannot be queried, or reports no monitors or more than 16, is skipped
        // without ending the search.
        if (!GetMonitorInfoW(display, &info) || !GetNumberOfPhysicalMonitorsFromHMONITOR(display, &count) ||
            count == 0 || count > 16)
            continue;
        std::vector<PHYSICAL_MONITOR> physical(count);
        if (!GetPhysicalMonitorsFromHMONITOR(display, count, physical.data())) continue;
        auto edids = vcpctl::host::display_edids(info.szDevice);
        for (DWORD k = 0; k < count; ++k) {
            Monitor m;
            m.display = display;
            m.device = info.szDevice;
            m.physical = static_cast<int>(k);
            // One element longer than the description and zeroed, so the text ends even if the
            // description fills its array.
            wchar_t text[PHYSICAL_MONITOR_DESCRIPTION_SIZE + 1] = {};
            for (int i = 0; i < PHYSICAL_MONITOR_DESCRIPTION_SIZE; ++i)
                text[i] = physical[k].szPhysicalMonitorDescription[i];
            std::string description = vcpctl::to_utf8(text);
            std::optional<std::string> fingerprint;
            m.name = description;
            // EDIDs are matched to physical monitors by position. Without one, the fingerprint
            // stays empty and the description serves as the name.
            if (k < edids.size() && edids[k]) {
                auto &edid = *edids[k];
                fingerprint = vcpb::edid::fingerprint(edid.data(), edid.size());
                if (auto decoded = vcpb::edid::decode(edid.data(), edid.size()); decoded && decoded->product_name) {
                    std::string model = trimmed(*decoded->product_name);
                    if (!model.empty()) m.name = model;
                }
            }
            if (m.name.empty()) m.name = "Monitor " + std::to_string(out.size() + 1);
            // out.size() is this monitor's place, as it is not added yet. Skipped displays leave
            // no gaps, and the worker below gets the same number.
            m.id = monitor_id(fingerprint, description, static_cast<int>(out.size()));
            m.worker = std::make_unique<Worker>(physical[k].hPhysicalMonitor, static_cast<int>(out.size()), window,
                                                generation);
            out.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace tray
