// The spec viewer on a generated project of about 10,000 clauses:
// - /api/search under 64 concurrent keep-alive connections (one client thread
//   each, then two or four polling client threads): latency
//   percentiles (target p99 < 5 ms) and throughput;
// - /api/specs throughput against the same server library answering a static
//   string of the same size (target: within 1.5x);
// - start-up as a user waits for it: the whole `quarn view` process from its
//   start to the first page served, against the whole `quarn check` process
//   on the same project (target: within 2x), as the median of per-iteration
//   ratios of the two, timed in alternating order.
// Minor page faults beside every time. Under load the servers run in this
// process, so theirs are this process's while the load runs, the client's
// threads included, per request (the counters ending in "request_faults").

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "corpus.hpp"
#include "faults.hpp"
#include "scratch_project.hpp"
#include "spec/graph.hpp"
#include "spec/walk.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// About 10,000 clauses (with their fallbacks) in generated specs, and one
// generated test file per spec section for a rust runner.
class Project : quarn::bench::ScratchProject {
public:
    Project() : ScratchProject("viewer") {
        const auto files = quarn::bench::make_spec_corpus({.files = 165, .seed = 0x71e3});
        quarn::bench::write_corpus(files, root() / "quarn");
        auto graph = quarn::spec::SpecGraph::from_roots({root() / "quarn"});
        if (!graph.has_value()) throw std::runtime_error("corpus has spec errors");
        for (const auto& spec : graph->specs) {
            for (const quarn::spec::WalkEvent& e : quarn::spec::SpecWalk(spec.sections)) {
                if (!e.has_clause()) continue;
                ++clauses_;
                words_.emplace_back(e.clause->text().substr(0, e.clause->text().find(' ')));
            }
        }
        // A runner whose tests exist: every tenth top-level clause has a test file.
        std::size_t n = 0;
        for (const auto& spec : graph->specs) {
            for (const auto& section : spec.sections) {
                for (const auto& clause : section.clauses) {
                    if (n++ % 10 != 0) continue;
                    std::string rel;
                    std::string id(clause.id());
                    for (std::size_t at; (at = id.find("::")) != std::string::npos;) {
                        rel += id.substr(0, at) + "/";
                        id.erase(0, at + 2);
                    }
                    const fs::path file = root() / "tests" / (rel + id + "_test.rs");
                    fs::create_directories(file.parent_path());
                    std::ofstream(file) << "/// Checks it.\n#[test]\nfn checks() {\n    assert!(true);\n}\n";
                }
            }
        }
        runners_["rust"].test_dir = "tests";
        // The same project for the `view` and `check` processes.
        std::ofstream(root() / "quarn.toml")
            << "[project]\nname = \"bench\"\n\n[generator]\n\n[runner.rust]\ntest_dir = \"tests\"\n";
        // Silence the two start-up lines while benchmarks build the state.
        std::fflush(stderr);
        saved_stderr_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
        state_ = quarn::viewer::build_viewer_state({root() / "quarn"}, root(), runners_);
    }
    ~Project() { ::dup2(saved_stderr_, 2); }
    [[nodiscard]] std::shared_ptr<const quarn::viewer::ViewerState> build() const {
        return quarn::viewer::build_viewer_state({root() / "quarn"}, root(), runners_);
    }
    using ScratchProject::root;
    [[nodiscard]] std::size_t clauses() const { return clauses_; }
    [[nodiscard]] const std::vector<std::string>& words() const { return words_; }
    [[nodiscard]] const std::shared_ptr<const quarn::viewer::ViewerState>& state() const { return state_; }

private:
    quarn::config::RunnerMap runners_;
    std::size_t clauses_ = 0;
    std::vector<std::string> words_;
    std::shared_ptr<const quarn::viewer::ViewerState> state_;
    int saved_stderr_ = -1;
};

const Project& project() {
    static const Project p;
    return p;
}

