#include "viewer/server.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "common/error.hpp"
#include "common/output.hpp"
#include "common/parallel.hpp"
#include "common/utf8.hpp"
#include "viewer/assets.hpp"

// The process environment, handed to posix_spawnp so that the spawned program inherits it.
extern char** environ;

namespace quarn::viewer {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHost = "127.0.0.1";
constexpr std::size_t kSearchLimitDefault = 20;
constexpr std::uint64_t kSearchLimitMax = 100;

// Value of one hex digit of either case, or -1 so that callers can reject the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte; a "%" not
// followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For example, "%4a" gives 4 * 16 + 10 = 74; i then skips the two digits.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // Bytes made from %XX escapes need not form valid UTF-8, so the result goes through the lossy
    // decoder before it is compared as a key or used as a query.
    return common::decode_utf8_lossy(out);
}

void write_line_stderr(const std::string& line) { common::print_err(line + "\n"); }

HttpAnswer text_answer(int status, std::string_view type, std::string body) {
    return {status, std::string(type), std::move(body), {}};
}

HttpAnswer search_answer(const ViewerState& state, std::string_view query) {
    const auto params = parse_search_params(query);
    if (!params) {
        return text_answer(400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + params.error());
    }
    // A given limit is capped at kSearchLimitMax, so limit=500 becomes 100 and limit=0 stays 0; a
    // missing limit means 20.
    const std::size_t limit =
        params->limit ? static_cast<std::size_t>(std::min(*params->limit, kSearchLimitMax)) : kSearchLimitDefault;
    return text_answer(200, kJson, search_query_text(*state.search, params->q.value_or(""), limit));
}

HttpAnswer asset_answer(std::string_view path) {
    // All leading slashes are dropped; "/", "//" or an empty path have no name left and ask for
    // index.html.
    const std::size_t first = path.find_first_not_of('/');
    const std::string_view name = first == std::string_view::npos ? std::string_view("index.html") : path.substr(first);
    if (const EmbeddedAsset* asset = lookup_asset(name)) {
        return text_answer(200, guess_content_type(name),
                           std::string(reinterpret_cast<const char*>(asset->data.data()), asset->data.size()));
    }
    // A name with no embedded asset is answered with index.html as text/html and status 200; 404
    // comes only when index.html itself is not embedded.
    if (const EmbeddedAsset* page = lookup_asset("index.html")) {
        return text_answer(200, "text/html",
                           std::string(reinterpret_cast<const char*>(page->data.data()), page->data.size()));
    }
    return text_answer(404, "", "");
}

}  // namespace

common::Expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    // The error texts are part of the 400 body that search_answer sends.
    if (text.empty()) return std::string("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::string("invalid digit found in string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Once the value would pass 2^64-1, the loop stops accumulating but keeps scanning. A
        // later non-digit therefore still reports an invalid digit, not an overflow.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) value = value * 10 + d;
    }
    if (overflow) return std::string("number too large to fit in target type");
    return value;
}

common::Expected<SearchParams, std::string> parse_search_params(std::string_view query) {
    SearchParams params;
    std::size_t start = 0;
    // Using <= lets the last pair be read after the final '&'. Empty pairs such as those in
    // "q=a&&" are skipped, and unknown keys are ignored.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string key = form_decode(pair.substr(0, eq));
        // A key with no '=' gets an empty value, so a bare "limit" fails with "limit: cannot parse
        // integer from empty string".
        const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (key == "q") {
            if (params.q) return std::string("duplicate field `q`");
            params.q = value;
        } else if (key == "limit") {
            if (params.limit) return std::string("duplicate field `limit`");
            const auto n = parse_u64(value);
            if (!n) return "limit: " + n.error();
            params.limit = *n;
        }
    }
    return params;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
    std::string_view name = host;
    // An IPv6 literal keeps its colons inside brackets.
    const std::size_t after_name = host.starts_with('[') ? host.find(']') : 0;
    if (after_name == std::string_view::npos) return false;
    if (const std::size_t colon = host.find(':', after_name); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        const auto n = parse_u64(host.substr(colon + 1));
        // The port must match the bound port exactly. parse_u64 accepts a leading "+", so ":+8080"
        // is refused here explicitly.
        if (!n || *n != port || host[colon + 1] == '+') return false;
    }
    if (name == kHost || name == "[::1]") return true;
    // 9 is the length of "localhost", which is compared with ASCII letters folded to lower case.
    if (name.size() != 9) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "localhost"[i]) return false;
    }
    return true;
}

