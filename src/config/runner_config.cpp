/*
 * Maps each output format to the spelling that quarn.toml uses for it, matching the names the
 * reader accepts.
 */
#include "config/runner_config.hpp"

namespace quarn::config {

std::string_view to_text(OutputFormat format) {
    switch (format) {
        case OutputFormat::JunitXml: return "junit-xml";
        case OutputFormat::Tap: return "tap";
        case OutputFormat::QuarnJson: return "quarn-json";
        case OutputFormat::CargoTest: return "cargo-test";
        case OutputFormat::JestJson: return "jest-json";
    }
    // Reached only for a value outside the listed enumerators.
    return "junit-xml";
}

}  // namespace quarn::config
