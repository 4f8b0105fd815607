// The generate benchmark's floor: a bare libcurl client that sends the
// requests one `quarn generate` run sent, and nothing else. libcurl is opened
// with dlopen, as quarn opens it; each thread keeps one handle, reset after
// each call, and sends its requests one after another, waiting for each
// answer.
//
// Usage: curl_replay <base-url> <file>, where the file holds, per request,
// a line "<thread> <path> <header count> <body bytes>", the header lines and
// the body.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One request from the replay file: a path appended to the base URL, its header lines as given,
// and a body of exactly the stated byte count.
struct Request {
    std::string path;
    std::vector<std::string> headers;
    std::string body;
};

// The libcurl functions used, each typed from the header's own declaration so calls through them
// are checked like direct calls; all stay null until load fills them.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Looks `name` up in the opened library and stores it in `f`; a missing symbol throws, which main
// turns into exit code 3.
template <class F>
void load(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(library, name));
    if (f == nullptr) throw std::runtime_error(std::string("no ") + name);
}

// Drops every answer byte; returning size * count tells libcurl all were taken, so the transfer is
// not aborted.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// Exit codes: 2 for wrong arguments, 3 when libcurl or a symbol cannot be loaded, 1 when any
// request failed, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string base = argv[1];
    std::map<int, std::vector<Request>> by_thread;
    {
        std::ifstream in(argv[2], std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream head(line);
            int thread = 0;
            std::size_t headers = 0;
            std::size_t bytes = 0;
            Request r;
            // For example "2 /v1/x 3 120" puts the request on thread 2, then reads three header
            // lines and 120 body bytes.
            head >> thread >> r.path >> headers >> bytes;
            for (std::size_t h = 0; h < headers && std::getline(in, line); ++h) r.headers.push_back(line);
            r.body.resize(bytes);
            // Read as raw bytes, so a body may hold line feeds of its own.
            in.read(r.body.data(), static_cast<std::streamsize>(bytes));
            by_thread[thread].push_back(std::move(r));
        }
    }
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return 3;
    Curl curl;
    try {
        load(library, "curl_global_init", curl.global_init);
        load(library, "curl_easy_init", curl.easy_init);
        load(library, "curl_easy_setopt", curl.easy_setopt);
        load(library, "curl_easy_perform", curl.easy_perform);
        load(library, "curl_easy_reset", curl.easy_reset);
        load(library, "curl_easy_cleanup", curl.easy_cleanup);
        load(library, "curl_slist_append", curl.slist_append);
        load(library, "curl_slist_free_all", curl.slist_free_all);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 3;
    }
    // Called once, before any thread starts, since curl_global_init must not run alongside other
    // libcurl calls.
    curl.global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::thread> threads;
    // One slot per thread, indexed by k in map order, so each thread writes only its own int and
    // needs no lock.
    std::vector<int> failures(by_thread.size(), 0);
    std::size_t k = 0;
    for (const auto& [thread, requests] : by_thread) {
        threads.emplace_back([&curl, &base, &requests = requests, &failed = failures[k]] {
            CURL* handle = curl.easy_init();
            for (const Request& r : requests) {
                curl_slist* headers = nullptr;
                for (const std::string& h : r.headers) headers = curl.slist_append(headers, h.c_str());
                const std::string url = base + r.path;
                curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
                curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
                // The body is sent by the given size rather than read up to a null byte; it lives
                // in by_thread until after the threads are joined.
                curl.easy_setopt(handle, CURLOPT_POSTFIELDS, r.body.data());
                curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
                curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
                // Keeps libcurl from using signals, which several threads each driving a handle
                // require.
                curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
                if (curl.easy_perform(handle) != CURLE_OK) failed = 1;
                curl.slist_free_all(headers);
                // Clears the options for the next request while the handle keeps its open
                // connections for reuse.
                curl.easy_reset(handle);
            }
            curl.easy_cleanup(handle);
        });
        ++k;
    }
    for (std::thread& t : threads) t.join();
    for (const int f : failures) {
        if (f != 0) return 1;
    }
    return 0;
}
