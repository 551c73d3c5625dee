// The tray's monitors: each physical monitor found, who it is, and a worker
// thread of its own that makes its DDC/CI exchanges, since dxva2's calls
// block for tens of milliseconds (seconds for a capabilities string) and a
// monitor that does not answer must hold up neither the others nor the
// window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/sdk.h"
#include "policy/jobs.h"

namespace tray {

// What a worker reports to the window, posted as kWorkerReport with the
// worker's generation in wParam and this record (the window's to delete) in
// lParam.
struct Report {
    int monitor = 0;  // place in the list
    Job job;
    bool ok = false;
    uint32_t current = 0, maximum = 0;  // read, ensure
    bool wrote = false;                 // ensure: the value differed and was written
    std::string capabilities;           // capabilities
};
constexpr UINT kWorkerReport = WM_APP + 10;

class Worker {
   public:
    // Takes over the physical monitor's handle, which the worker's thread
    // destroys when it ends.
    Worker(HANDLE physical, int monitor, HWND window, unsigned generation);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void set(uint8_t code, uint32_t value);
    void ensure(uint8_t code, uint32_t value);
    void read(uint8_t code);
    void capabilities();

   private:
    struct Shared;
    static DWORD WINAPI run(void *shared);
    template <typename Change>
    void change(Change &&c);

    Shared *shared_;
    HANDLE thread_ = nullptr;
};

struct Monitor {
    HMONITOR display = nullptr;  // the display monitor it shows
    std::wstring device;         // "\\.\DISPLAY1"
    int physical = 0;            // its place behind the display
    std::string name;            // the model from its EDID, else its description
    std::string id;              // policy/settings.h monitor_id()
    std::unique_ptr<Worker> worker;

    // What the window knows of it.
    std::optional<uint32_t> brightness, maximum;  // VCP 0x10
    std::string capabilities;                     // raw, once read
    bool capabilities_known = false;
};

// Every physical monitor of every display, each with its worker started.
std::vector<Monitor> find_monitors(HWND window, unsigned generation);

}  // namespace tray
