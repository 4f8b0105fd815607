#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/state.hpp"

// The five read-only MCP resources. Each reader returns one JSON value or
// throws quarn::Error; none writes anything.
namespace quarn::mcp {

using Json = nlohmann::json;

// One resource: what resources/list tells the client, and the reader
// resources/read runs. A URI with a "{…}" part is a template: it stands for
// every URI that starts with the text before the brace, and its reader gets
// the rest of the URI.
struct Resource {
    const char* uri;
    const char* name;
    const char* description;
    Json (*reader)(const ResourceContext& context, std::string_view rest) = nullptr;
};

// Every resource, in the order resources/list gives them. A resource is added
// with one entry here beside its reader.
[[nodiscard]] const std::vector<Resource>& registered_resources();

// A resource that reads `uri` (the first in order), with the rest of the URI
// for a template in `rest`; null when there is none.
[[nodiscard]] const Resource* find_resource(std::string_view uri, std::string_view& rest);

[[nodiscard]] Json read_specs_resource(const ResourceContext& context);
// The first spec, in load order, named `name` or whose path contains it; the
// first spec for an empty name.
[[nodiscard]] Json read_spec_detail_resource(const ResourceContext& context, std::string_view name);
[[nodiscard]] Json read_latest_results_resource(const ResourceContext& context);
[[nodiscard]] Json read_coverage_resource(const ResourceContext& context);
[[nodiscard]] Json read_manifest_resource(const ResourceContext& context);

}  // namespace quarn::mcp
