#pragma once

#include <string_view>

#include "common/json.hpp"

#include "mcp/state.hpp"

// The five read-only MCP resources. Each reader returns one JSON value or
// throws quarn::Error; none writes anything.
namespace quarn::mcp {

[[nodiscard]] common::Json read_specs_resource(const ResourceContext& context);
// The first spec, in load order, named `name` or whose path contains it; the
// first spec for an empty name.
[[nodiscard]] common::Json read_spec_detail_resource(const ResourceContext& context, std::string_view name);
[[nodiscard]] common::Json read_latest_results_resource(const ResourceContext& context);
[[nodiscard]] common::Json read_coverage_resource(const ResourceContext& context);
[[nodiscard]] common::Json read_manifest_resource(const ResourceContext& context);

}  // namespace quarn::mcp
