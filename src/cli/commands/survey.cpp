#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int survey_command(const Cli&, const SurveyArgs&) {
    throw Error("`quarn analyze survey` is not built yet");
}

}  // namespace quarn::cli