// One keep-alive connection that sends GETs and reads whole answers.
class Connection {
public:
    explicit Connection(std::uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw std::runtime_error("connect");
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The body length of the answer; throws when the connection breaks.
    std::size_t get(const std::string& target) {
        send(target);
        std::optional<std::size_t> length;
        while (!(length = take())) fill();
        return *length;
    }

    void send(const std::string& target) {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("send");
        }
    }
    // The body length of a whole answer in the buffer, removed from it. The
    // head is looked at once, and the length read in place: copying the rest
    // of the buffer for each answer cost the client more than the server's
    // search.
    std::optional<std::size_t> take() {
        if (!body_length_) {
            const std::size_t head_end = buffer_.find("\r\n\r\n");
            if (head_end == std::string::npos) return std::nullopt;
            const std::size_t at = buffer_.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) throw std::runtime_error("no Content-Length");
            std::size_t length = 0;
            const char* digits = buffer_.data() + at + 16;
            if (std::from_chars(digits, buffer_.data() + head_end, length).ec != std::errc()) {
                throw std::runtime_error("bad Content-Length");
            }
            head_length_ = head_end + 4;
            body_length_ = length;
        }
        if (buffer_.size() < head_length_ + *body_length_) return std::nullopt;
        const std::size_t length = *body_length_;
        buffer_.erase(0, head_length_ + length);
        body_length_.reset();
        return length;
    }
    [[nodiscard]] int fd() const { return fd_; }

    void fill() {
        char chunk[1 << 16];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n <= 0) throw std::runtime_error("recv");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }

private:
    std::uint16_t port_;
    int fd_ = -1;
    std::string buffer_;
    std::size_t head_length_ = 0;
    std::optional<std::size_t> body_length_;  // of the answer whose head is read
};

struct Load {
    std::vector<double> latencies_ms;
    double seconds = 0;
    std::size_t bytes = 0;
};

// `connections` threads, each on its own keep-alive connection, sending
// `per_connection` requests built by `target(thread, i)` back to back.
template <class Target>
Load drive(std::uint16_t port, int connections, int per_connection, Target target) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::size_t> bytes(static_cast<std::size_t>(connections));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < connections; ++t) {
        threads.emplace_back([&, t] {
            Connection c(port);
            auto& mine = latencies[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(per_connection));
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < per_connection; ++i) {
                const std::string path = target(t, i);
                const auto start = Clock::now();
                bytes[static_cast<std::size_t>(t)] += c.get(path);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    }
    while (ready < connections) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    threads.clear();
    Load load;
    load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : latencies) load.latencies_ms.insert(load.latencies_ms.end(), l.begin(), l.end());
    for (const std::size_t b : bytes) load.bytes += b;
    std::sort(load.latencies_ms.begin(), load.latencies_ms.end());
    return load;
}

// The same load from a light client: `connections` keep-alive connections
// shared by `client_threads` threads that wait on all of theirs with poll, so
// the client needs a few cores rather than one thread per connection.
template <class Target>
Load drive_multiplexed(std::uint16_t port, int connections, int client_threads, int per_connection, Target target) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(client_threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < client_threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Connection>> mine;
            std::vector<int> ids;
            for (int c = t; c < connections; c += client_threads) {
                mine.push_back(std::make_unique<Connection>(port));
                ids.push_back(c);
            }
            auto& out = latencies[static_cast<std::size_t>(t)];
            out.reserve(mine.size() * static_cast<std::size_t>(per_connection));
            std::vector<int> sent(mine.size(), 0);
            std::vector<Clock::time_point> started(mine.size());
            ++ready;
            while (!go) std::this_thread::yield();
            std::size_t open = mine.size();
            for (std::size_t k = 0; k < mine.size(); ++k) {
                started[k] = Clock::now();
                mine[k]->send(target(ids[k], sent[k]++));
            }
            std::vector<pollfd> fds;
            while (open > 0) {
                fds.clear();
                for (const auto& c : mine) fds.push_back({c ? c->fd() : -1, POLLIN, 0});
                if (::poll(fds.data(), fds.size(), 1000) < 0) throw std::runtime_error("poll");
                for (std::size_t k = 0; k < mine.size(); ++k) {
                    if (!mine[k] || (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
                    mine[k]->fill();
                    while (mine[k] && mine[k]->take()) {
                        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started[k]).count());
                        if (sent[k] == per_connection) {
                            mine[k].reset();
                            --open;
                        } else {
                            started[k] = Clock::now();
                            mine[k]->send(target(ids[k], sent[k]++));
                        }
                    }
                }
            }
        });
    }
    while (ready < client_threads) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    threads.clear();
    Load load;
    load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : latencies) load.latencies_ms.insert(load.latencies_ms.end(), l.begin(), l.end());
    std::sort(load.latencies_ms.begin(), load.latencies_ms.end());
    return load;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// The viewer's server on a free port, serving until destroyed.
