// Every file the tools write (a dump, the session service's remembered
// values, the tray's settings, the GNOME Shell extension's files) is
// replaced whole or left as it was, and never written through something
// another user put in the way: the new content goes to a file of a fresh,
// unpredictable name in the target's own folder, made so that nothing that
// was there before is opened (O_CREAT|O_EXCL|O_NOFOLLOW; on Windows
// CREATE_NEW), and is then renamed over the target. A reader, or a second
// writer at the same time, sees the old file or the new one, never a mix.
//
// The target itself may be a link: the rename replaces the link, not what
// it points to. In a shared folder with the sticky bit (/tmp), another
// user's file of the target's name cannot be replaced, and the write fails.
#pragma once

#include <string>
#include <string_view>

namespace vcpctl {

struct ReplaceOptions {
    // The new file's permission bits: 0600 when set, for what only the
    // user may read, whatever the target had; else those of the target
    // when it is a regular file of the user's, or 0666 less the umask.
    bool private_to_user = false;
    // Flushed to the disk before the rename (and the folder after it), so
    // that a crash leaves the old file or the new one, never an empty one.
    bool durable = true;
};

// Writes bytes as the whole of the file at path (UTF-8; on Windows opened by
// its UTF-16 name). False with the reason in *why ("... : Permission
// denied"), the target as it was and no temporary file left.
bool replace_file(const std::string &path, std::string_view bytes, std::string *why,
                  const ReplaceOptions &options = {});

}  // namespace vcpctl
