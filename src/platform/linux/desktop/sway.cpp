// The sway desktop source: sway's IPC socket ($SWAYSOCK), subscribed to
// window events, whose focus changes name the container and the client's
// process as sway took it from the client's socket (for X11 windows under
// Xwayland, their _NET_WM_PID). The window in front at the start comes
// from get_tree.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/linux/desktop/source.h"
#include "platform/linux/desktop/sway_ipc.h"
#include "platform/linux/os/socket_peer.h"
#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os {

namespace {

namespace ipc = sway_ipc;

constexpr int kReplyBoundMs = 2000;   // for the replies read at the start
constexpr std::size_t kKnownWindows = 64;  // processes remembered for window()
// Read per call at most: a peer that never stops sending cannot hold the
// host's thread or grow the buffer without end; the rest stays in the
// socket, which keeps the descriptor readable.
constexpr std::size_t kReadBudget = 4u << 20;

class SwaySource : public DesktopSource {
   public:
    explicit SwaySource(int fd) : fd_(fd) {}
    ~SwaySource() override { close(fd_); }

    const char *name() const override { return "sway IPC"; }
    std::vector<int> fds() const override { return {fd_}; }
    Focus focused() override { return initial_; }

    // Subscribes, then asks for the tree: window events that come before
    // the tree's reply are older than the tree.
    bool start(std::string *why) {
        std::string request = ipc::frame(ipc::kSubscribe, R"(["window"])") + ipc::frame(ipc::kGetTree, "");
        if (!send_all(request)) return *why = "the IPC socket refused the subscription", false;
        ipc::Message m;
        if (!await(ipc::kSubscribe, &m) || m.payload.find("true") == std::string::npos)
            return *why = "sway did not accept the subscription to window events", false;
        if (!await(ipc::kGetTree, &m)) return *why = "sway did not answer get_tree", false;
        auto focus = ipc::focus_in_tree(m.payload);
        if (!focus) return *why = "sway's get_tree reply could not be read", false;
        initial_ = remember(*focus);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    std::optional<Focus> read() override {
        receive();
        std::optional<Focus> latest;
        ipc::Message m;
        while (next(&m)) {
            if (m.type != ipc::kWindowEvent) continue;
            bool malformed = false;
            auto w = ipc::focus_of_window_event(m.payload, &malformed);
            if (malformed) dropped();
            if (w) latest = remember(*w);
        }
        return latest;
    }

    Focus window(uint64_t window) override {
        for (const Focus &f : known_)
            if (f.window == window) return f;
        Focus f;
        f.window = window;
        return f;
    }

    bool lost() const override { return lost_; }

   private:
    bool send_all(const std::string &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what the socket holds, without waiting, up to the budget.
    void receive() {
        char buffer[16384];
        for (std::size_t taken = 0; !lost_ && taken < kReadBudget;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                lost_ = true;
                return;
            }
            reader_.feed(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
        }
    }

    bool next(ipc::Message *m) {
        if (lost_) return false;
        switch (reader_.next(m)) {
            case ipc::Reader::Next::message: return true;
            case ipc::Reader::Next::need_more: return false;
            case ipc::Reader::Next::bad_stream: break;
        }
        // Not sway's framing: nothing more from this socket can be believed.
        dropped();
        lost_ = true;
        return false;
    }

    // The reply of the given type, within the bound; events before it are
    // dropped (the tree is newer).
    bool await(uint32_t type, ipc::Message *m) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyBoundMs);
        while (true) {
            while (next(m))
                if (m->type == type) return true;
            if (lost_) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            receive();
        }
    }

    Focus remember(const ipc::Window &w) {
        Focus f;
        f.window = w.id;
        f.pid = w.pid;
        // The process is what counts; without one the window has none to name.
        if (!f.pid && w.id) f.pid = 0;
        if (w.id) {
            for (auto it = known_.begin(); it != known_.end(); ++it)
                if (it->window == w.id) {
                    known_.erase(it);
                    break;
                }
            known_.push_front(f);
            if (known_.size() > kKnownWindows) known_.pop_back();
        }
        return f;
    }

    // A message that is not what sway sends: counted, told once.
    void dropped() {
        if (dropped_++ == 0 && std::getenv("VCPB_DEBUG"))
            std::fprintf(stderr, "vcpbridge: sway IPC: a malformed message was dropped (further ones are counted)\n");
    }

    int fd_;
    ipc::Reader reader_;
    Focus initial_;
    std::deque<Focus> known_;
    unsigned dropped_ = 0;
    bool lost_ = false;
};

}  // namespace

std::unique_ptr<DesktopSource> open_sway_source(std::string *why) {
    const char *path = std::getenv("SWAYSOCK");
    if (!path || !*path) return *why = "SWAYSOCK is not set", nullptr;
    if (path[0] != '/' || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return *why = std::string("SWAYSOCK=") + path + " is not an absolute socket path", nullptr;
    // Only the user's own socket: another user's could feed us any process.
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return *why = std::string("SWAYSOCK=") + path + " is not a socket", nullptr;
    if (st.st_uid != xdg::user())
        return *why = std::string("SWAYSOCK=") + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")",
               nullptr;
    // The path may lead elsewhere by the time it is connected (a folder or
    // link on it that another user can change): the server reached counts
    // only when the kernel says it is the user's.
    int fd = connect_to_users_socket(path, std::string("the sway server on SWAYSOCK=") + path, why);
    if (fd < 0) return nullptr;
    auto source = std::make_unique<SwaySource>(fd);
    if (!source->start(why)) return nullptr;
    return source;
}

}  // namespace vcpb::platform::linux_os
