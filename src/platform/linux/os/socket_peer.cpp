#include "platform/linux/os/socket_peer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os {

std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

std::string peer_problem(int fd, bool root_too, const std::string &what) {
    auto uid = peer_uid(fd);
    if (!uid) return "cannot tell who runs " + what;
    if (*uid == xdg::user() || (root_too && *uid == 0)) return {};
    return what + " runs as uid " + std::to_string(*uid) + ", not as this user (uid " + std::to_string(xdg::user()) +
           ")";
}

int connect_to_users_socket(const std::string &path, const std::string &what, std::string *why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *why = path + " is no socket path";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *why = what + " cannot be reached: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    std::string problem = peer_problem(fd, false, what);
    if (!problem.empty()) {
        *why = problem;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vcpb::platform::linux_os
