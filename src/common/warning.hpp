#pragma once

#include <functional>
#include <string>

namespace quarn::common {

// Where a library reports a problem that does not stop it: one message,
// without a "warning: " prefix or a line feed. Libraries take one from their
// caller and never write to standard error themselves.
using WarningSink = std::function<void(const std::string& message)>;

// The command line's sink: "warning: {message}\n" on standard error.
void warn_on_stderr(const std::string& message);

}  // namespace quarn::common
