/*
 * Runs agent bodies in parallel and turns how each one ended into an AgentResult. run_agents
 * builds one llm::Agent from the generator config, the provider factory and the sleeper, and every
 * body runs against it through common::run_parallel. An exception from a body becomes an errored
 * result; all results are appended under a mutex, so they come out in completion order.
 * run_agent_task is the shared per-agent core: it runs the loop, takes the tool state's write
 * record whether or not the loop succeeded, then fills in turns, usage and status or an error
 * line.
 */
#include "gen/orchestrator.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/parallel.hpp"
#include "common/text.hpp"
#include "gen/terminal_text.hpp"

namespace quarn::gen {

namespace {

// Each known stop maps to the status of the same name; a value outside the enumerators falls
// through to Errored.
AgentStatus status_of(llm::AgentStop stop) {
    switch (stop) {
        case llm::AgentStop::Completed: return AgentStatus::Completed;
        case llm::AgentStop::MaxTurnsExceeded: return AgentStatus::MaxTurnsExceeded;
        case llm::AgentStop::Truncated: return AgentStatus::Truncated;
        case llm::AgentStop::ContextExhausted: return AgentStatus::ContextExhausted;
    }
    return AgentStatus::Errored;
}

// Only errors and status are set, so agent_id stays empty and turns and usage stay zero. With the
// default prefix and "boom" the error reads "agent task panicked: boom".
AgentResult task_threw(const std::string& failure_prefix, std::string_view what) {
    AgentResult result;
    result.errors.push_back(fmt::format("{}: {}", failure_prefix, what));
    result.status = AgentStatus::Errored;
    return result;
}

}  // namespace

// all_of is true on an empty range, so the !empty check stops "no agents ran" from counting as
// every agent errored.
bool every_agent_errored(const std::vector<AgentResult>& results) {
    return !results.empty() && std::all_of(results.begin(), results.end(),
                                           [](const AgentResult& r) { return r.status == AgentStatus::Errored; });
}

std::string_view to_text(AgentStatus status) {
    switch (status) {
        case AgentStatus::Completed: return "completed";
        case AgentStatus::MaxTurnsExceeded: return "max-turns-exceeded";
        case AgentStatus::Truncated: return "truncated";
        case AgentStatus::ContextExhausted: return "context-exhausted";
        case AgentStatus::Errored: return "errored";
    }
    // Reached only for a value outside the enumerators.
    return "errored";
}

// For example "  [agent a1] completed: 2 written, 0 write errors, 5 turns, 100/20 tokens
// (in/out)". Every text that comes from the model or the provider passes through terminal_safe;
// the numbers, label and id do not.
std::string agent_result_text(const AgentResult& r, std::string_view label, CacheLine cache) {
    std::string text = fmt::format("  [{} {}] {}: {} written, {} write errors, {} turns, {}/{} tokens (in/out)", label,
                                   r.agent_id, to_text(r.status), r.written.size(), r.write_errors.size(), r.turns,
                                   r.usage.input_tokens, r.usage.output_tokens);
    if (!r.unknown_stop_reason.empty()) {
        text += fmt::format(", stop reason \"{}\"", common::terminal_safe(r.unknown_stop_reason));
    }
    for (const std::string& error : r.errors) text += fmt::format("\n    error: {}", common::terminal_safe(error));
    for (const auto& [what, message] : r.write_errors) {
        text += fmt::format("\n    write_error[{}]: {}", common::terminal_safe(what), common::terminal_safe(message));
    }
    // The cache line appears only with CacheLine::Shown and a non-zero total; 0 read and 0 created
    // leaves it out.
    if (cache == CacheLine::Shown && r.usage.cache_read_input_tokens + r.usage.cache_creation_input_tokens != 0) {
        text += fmt::format("\n    cache: {} read, {} created", r.usage.cache_read_input_tokens,
                            r.usage.cache_creation_input_tokens);
    }
    return text;
}

std::vector<AgentResult> run_agents(const config::GeneratorConfig& generator, std::vector<AgentBody> bodies,
                                    const OrchestratorOptions& options) {
    // Returning before the agent is built means an empty run never calls make_provider.
    if (bodies.empty()) return {};
    // The provider is built once here; if make_provider throws, the exception leaves before any
    // thread starts.
    llm::Agent agent{llm::AgentConfig::from_generator(generator), options.make_provider(generator), options.sleeper};

    // Each agent on a thread of its own, as a model call blocks it.
    std::mutex mutex;
    std::vector<AgentResult> results;
    results.reserve(bodies.size());
    common::run_parallel(generator.parallelism, bodies.size(), [&](std::size_t k) {
        const AgentBody body = std::move(bodies[k]);  // what it holds goes with it
        AgentResult result;
        // Catching both std::exception and anything else means one failing body still yields a
        // result and the other bodies keep running.
        try {
            result = body(agent);
        } catch (const std::exception& e) {
            result = task_threw(options.failure_prefix, e.what());
        } catch (...) {
            result = task_threw(options.failure_prefix, "unknown failure");
        }
        // The lock covers only the push_back into the shared results vector; the body itself runs
        // unlocked.
        const std::lock_guard lock(mutex);
        results.push_back(std::move(result));
    });
    return results;
}

AgentResult run_agent_task(const llm::Agent& agent, llm::ToolSet& tools, const ToolSetState& state,
                           const std::string& id, const std::string& starting_detail, const std::string& system_prompt,
                           const std::string& first_message, const AgentLines& lines) {
    if (lines.verbosity == Verbosity::Verbose) {
        print_err_line(fmt::format("  [{} {}] starting: {}", lines.label, id, starting_detail));
    }
    common::Expected<llm::AgentOutcome, llm::AgentError> run = agent.run(tools, system_prompt, first_message);
    // The snapshot is taken after the run in both outcomes, so files written before a failed loop
    // are still reported.
    WriteRecord record = state.snapshot();

    AgentResult result;
    result.agent_id = id;
    result.written = std::move(record.written);
    result.write_errors = std::move(record.write_errors);
    if (run.has_value()) {
        const llm::AgentOutcome& outcome = run.value();
        result.turns = outcome.turns;
        result.usage = outcome.usage;
        result.status = status_of(outcome.stop);
        result.unknown_stop_reason = outcome.unknown_stop_reason;
        if (lines.verbosity == Verbosity::Verbose) {
            print_err_line(fmt::format("  [{} {}] finished: {} written, {} write errors, {} turns", lines.label, id,
                                       result.written.size(), result.write_errors.size(), result.turns));
        }
    } else {
        const llm::AgentError& error = run.error();
        // With 3 attempts and the text "timeout" the error reads "agent loop failed after 3
        // attempt(s): timeout".
        result.errors.push_back(
            fmt::format("agent loop failed after {} attempt(s): {}", error.attempts, error.error.text()));
        result.status = AgentStatus::Errored;
        if (lines.verbosity == Verbosity::Verbose) {
            // Only the provider's error text is passed through terminal_safe here.
            print_err_line(
                fmt::format("  [{} {}] errored: {}", lines.label, id, common::terminal_safe(error.error.text())));
        }
    }
    return result;
}

}  // namespace quarn::gen
