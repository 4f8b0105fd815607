/*
 * Answers whether a program name resolves to an executable without running `which`: a name
 * containing a slash is tested directly by executable_file, while any other name is joined to each
 * colon-separated PATH entry in turn until one of the joined paths passes.
 */
#include "common/program_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace quarn::common {

namespace {

// stat follows links, so a link to an executable regular file counts; AT_EACCESS checks execute
// permission with the effective user and group ids.
bool executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

bool program_on_path(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return executable_file(std::string(program));
    const char* env = std::getenv("PATH");
    if (env == nullptr || *env == '\0') return false;
    const std::string_view path(env);
    std::string candidate;
    for (std::size_t start = 0;;) {
        // For PATH "/bin:" the pieces are "/bin" and then an empty last piece, which is tried as
        // "./name"; find returns npos there, so min clamps end to the size.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string_view dir = path.substr(start, end - start);
        candidate.assign(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += program;
        if (executable_file(candidate)) return true;
        if (end == path.size()) return false;
        start = end + 1;
    }
}

}  // namespace quarn::common