HttpAnswer answer_request(const ViewerState& state, const HttpRequest& request) {
    const std::string_view target = request.target;
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (path.empty()) path = "/";
    const bool readable = request.method == "GET" || request.method == "HEAD";
    const bool api = path == "/api/specs" || path == "/api/search";
    // The method check comes before the body check, so a POST with a body to an API path gets 405.
    // Non-API paths are served as assets whatever the method.
    if (api && !readable) return {405, "", "", {{"Allow", "GET, HEAD"}}};
    // No path takes a body.
    if (request.has_content) return {413, "", "", {}};
    if (api) {
        if (path == "/api/specs") {
            // Written from the state itself: a large project's document is
            // tens of megabytes, too much to copy for every request.
            HttpAnswer answer = text_answer(200, kJson, "");
            // The answer points into the state instead of holding a copy; this relies on state_
            // keeping the state alive while the answer is written.
            answer.prepared = &state.specs_json;
            return answer;
        }
        return search_answer(state, query);
    }
    return asset_answer(path);
}

ViewerServer::ViewerServer(std::shared_ptr<const ViewerState> state) : state_(std::move(state)) {
    // The handler reads port_ on every request, so hosts are checked against the port that bind()
    // sets.
    server_ = make_http_server([this](const HttpRequest& request) {
        // A page on another site whose name resolves here must not read specs.
        if (!host_allowed(request.host, port_)) return HttpAnswer{403, "", "", {}};
        return answer_request(*state_, request);
    });
}

ViewerServer::~ViewerServer() = default;

std::uint16_t ViewerServer::bind(std::uint16_t port) {
    int err = 0;
    const std::uint16_t bound = server_->bind(std::string(kHost), port, err);
    // A returned port of 0 means failure; the system's error text is used when err was set.
    if (bound == 0) throw Error(err != 0 ? os_error_text(err) : std::string("failed to listen on 127.0.0.1"));
    port_ = bound;
    return port_;
}

bool ViewerServer::serve() { return server_->listen(); }

void ViewerServer::stop() { server_->stop(); }

void open_in_browser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // Spawning searches PATH for the program; a failed spawn leaves no child, so there is nothing
    // to reap.
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // Reaped in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        // waitpid is retried only when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void serve_viewer(const std::vector<std::filesystem::path>& spec_roots, const std::filesystem::path& project_root,
                  const config::RunnerMap& runners, std::uint16_t port, bool open_browser) {
    // Mapping the HTTP module and its TLS libraries takes about as long as
    // parsing a thousand clauses: it is loaded beside start-up. A broken
    // install is still told first, and alone.
    std::shared_ptr<const ViewerState> state;
    std::exception_ptr failures[2];  // start-up, the module
    // Two tasks on up to two threads; each task stores its own exception so that neither escapes
    // run_parallel.
    common::run_parallel(2, 2, [&](std::size_t task) {
        try {
            if (task == 0) {
                state = build_viewer_state(spec_roots, project_root, runners);
            } else {
                load_http_module();
            }
        } catch (...) {
            failures[task] = std::current_exception();
        }
    });
    // A module failure is rethrown first, even when building the state failed too.
    if (failures[1]) std::rethrow_exception(failures[1]);
    if (failures[0]) std::rethrow_exception(failures[0]);
    write_line_stderr("Proof index built: " + std::to_string(state->proofs) + " proofs across " +
                      std::to_string(state->proven_clauses) + " clauses");
    write_line_stderr("Search index built: " + std::to_string(state->search->entries.size()) + " clauses indexed");
    ViewerServer server(std::move(state));
    const std::uint16_t bound = server.bind(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(bound);
    write_line_stderr("Serving quarn viewer at " + url);
    if (open_browser) open_in_browser(url);
    // serve() blocks; a false return means serving failed and becomes an Error.
    if (!server.serve()) throw Error("the viewer server stopped serving");
}

}  // namespace quarn::viewer
