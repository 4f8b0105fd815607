#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "config/runner_config.hpp"
#include "viewer/http_server.hpp"
#include "viewer/search.hpp"

// The local HTTP server of the spec viewer.
namespace quarn::viewer {

// What every request is answered from; read-only once serving begins.
struct ViewerState {
    std::string specs_json;  // the specs document, serialised once
    std::shared_ptr<const SearchIndex> search;
    // The proofs indexed, and the clauses they prove.
    std::size_t proofs = 0;
    std::size_t proven_clauses = 0;
};

struct SearchParams {
    std::optional<std::string> q;
    std::optional<std::uint64_t> limit;
};

// A query string read into SearchParams, or the reason it cannot be
// ("duplicate field `q`", "limit: invalid digit found in string").
[[nodiscard]] common::Expected<SearchParams, std::string> parse_search_params(std::string_view query);

// An unsigned decimal number with an optional leading "+", or the reason it
// is not one.
[[nodiscard]] common::Expected<std::uint64_t, std::string> parse_u64(std::string_view text);

// True for "127.0.0.1" and "localhost" (any case), bare or with ":<port>".
[[nodiscard]] bool host_allowed(std::string_view host, std::uint16_t port);

// Routes one request by its method and its target exactly as received
// (path and query, nothing decoded). No path takes a body: a request with
// one is refused, 405 on the API paths for a method other than GET and
// HEAD, else 413.
[[nodiscard]] HttpAnswer answer_request(const ViewerState& state, const HttpRequest& request);

// An HTTP server on 127.0.0.1 answering from `state`. Throws quarn::Error
// when the HTTP module cannot be loaded (http_server.hpp).
class ViewerServer {
public:
    explicit ViewerServer(std::shared_ptr<const ViewerState> state);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and returns the port bound.
    // Throws quarn::Error with the system's error text.
    std::uint16_t bind(std::uint16_t port);
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

private:
    std::shared_ptr<const ViewerState> state_;
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
};

// The state of a project: specs loaded from `spec_roots`, proofs from the
// runners' test directories. Throws "spec parse errors:\n  ..." when a spec
// has errors.
[[nodiscard]] std::shared_ptr<const ViewerState> build_viewer_state(
    const std::vector<std::filesystem::path>& spec_roots, const std::filesystem::path& project_root,
    const config::RunnerMap& runners);

// Builds the state, binds, prints the address, asks the desktop to open it
// when `open_browser`, and serves until the process ends.
void serve_viewer(const std::vector<std::filesystem::path>& spec_roots, const std::filesystem::path& project_root,
                  const config::RunnerMap& runners, std::uint16_t port, bool open_browser);

// Starts `xdg-open <url>` without a shell and without waiting; failure to
// start is ignored.
void open_in_browser(const std::string& url);

}  // namespace quarn::viewer