struct RunningViewer {
    explicit RunningViewer(std::shared_ptr<const quarn::viewer::ViewerState> state) : server(std::move(state)) {
        port = server.bind(0);
        thread = std::jthread([this] { server.serve(); });
        for (int i = 0; i < 100; ++i) {
            try {
                Connection c(port);
                c.get("/api/search?q=x");
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~RunningViewer() { server.stop(); }
    quarn::viewer::ViewerServer server;
    std::uint16_t port = 0;
    std::jthread thread;
};

std::string encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void BM_SearchUnderLoad(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const int client_threads = static_cast<int>(state.range(1));
    RunningViewer viewer(project().state());
    const auto& words = project().words();
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < 512; ++i) {
        targets.push_back("/api/search?q=" + encode(words[(i * 7919) % words.size()]) + "&limit=30");
    }
    Load all;
    long faults = 0;
    for (auto _ : state) {
        auto target = [&](int t, int i) { return targets[static_cast<std::size_t>(t * 131 + i) % targets.size()]; };
        // Read outside the load's own time, which is the one reported.
        const long faults_before = quarn::bench::process_minor_faults();
        Load load = client_threads == 0 ? drive(viewer.port, connections, 200, target)
                                        : drive_multiplexed(viewer.port, connections, client_threads, 200, target);
        faults += quarn::bench::process_minor_faults() - faults_before;
        state.SetIterationTime(load.seconds);
        all.seconds += load.seconds;
        all.latencies_ms.insert(all.latencies_ms.end(), load.latencies_ms.begin(), load.latencies_ms.end());
    }
    std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
    state.counters["clauses"] = static_cast<double>(project().clauses());
    state.counters["p50_ms"] = percentile(all.latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(all.latencies_ms, 0.99);
    state.counters["max_ms"] = all.latencies_ms.empty() ? 0 : all.latencies_ms.back();
    state.counters["requests_per_s"] = static_cast<double>(all.latencies_ms.size()) / all.seconds;
    state.counters["request_faults"] =
        static_cast<double>(faults) / static_cast<double>(std::max<std::size_t>(all.latencies_ms.size(), 1));
}
// {connections, client threads}: one client thread per connection, then the
// same connections from two and from four polling client threads.
BENCHMARK(BM_SearchUnderLoad)
    ->Args({64, 0})
    ->Args({64, 2})
    ->Args({64, 4})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Requests per second for /api/specs from the viewer and for a plain server
// of the same library answering a string of the same size, alternately.
void BM_SpecsAgainstStaticString(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const std::string& document = project().state()->specs_json;
    RunningViewer viewer(project().state());
    httplib::Server plain;
    plain.Get("/static", [&document](const httplib::Request&, httplib::Response& res) {
        res.set_content(document, "application/json");
    });
    plain.set_keep_alive_max_count(1 << 30);
    const int plain_port = plain.bind_to_any_port("127.0.0.1");
    std::jthread plain_thread([&plain] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> ratios;
    double viewer_rps = 0;
    double plain_rps = 0;
    long viewer_faults = 0;
    long plain_faults = 0;
    long requests = 0;
    for (auto _ : state) {
        const int per = 40;
        // Each side's faults read around its load, outside the load's own time.
        const long before_viewer = quarn::bench::process_minor_faults();
        const Load v = drive(viewer.port, connections, per, [](int, int) { return std::string("/api/specs"); });
        const long before_plain = quarn::bench::process_minor_faults();
        const Load p = drive(static_cast<std::uint16_t>(plain_port), connections, per,
                             [](int, int) { return std::string("/static"); });
        viewer_faults += before_plain - before_viewer;
        plain_faults += quarn::bench::process_minor_faults() - before_plain;
        requests += connections * per;
        state.SetIterationTime(v.seconds);
        ratios.push_back(v.seconds / p.seconds);
        viewer_rps = std::max(viewer_rps, connections * per / v.seconds);
        plain_rps = std::max(plain_rps, connections * per / p.seconds);
    }
    plain.stop();
    std::sort(ratios.begin(), ratios.end());
    state.counters["document_bytes"] = static_cast<double>(document.size());
    state.counters["viewer_rps"] = viewer_rps;
    state.counters["static_rps"] = plain_rps;
    state.counters["x_static_median"] = ratios[ratios.size() / 2];
    state.counters["viewer_request_faults"] = static_cast<double>(viewer_faults) / static_cast<double>(requests);
    state.counters["static_request_faults"] = static_cast<double>(plain_faults) / static_cast<double>(requests);
}
BENCHMARK(BM_SpecsAgainstStaticString)->Arg(8)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// CPU time of the whole process: the plain builds run their work on
// threads of their own.
double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// `quarn` started with `args` in the project, standard output to /dev/null
// and standard error to the pipe `err` when it is given.
pid_t start_quarn(const std::vector<std::string>& args, int err = -1) {
    std::vector<std::string> words{QUARN_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, project().root().c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start quarn");
    return pid;
}

// A whole process timed, and the page faults the kernel counted for it.
struct Timed {
    double seconds = 0;
    long faults = 0;
};

// The end of `pid`, with its page faults.
long reap(pid_t pid, int& status) {
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return usage.ru_minflt;
}

// From starting `quarn check` to its end.
Timed time_check() {
    const auto start = Clock::now();
    const pid_t pid = start_quarn({"check"});
    int status = 0;
    const long faults = reap(pid, status);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("quarn check failed");
    return {seconds, faults};
}

// From starting `quarn view` to the whole specs document it serves at
// /api/specs received; the viewer is stopped afterwards, outside the time
// (its faults are counted to its end, which adds the one answer's).
Timed time_view() {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto start = Clock::now();
    const pid_t pid = start_quarn({"view", "--no-open", "--port", "0"}, err[1]);
    ::close(err[1]);
    const std::string serving = "Serving quarn viewer at http://127.0.0.1:";
    std::string text;
    std::size_t at = std::string::npos;
    while ((at = text.find(serving)) == std::string::npos || text.find('\n', at) == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::read(err[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(err[0]);
            throw std::runtime_error("quarn view ended before serving: " + text);
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(at + serving.size())));
    const std::size_t document = Connection(port).get("/api/specs");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::close(err[0]);
    int status = 0;
    const long faults = reap(pid, status);
    if (document == 0) throw std::runtime_error("quarn view served an empty document");
    return {seconds, faults};
}

// Whole-process start-up of `view` against `check` on the same project,
// alternating which goes first.
void BM_ViewStartupToCheck(benchmark::State& state) {
    std::vector<double> ratios, view_faults, check_faults;
    double best_view = 1e9;
    double best_check = 1e9;
    int round = 0;
    for (auto _ : state) {
        Timed view;
        Timed check;
        if (round++ % 2 == 0) {
            check = time_check();
            view = time_view();
        } else {
            view = time_view();
            check = time_check();
        }
        ratios.push_back(view.seconds / check.seconds);
        view_faults.push_back(static_cast<double>(view.faults));
        check_faults.push_back(static_cast<double>(check.faults));
        best_view = std::min(best_view, view.seconds);
        best_check = std::min(best_check, check.seconds);
        state.SetIterationTime(view.seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(view_faults.begin(), view_faults.end());
    std::sort(check_faults.begin(), check_faults.end());
    state.counters["check_ms"] = best_check * 1e3;
    state.counters["view_ms"] = best_view * 1e3;
    state.counters["x_check_median"] = ratios[ratios.size() / 2];
    state.counters["view_faults"] = view_faults[view_faults.size() / 2];
    state.counters["check_faults"] = check_faults[check_faults.size() / 2];
}
BENCHMARK(BM_ViewStartupToCheck)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// One search at a time on one thread, answer written: what a request costs
// the server.
void BM_SearchQuery(benchmark::State& state) {
    const auto& index = *project().state()->search;
    const auto& words = project().words();
    std::size_t i = 0;
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        auto result = quarn::viewer::search_query_text(index, words[(i++ * 7919) % words.size()], 30);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SearchQuery)->Unit(benchmark::kMicrosecond);

// The start-up phases one by one, for the breakdown.
void BM_StartupPhases(benchmark::State& state) {
    const fs::path specs = project().root() / "quarn";
    auto graph = quarn::spec::SpecGraph::from_roots({specs});
    quarn::config::RunnerMap runners;
    runners["rust"].test_dir = "tests";
    double proofs_s = 0, document_s = 0, search_s = 0;
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        double t = cpu_seconds();
        const auto index = quarn::viewer::collect_proofs(runners, project().root());
        quarn::viewer::LayoutProofs layout(runners, project().root());
        proofs_s += cpu_seconds() - t;
        t = cpu_seconds();
        const std::string doc =
            quarn::viewer::specs_document_json(graph->specs,
                                               {index, [&layout](const quarn::spec::Clause&, const std::string& id) {
                                                    return layout.find(id);
                                                }});
        benchmark::DoNotOptimize(doc);
        document_s += cpu_seconds() - t;
        t = cpu_seconds();
        auto search = quarn::viewer::search_index_build(graph->specs);
        benchmark::DoNotOptimize(search);
        search_s += cpu_seconds() - t;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["proofs_ms"] = proofs_s / n * 1e3;
    state.counters["document_ms"] = document_s / n * 1e3;
    state.counters["search_index_ms"] = search_s / n * 1e3;
}
BENCHMARK(BM_StartupPhases)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
