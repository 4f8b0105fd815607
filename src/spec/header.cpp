#include "spec/header.hpp"

#include "common/unicode.hpp"

namespace quarn::spec {

namespace {

struct LinkSpan {
    std::size_t begin;  // the "["
    std::size_t end;    // just past the ")"
    std::string_view label;
    std::string_view target;
};

// Every "[label](target)" of the value, scanning as a reader of the
// reference list does: the first "](" after a "[", then the first ")".
std::vector<LinkSpan> find_links(std::string_view value) {
    std::vector<LinkSpan> links;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = value.find('[', pos);
        if (open == std::string_view::npos) break;
        const std::size_t mid = value.find("](", open);
        if (mid == std::string_view::npos) {
            pos = open + 1;
            continue;
        }
        const std::size_t close = value.find(')', mid + 2);
        if (close == std::string_view::npos) {
            pos = open + 1;
            continue;
        }
        links.push_back(
            {open, close + 1, value.substr(open + 1, mid - open - 1), value.substr(mid + 2, close - mid - 2)});
        pos = close + 1;
    }
    return links;
}

SpecRef link_ref(const LinkSpan& link) {
    SpecRef ref;
    ref.label = std::string(link.label);
    const std::size_t hash = link.target.find('#');
    if (hash == std::string_view::npos) {
        ref.path = std::string(link.target);
    } else {
        ref.path = std::string(link.target.substr(0, hash));
        ref.anchor = std::string(link.target.substr(hash + 1));
    }
    return ref;
}

SpecRef plain_ref(std::string_view value) {
    SpecRef ref;
    ref.label = std::string(value);
    ref.path = std::string(value);
    return ref;
}

// The value after `key` when `line` begins with it; none otherwise.
std::optional<std::string_view> key_value(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return std::nullopt;
    return common::trim(line.substr(key.size()));
}

}  // namespace

std::vector<std::string> split_value_list(std::string_view value) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = common::trim(value.substr(0, comma));
        if (!part.empty()) parts.emplace_back(part);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return parts;
}

std::vector<SpecRef> parse_requires(std::string_view value) {
    // A comma-separated list whose items are links or plain paths: the links
    // are found first, then the value is split at the commas outside them,
    // so a label or target holding a comma stays whole and a plain path
    // beside links is not lost.
    const std::vector<LinkSpan> links = find_links(value);
    std::vector<SpecRef> refs;
    std::size_t next_link = 0;
    std::size_t item_start = 0;
    std::size_t pos = 0;
    const auto finish_item = [&](std::size_t item_end, std::size_t first_link, std::size_t end_link) {
        if (first_link != end_link) {
            for (std::size_t i = first_link; i < end_link; ++i) refs.push_back(link_ref(links[i]));
            return;
        }
        const std::string_view item = common::trim(value.substr(item_start, item_end - item_start));
        if (!item.empty()) refs.push_back(plain_ref(item));
    };
    std::size_t item_first_link = 0;
    while (pos <= value.size()) {
        if (next_link < links.size() && pos == links[next_link].begin) {
            pos = links[next_link].end;
            ++next_link;
            continue;
        }
        if (pos == value.size() || value[pos] == ',') {
            finish_item(pos, item_first_link, next_link);
            item_first_link = next_link;
            item_start = pos + 1;
        }
        ++pos;
    }
    return refs;
}

HeaderInfo read_header(std::string_view text) {
    HeaderInfo info;
    bool title_seen = false;
    // A UTF-8 signature is no part of the first line: the Markdown reader
    // skips it too, and the title line behind it must still count.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = next;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = common::trim(line);

        if (!title_seen) {
            if (line.starts_with("# ")) {
                info.title = std::string(common::trim(line.substr(2)));
                title_seen = true;
            }
            continue;
        }
        if (line.size() < 3) continue;
        if (line.starts_with("## ") || line.starts_with("### ")) break;
        if (auto v = key_value(line, "context:")) {
            if (!v->empty()) info.metadata.context = std::string(*v);
        } else if (auto v = key_value(line, "source:")) {
            if (!v->empty()) {
                for (auto& s : split_value_list(*v)) info.metadata.sources.push_back(std::move(s));
            }
        } else if (auto v = key_value(line, "schema:")) {
            if (!v->empty()) {
                for (auto& s : split_value_list(*v)) info.metadata.schemas.push_back(std::move(s));
            }
        } else if (auto v = key_value(line, "requires:")) {
            if (v->empty()) continue;
            std::vector<SpecRef> refs = parse_requires(*v);
            if (refs.empty()) refs.push_back(plain_ref(*v));
            for (auto& r : refs) info.metadata.requires_.push_back(std::move(r));
        }
    }
    return info;
}

}  // namespace quarn::spec
