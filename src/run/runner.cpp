/*
 * Maps a test file's extension, given without the dot, to its language by exact, case-sensitive
 * comparison.
 */
#include "run/runner.hpp"

namespace quarn::run {

TestLanguage language_of_extension(std::string_view extension) {
    if (extension == "rs") return TestLanguage::Rust;
    if (extension == "py") return TestLanguage::Python;
    if (extension == "ts") return TestLanguage::TypeScript;
    if (extension == "go") return TestLanguage::Go;
    return TestLanguage::Other;
}

}  // namespace quarn::run
