// The stand-in session service (standin_service.py) run by a test or a
// bench, on the bus its environment names, with a log of every call.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "x_session.h"

namespace desktop_test {

using Json = nlohmann::json;

class StandInService {
   public:
    // Each with a log of its own.
    StandInService(const Json &config, const std::string &folder)
        : log_(folder + "/calls-" + std::to_string(++started()) + ".jsonl") {
        std::string file = folder + "/standin.json";
        std::ofstream(file) << config.dump();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        pid_ = spawn({"/usr/bin/python3", VCPB_STANDIN_SERVICE, file, log_}, -1, out[1]);
        close(out[1]);
        try {
            if (read_line(out[0], std::chrono::steady_clock::now() + kBound) != "ready")
                throw std::runtime_error("the stand-in service did not start");
        } catch (...) {
            close(out[0]);
            stop();
            throw;
        }
        close(out[0]);
    }
    ~StandInService() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Every call taken so far, in order.
    std::vector<Json> calls(const std::string &member = "") const {
        std::vector<Json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            Json call = Json::parse(line);
            if (member.empty() || call["member"] == member) out.push_back(call);
        }
        return out;
    }

   private:
    static int &started() {
        static int n = 0;
        return n;
    }
    std::string log_;
    pid_t pid_ = -1;
};

}  // namespace desktop_test
