#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

extern char **environ;

namespace vcpb::emulator {

namespace {

namespace fs = std::filesystem;

// What nobody runs must lie where nobody can read it, and the build folder
// may be private to root (mktemp -d makes it 0700): the program and every
// library preloaded by path are copied into a folder anyone may read, for
// the one run.
class CopiesForNobody {
   public:
    CopiesForNobody(std::vector<std::string> &argv, std::vector<std::string> &env) {
        char name[] = "/tmp/vcpb-nobody-XXXXXX";
        if (!::mkdtemp(name)) return;
        folder_ = name;
        std::error_code failed;
        fs::permissions(folder_, fs::perms(0755), failed);
        argv[0] = copy(argv[0]);
        for (auto &entry : env) {
            if (entry.rfind("LD_PRELOAD=", 0) != 0) continue;
            std::string list = entry.substr(std::strlen("LD_PRELOAD=")), item, copied;
            std::istringstream items(list);
            while (std::getline(items, item, ':')) {
                if (item.empty()) continue;
                copied += (copied.empty() ? "" : ":") + (item[0] == '/' ? copy(item) : item);
            }
            entry = "LD_PRELOAD=" + copied;
        }
    }
    ~CopiesForNobody() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    CopiesForNobody(const CopiesForNobody &) = delete;
    CopiesForNobody &operator=(const CopiesForNobody &) = delete;

   private:
    std::string copy(const std::string &file) {
        fs::path to = folder_ / (std::to_string(copies_++) + "-" + fs::path(file).filename().string());
        std::error_code failed;
        if (!fs::copy_file(file, to, failed)) return file;  // the run then fails as it would have
        fs::permissions(to, fs::perms(0755), failed);
        return to.string();
    }
    fs::path folder_;
    int copies_ = 0;
};

}  // namespace

Run run(const std::vector<std::string> &argv, const RunOptions &options) {
    Run r;
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (auto &u : options.unset) drop |= u == name;
        for (auto &s : options.set) drop |= s.substr(0, s.find('=')) == name;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.set.begin(), options.set.end());
    std::vector<std::string> program = argv;
    const bool drop_root = options.as_nobody || options.as_user;
    std::optional<CopiesForNobody> copies;
    if (drop_root) copies.emplace(program, env);
    std::vector<char *> envp, args;
    for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    for (auto &a : program) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    if (options.as_nobody) {
        const passwd *pw = ::getpwnam("nobody");
        if (!pw) return r;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    } else if (options.as_user) {
        uid = *options.as_user;
        gid = *options.as_user;
    }

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
    auto start = std::chrono::steady_clock::now();
    // posix_spawn where it will do: a fork copies this process, with the
    // emulator's threads and heap, which costs about a millisecond that a
    // shell starting the same program does not pay, in every timed run.
    // Dropping root needs a fork. A program that cannot be started gives
    // 127 either way.
    pid_t pid = -1;
    if (!drop_root) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (failed) {
            for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
            r.status = 127;
            return r;
        }
    } else {
        pid = ::fork();
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (drop_root && (::setgroups(0, nullptr) || ::setgid(gid) || ::setuid(uid))) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    auto deadline = start + options.timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        for (auto &f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = ::read(f.fd, buffer, sizeof buffer);
            if (got > 0) {
                (&f == &fds[0] ? r.out : r.err).append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(f.fd);
                f.fd = -1;
                --open;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.elapsed = std::chrono::steady_clock::now() - start;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

}  // namespace vcpb::emulator
