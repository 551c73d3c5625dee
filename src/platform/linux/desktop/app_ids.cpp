#include "platform/linux/desktop/app_ids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr off_t kEntryLimit = 64 * 1024;

bool read_entry(const std::string &path, std::string &text) {
    // O_NONBLOCK: a FIFO put in the entry's place does not hang the reader.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kEntryLimit;
    if (ok) {
        text.resize(static_cast<std::size_t>(st.st_size));
        ssize_t n = st.st_size ? ::read(fd, text.data(), text.size()) : 0;
        ok = n >= 0;
        if (ok) text.resize(static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

std::vector<std::string> application_folders() {
    std::vector<std::string> folders;
    if (std::string home = xdg::data_home(); !home.empty()) folders.push_back(home + "/applications/");
    for (auto &dir : xdg::data_dirs()) folders.push_back(dir + "/applications/");
    return folders;
}

// The first word of a command line, with the quoting of desktop entries.
std::string first_word(const std::string &line, std::size_t &at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string word;
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) ++at;
            word += line[at];
        }
        if (at < line.size()) ++at;
        return word;
    }
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') word += line[at++];
    return word;
}

}  // namespace

std::string exec_program(const std::string &entry) {
    bool in_main_group = false;
    std::size_t start = 0;
    while (start < entry.size()) {
        std::size_t end = entry.find('\n', start);
        if (end == std::string::npos) end = entry.size();
        std::string line = entry.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group || line.compare(0, 4, "Exec") != 0) continue;
        std::size_t at = 4;
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size() || line[at] != '=') continue;  // Exec[xx]= or another key
        ++at;
        std::string word = first_word(line, at);
        if (word == "env") {
            do word = first_word(line, at);
            while (word.find('=') != std::string::npos);
        }
        return word;
    }
    return {};
}

std::string executable_for_app_id(const std::string &app_id) {
    // An id is a file name here, never a path.
    if (app_id.empty() || app_id.find('/') != std::string::npos || app_id[0] == '.') return app_id;
    std::string lower = app_id;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const std::string &folder : application_folders()) {
        for (const std::string *name : {&app_id, static_cast<const std::string *>(&lower)}) {
            std::string text;
            if (!read_entry(folder + *name + ".desktop", text)) continue;
            std::string program = exec_program(text);
            return program.empty() ? app_id : program;
        }
    }
    return app_id;
}

}  // namespace vcpb::platform::linux_os
