// Who is at the other end of a local socket, by the kernel's own record
// (SO_PEERCRED: the credentials the peer had when the connection was made).
// A socket's path can be checked and then swapped for another before the
// connection is made, by anyone who can change one of its folders or
// links; the peer's credentials cannot, so a connection to a bus or a
// compositor of the user's counts only once they are the user's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vcpb::platform::linux_os {

// The uid of the connected socket's peer; nothing when the kernel tells
// none (not a local socket).
std::optional<uid_t> peer_uid(int fd);

// Why the peer of the connected socket is not the user (or root, when
// root_too is set), or empty when it is. what names the peer in the
// reason: "the sway server at /run/user/1000/sway-ipc.sock".
std::string peer_problem(int fd, bool root_too, const std::string &what);

// A stream connection to the local socket at path whose peer is the user;
// -1 with the reason in *why otherwise (the descriptor closed).
int connect_to_users_socket(const std::string &path, const std::string &what, std::string *why);

}  // namespace vcpb::platform::linux_os
