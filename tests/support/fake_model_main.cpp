// The fake model server as a process, for black-box tests and the demo:
//   quarn-fake-model-server --script FILE [--port-file FILE] [--log FILE]
// Prints the port on standard output, then serves until SIGTERM or SIGINT, or
// until the process that started it ends.
// With --log every request is appended to FILE as one JSON line
// {"method", "path", "headers": [[name, value], ...], "body"}.

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_model_server.hpp"

int main(int argc, char** argv) {
    std::string script_path;
    std::string port_file;
    std::string log_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 < argc && arg == "--script")
            script_path = argv[++i];
        else if (i + 1 < argc && arg == "--port-file")
            port_file = argv[++i];
        else if (i + 1 < argc && arg == "--log")
            log_file = argv[++i];
        else {
            std::cerr << "usage: quarn-fake-model-server --script FILE [--port-file FILE] [--log FILE]\n";
            return 2;
        }
    }
    if (script_path.empty()) {
        std::cerr << "quarn-fake-model-server: --script is required\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start
    // A test that dies without stopping the server must not leave it behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    try {
        std::ifstream in(script_path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + script_path);
        auto script = quarn::testing::parse_script(nlohmann::json::parse(in));
        quarn::testing::FakeModelServer server(std::move(script));
        if (!log_file.empty()) {
            std::ofstream(log_file, std::ios::trunc);
            server.log_to(log_file);
        }
        if (!port_file.empty()) {
            std::string tmp = port_file + ".tmp";
            std::ofstream(tmp) << server.port() << '\n';
            std::rename(tmp.c_str(), port_file.c_str());
        }
        std::cout << server.port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::cerr << "quarn-fake-model-server: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
