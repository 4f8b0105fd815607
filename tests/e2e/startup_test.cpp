// What quarn loads when it starts: the network libraries (libcurl, the
// viewer's HTTP library, and the TLS, HTTP/2 and Kerberos libraries they
// bring) only in the commands that use them, never at every start.

#include <string>

#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

TEST(Startup, NoNetworkLibraryIsLoadedByTheDynamicLoader) {
    // The loader lists what it would load and stops.
    RunOptions options;
    options.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    const RunResult r = run_quarn({"--version"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("libc.so.6"), std::string::npos) << r.out;
    for (const char* name :
         {"libcurl", "libcpp-httplib", "libssl", "libcrypto", "libgnutls", "libnghttp2", "libkrb5", "libldap"}) {
        EXPECT_EQ(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
    }
}

}  // namespace
}  // namespace quarn::e2e
