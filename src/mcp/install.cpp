#include "mcp/install.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "mcp/message.hpp"

namespace quarn::mcp {

namespace fs = std::filesystem;
using Json = common::Json;

namespace {

// A JSON number as a sign, its significant digits and a power of ten, so
// that two spellings of one value ("2.50", "25e-1") compare equal.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for zero
    long long exponent = 0;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

Decimal decimal_of(std::string_view number) {
    Decimal d;
    std::size_t at = 0;
    if (at < number.size() && number[at] == '-') {
        d.negative = true;
        ++at;
    }
    long long fraction_digits = 0;
    bool in_fraction = false;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        if (number[at] == '.') {
            in_fraction = true;
            continue;
        }
        if (d.digits.empty() && number[at] == '0') {
            if (in_fraction) ++fraction_digits;
            continue;
        }
        d.digits += number[at];
        if (in_fraction) ++fraction_digits;
    }
    long long written = 0;
    if (at < number.size()) {
        ++at;
        const bool below = at < number.size() && number[at] == '-';
        if (at < number.size() && (number[at] == '-' || number[at] == '+')) ++at;
        // A parsed double's exponent is a few hundred at most; longer ones
        // were refused by the parser or read as zero or infinity.
        for (; at < number.size(); ++at) written = std::min<long long>(written * 10 + (number[at] - '0'), 1'000'000);
        if (below) written = -written;
    }
    d.exponent = written - fraction_digits;
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    if (d.digits.empty()) d.exponent = 0;
    return d;
}

// Reads the document as the parser does and names the first thing a rewrite
// would not give back as written: a key given twice in one object (only
// the last would stay) or a number that a double cannot hold exactly as
// written (a long integer, a long fraction, an underflow).
class LossFinder : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        if (!loss_.empty()) return true;
        const std::string written = common::dump_json(Json(value));
        if (decimal_of(written) != decimal_of(text)) {
            loss_ = "the number " + text + ", which would be written as " + written;
        }
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if (!keys_.back().insert(key).second && loss_.empty()) {
            loss_ = "the key \"" + common::terminal_safe(key) +
                    "\" twice in one object, of which only the last would be kept";
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    [[nodiscard]] const std::string& loss() const { return loss_; }

private:
    std::vector<std::set<std::string>> keys_;
    std::string loss_;
};

// What rewriting `text`, which parses, would lose; empty when nothing.
std::string rewrite_loss(std::string_view text) {
    LossFinder finder;
    (void)Json::sax_parse(text.begin(), text.end(), &finder);
    return finder.loss();
}

// The file's content, or nothing when there is no file.
std::optional<std::string> read_agent_file(const fs::path& file) {
    std::error_code ec;
    if ((void)fs::symlink_status(file, ec), ec) return std::nullopt;
    // Only a regular file: a FIFO or a link to a device would block or never end.
    return common::read_regular_file(file);
}

// The document `content` (none for a missing file) with the entry added,
// as it is written.
std::string registered_text(const std::optional<std::string>& content, const std::string& shown) {
    Json document = Json::object();
    if (content) {
        if (!common::is_valid_utf8(*content)) throw Error("stream did not contain valid UTF-8");
        std::string_view text = *content;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::optional<Json> parsed = parse_json_text(text);
        // The file belongs to the agent: nothing of it may be lost, so a
        // document this program cannot add its entry to is left as it is.
        if (!parsed) {
            throw Error(shown + " is not valid JSON; it was left unchanged, fix or remove it and run again");
        }
        document = std::move(*parsed);
        if (!document.is_object()) {
            throw Error(shown + " does not hold a JSON object; it was left unchanged, fix or remove it and run again");
        }
        // The rewrite must give back every value the agent and other servers wrote.
        if (const std::string loss = rewrite_loss(text); !loss.empty()) {
            throw Error(shown + " holds " + loss + "; it was left unchanged, fix it and run again");
        }
    }
    if (!document.contains("mcpServers")) document["mcpServers"] = Json::object();
    Json& servers = document["mcpServers"];
    if (!servers.is_object()) {
        throw Error(shown + ": \"mcpServers\" is not an object; the file was left unchanged, fix it and run again");
    }
    servers["quarn"] = Json{{"args", Json::array({"mcp", "serve"})}, {"command", "quarn"}, {"transport", "stdio"}};
    return common::dump_json(document, common::JsonLayout::Pretty);
}

}  // namespace

void register_in_home(const fs::path& home) {
    const fs::path directory = home / ".claude";
    std::error_code ec;
    fs::create_directories(directory.empty() ? fs::path(".") : directory, ec);
    if (ec) throw Error(os_error_text(ec.value()));
    const fs::path file = directory / "mcp.json";
    const std::string shown = common::path_text(file);

    // The agent may write its file while the entry is added: the new text
    // goes in only while the file still holds what it was made from, else
    // it is made again from what the agent wrote.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::optional<std::string> before = read_agent_file(file);
        common::FileReplacement replacement(file, registered_text(before, shown));
        if (replacement.commit_if_holds(common::Durability::Synced, before)) return;
    }
    throw Error(shown + " kept changing while the entry was added; it was left as last written, run again");
}

void register_with_agents() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !common::is_valid_utf8(home)) throw Error("HOME environment variable not set");
    register_in_home(home);
}

}  // namespace quarn::mcp
