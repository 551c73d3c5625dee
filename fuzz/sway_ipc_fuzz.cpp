// The sway desktop source's reader of IPC messages over any bytes: the
// input, cut into pieces at sizes it chooses itself, is fed to the frame
// reader as the socket would deliver it, and every whole message goes to
// the parser of its kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "platform/linux/desktop/sway_ipc.h"

namespace ipc = vcpb::platform::linux_os::sway_ipc;
using vcpb::fuzz::require;

namespace {

void check_window(const ipc::Window &w, bool from_event) {
    require(!from_event || w.id != 0, "a focus event named no window");
    require(!w.pid || (*w.pid > 0 && *w.pid <= (1u << 22)), "a process id no kernel gives");
    require(w.id != 0 || (!w.pid && w.app_id.empty()), "no window, yet a process or an app_id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the pieces the stream arrives in.
    std::size_t piece = 1 + data[0] % 64;
    ++data, --size;
    ipc::Reader reader;
    std::size_t delivered = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t n = std::min(piece, size - at);
        reader.feed(reinterpret_cast<const char *>(data) + at, n);
        ipc::Message m;
        ipc::Reader::Next next;
        while ((next = reader.next(&m)) == ipc::Reader::Next::message) {
            delivered += ipc::kHeaderSize + m.payload.size();
            require(m.payload.size() <= (m.type == ipc::kGetTree ? ipc::kTreeLimit : ipc::kEventLimit),
                    "a message past its limit was delivered");
            bool malformed = false;
            if (auto w = ipc::focus_of_window_event(m.payload, &malformed)) {
                require(!malformed, "a malformed event gave a focus");
                check_window(*w, true);
            }
            if (auto w = ipc::focus_in_tree(m.payload)) check_window(*w, false);
        }
        if (next == ipc::Reader::Next::bad_stream) break;
    }
    require(delivered <= size, "more was delivered than came");
    return 0;
}
