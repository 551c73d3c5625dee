// The user's folders as the XDG base directory rules name them, read one
// way for the whole project: a variable counts only when it holds an
// absolute path (a relative one is ignored, as the rules say), otherwise
// the default under $HOME. The runtime folder has no default and counts
// only when it is also the user's own and private, which the rules demand
// of it: one in a shared place would let another user put a bus or a
// compositor's socket where ours are looked for.
//
// "The user" is the effective uid, the owner of whatever this process
// makes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vcpb::platform::linux_os::xdg {

uid_t user();

// Why the folder at path is not private to the user, or empty when it is:
// looked at without following a link (lstat), it must be a folder of the
// user's, with no permission for its group or for others.
std::string private_folder_problem(const std::string &path);
inline bool is_private_folder(const std::string &path) { return private_folder_problem(path).empty(); }

// $XDG_RUNTIME_DIR when it names a private folder of the user by an
// absolute path; else empty, with the reason in *problem ("XDG_RUNTIME_DIR
// is not set", "... belongs to uid 1000").
std::string runtime_folder(std::string *problem = nullptr);

// $XDG_CACHE_HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME when
// absolute; else ~/.cache, ~/.config, ~/.local/share, ~/.local/state when
// $HOME is absolute; else empty. Never checked for who owns them: that is
// for whoever makes something inside (private_folder_in).
std::string cache_home();
std::string config_home();
std::string data_home();
std::string state_home();
// The absolute entries of $XDG_DATA_DIRS, $XDG_CONFIG_DIRS in their order,
// without a trailing '/'; the defaults (/usr/local/share, /usr/share;
// /etc/xdg) when the variable is unset or names no absolute folder.
std::vector<std::string> data_dirs();
std::vector<std::string> config_dirs();

// The private folder `name` (one component) inside base, made with mode
// 0700 when it is missing and create is set (base too, one level, when it
// is missing). Only in a base that no other user can have put in the way:
// reached through no link of another user's, itself a folder of the user
// or of root; never made through a link that another user planted. The
// folder's path, or empty with the reason in *problem.
std::string private_folder_in(const std::string &base, const std::string &name, bool create,
                              std::string *problem = nullptr);

}  // namespace vcpb::platform::linux_os::xdg
