/*
 * Runs git as a child process through the injected ProcessRunner and folds how it ended into a
 * GitResult. A start failure that throws becomes StartFailed, a non-success exit becomes Failed,
 * and both streams are decoded with invalid UTF-8 replaced. run uses the Git's own directory and
 * run_in any other; path, short_hash and split_nul shape paths and output for callers.
 */
#include "analysis/git.hpp"

#include "common/error.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace quarn::analysis {

std::string GitResult::failure_text() const {
    // A start failure reports the system's text only; there is no git stderr to show.
    if (outcome == GitOutcome::StartFailed) return start_error;
    std::string text(common::trim(err));
    if (text.empty()) text = "git exited with a failure status";
    return text;
}

GitResult Git::run(const std::vector<std::string>& args) const { return run_in(dir_, args); }

GitResult Git::run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) const {
    common::ProcessSpec spec;
    spec.program = "git";
    spec.args = args;
    spec.working_dir = dir;
    // A Ctrl-C meant for quarn must not kill a git command halfway through a
    // checkout or stash pop that restores the user's tree; quarn sees the
    // signal itself and stops once the repository is back.
    spec.process_group = common::ProcessGroup::New;
    GitResult result;
    common::ProcessOutput output;
    try {
        output = runner_.run(spec);
    } catch (const std::exception& e) {
        result.outcome = GitOutcome::StartFailed;
        result.start_error = e.what();
        return result;
    }
    result.outcome = output.success() ? GitOutcome::Succeeded : GitOutcome::Failed;
    result.out = common::decode_utf8_lossy(output.stdout_text);
    result.err = common::decode_utf8_lossy(output.stderr_text);
    // The signal note goes into err so failure_text shows it; it is put on a new line only when
    // err already has text.
    if (output.signal) {
        result.err +=
            std::string(result.err.empty() ? "" : "\n") + "git was killed by signal " + std::to_string(*output.signal);
    }
    return result;
}

std::filesystem::path Git::path(const std::filesystem::path& relative) const {
    if (dir_.empty()) return relative;
    return dir_ / relative;
}

std::string short_hash(const std::string& hash) {
    std::size_t pos = 0;
    // Counts code points, not bytes, so seven multibyte characters are kept whole; a hash shorter
    // than seven comes back entire.
    for (int chars = 0; chars < 7 && pos < hash.size(); ++chars) {
        (void)common::next_code_point(hash, pos);
    }
    return hash.substr(0, pos);
}

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        // Empty segments are skipped: "a\0\0b\0" gives {"a", "b"}, and the trailing NUL adds no
        // empty entry.
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

}  // namespace quarn::analysis
