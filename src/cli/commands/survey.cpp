/*
 * Loads the config and specs, surveys the chosen paths for behavior they leave uncovered, and
 * prints the findings as JSON or text.
 */
#include <filesystem>
#include <vector>

#include "analysis/survey.hpp"
#include "analysis/survey_report.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/output.hpp"

namespace quarn::cli {

int survey_command(const Cli& cli, const SurveyArgs& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);

    // A given PATH replaces the context roots; without one, every context root of the project is
    // surveyed.
    const std::vector<std::filesystem::path> paths =
        args.path ? std::vector<std::filesystem::path>{*args.path} : loaded.context_roots();
    const std::vector<analysis::UncoveredBehavior> found = analysis::run_survey(graph.specs, paths);

    common::print_json_or_text(cli.json, found, analysis::render_survey_json, analysis::render_survey_text);
    return 0;
}

}  // namespace quarn::cli
