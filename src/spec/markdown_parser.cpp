#include <cmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/clauses.hpp"
#include "spec/cmark_arena.hpp"
#include "spec/header.hpp"
#include "spec/keywords.hpp"
#include "spec/line_map.hpp"
#include "spec/parser.hpp"

namespace quarn::spec {

namespace {

using common::trim;

void trim_in_place(std::string& s) {
    const std::string_view t = trim(s);
    const auto start = static_cast<std::size_t>(t.data() - s.data());
    s.resize(start + t.size());
    s.erase(0, start);
}

// A list item whose end has not been seen yet.
struct OpenItem {
    std::string text;
    std::vector<PendingItem> children;
    std::optional<KeywordParsed> keyword;
    bool keyword_seen = false;
    bool errored = false;
    std::size_t line = 0;
};

// The walk over the CommonMark events of one text. Each handler is one row of
// the routing table; the order of effects is what decides identifiers, prose
// and hint binding, so keep it.
class ParserState {
public:
    ParserState(std::string_view text, const std::filesystem::path& path) : path_(path), lines_(text) {
        HeaderInfo header = read_header(text);
        title_ = std::move(header.title);
        metadata_ = std::move(header.metadata);
    }

    void start_paragraph() {}
    void end_paragraph() {
        if (items_.empty()) prose_ += '\n';
    }

    void start_heading(int level) {
        heading_level_ = level;
        heading_.clear();
    }
    void end_heading();

    void code_block(std::string_view content);

    void start_list() { ++list_depth_; }
    void end_list() {
        if (list_depth_ == 1) flush_items();
        if (list_depth_ > 0) --list_depth_;
    }

    void start_item(int cmark_line) {
        OpenItem item;
        item.line = lines_.lf_line(cmark_line);
        items_.push_back(std::move(item));
    }
    void end_item();

    void start_strong() {
        in_bold_ = true;
        bold_.clear();
    }
    void end_strong();

    void text(std::string_view t) {
        if (in_bold_) {
            bold_ += t;
        } else if (heading_level_ != 0) {
            heading_ += t;
        } else if (!items_.empty()) {
            items_.back().text += t;
        } else {
            prose_ += t;
        }
    }

    void inline_code(std::string_view c) {
        std::string* target = heading_level_ != 0 ? &heading_ : !items_.empty() ? &items_.back().text : &prose_;
        *target += '`';
        *target += c;
        *target += '`';
    }

    void line_break() {
        if (heading_level_ != 0) {
            heading_ += ' ';
        } else if (!items_.empty()) {
            items_.back().text += ' ';
        } else {
            prose_ += '\n';
        }
    }

    SpecResult<Spec> finish();

private:
    void error(std::size_t line, std::string message) { errors_.push_back({path_, line, std::move(message)}); }
    void flush_items();
    void flush_prose();
    void pop_section();

    const std::filesystem::path& path_;
    LineMap lines_;
    std::vector<ParseError> errors_;
    std::optional<std::string> title_;
    Metadata metadata_;
    std::vector<Section> top_sections_;
    std::vector<Section> open_sections_;  // outermost first
    int heading_level_ = 0;
    std::string heading_;
    bool in_bold_ = false;
    std::string bold_;
    std::vector<OpenItem> items_;  // innermost last
    std::vector<PendingItem> queue_;
    std::string prose_;
    std::size_t list_depth_ = 0;
    bool hint_ = false;
    std::string scope_;  // spec and section parts of identifiers, each with "::"
    bool scope_valid_ = false;
};

void ParserState::end_heading() {
    const int level = heading_level_;
    heading_level_ = 0;
    std::string text(trim(heading_));
    if (level == 1) {
        if (!title_) {
            title_ = std::move(text);
            scope_valid_ = false;
        }
        return;
    }
    flush_items();
    flush_prose();
    while (!open_sections_.empty() && open_sections_.back().depth >= level) pop_section();
    Section section;
    section.title = std::move(text);
    section.depth = static_cast<std::uint8_t>(level);
    open_sections_.push_back(std::move(section));
    scope_valid_ = false;
    hint_ = false;
}

void ParserState::pop_section() {
    Section done = std::move(open_sections_.back());
    open_sections_.pop_back();
    scope_valid_ = false;
    if (open_sections_.empty()) {
        top_sections_.push_back(std::move(done));
    } else {
        open_sections_.back().subsections.push_back(std::move(done));
    }
}

void ParserState::end_strong() {
    in_bold_ = false;
    if (heading_level_ != 0) {
        heading_ += bold_;
        return;
    }
    std::string& target = items_.empty() ? prose_ : items_.back().text;
    if (items_.empty() || items_.back().keyword_seen) {
        target += "**";
        target += bold_;
        target += "**";
        return;
    }
    OpenItem& item = items_.back();
    KeywordParse parsed = parse_keyword(bold_);
    if (auto* k = std::get_if<KeywordParsed>(&parsed)) {
        item.keyword = *k;
        item.keyword_seen = true;
    } else if (auto* e = std::get_if<KeywordError>(&parsed)) {
        item.keyword_seen = true;
        item.errored = true;
        error(item.line, std::move(e->message));
    } else {
        target += "**";
        target += bold_;
        target += "**";
    }
}

void ParserState::end_item() {
    if (items_.empty()) return;
    OpenItem item = std::move(items_.back());
    items_.pop_back();
    OpenItem* parent = items_.empty() ? nullptr : &items_.back();

    if (item.errored) return;
    std::string text = std::move(item.text);
    trim_in_place(text);
    if (!item.keyword) {
        if (!text.empty()) {
            prose_ += "- ";
            prose_ += text;
            prose_ += '\n';
        }
        hint_ = false;
        return;
    }

    const Keyword keyword = item.keyword->keyword;
    std::optional<Temporal> temporal;
    if (keyword == Keyword::Otherwise) {
        if (parent == nullptr) {
            error(item.line,
                  "OTHERWISE must be nested under a parent obligation (MUST, SHOULD, etc.), not at the top level");
        } else if (parent->keyword && (parent->keyword->keyword == Keyword::May ||
                                       parent->keyword->keyword == Keyword::Wont ||
                                       parent->keyword->keyword == Keyword::Given)) {
            error(item.line, "OTHERWISE cannot be nested under " + std::string(keyword_label(parent->keyword->keyword)) +
                                 " \xE2\x80\x94 only under obligations that can be violated (MUST, SHOULD, etc.)");
        }
    } else if (keyword == Keyword::MustAlways) {
        temporal = Temporal::invariant();
    } else if (keyword == Keyword::MustBy) {
        if (!item.keyword->duration) {
            error(item.line, "MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)");
            return;
        }
        temporal = Temporal::deadline_of(*item.keyword->duration);
    }

    PendingItem pending;
    pending.text = std::move(text);
    pending.children = std::move(item.children);
    pending.temporal = temporal;
    pending.line = item.line;
    pending.pending = item.keyword->pending;
    pending.keyword = keyword;
    if (parent != nullptr) {
        parent->children.push_back(std::move(pending));
    } else {
        queue_.push_back(std::move(pending));
    }
    hint_ = true;
}

void ParserState::code_block(std::string_view content) {
    if (hint_ && !trim(content).empty()) {
        if (!queue_.empty()) {
            PendingItem& last = queue_.back();
            auto& hints = last.children.empty() ? last.hints : last.children.back().hints;
            hints.emplace_back(content);
        } else if (!open_sections_.empty() && !open_sections_.back().clauses.empty()) {
            open_sections_.back().clauses.back().hints.emplace_back(content);
        }
        return;
    }
    prose_ += "```\n";
    prose_ += content;
    prose_ += "```\n";
}

void ParserState::flush_items() {
    if (queue_.empty()) return;
    std::vector<PendingItem> items = std::move(queue_);
    queue_.clear();
    if (open_sections_.empty()) return;
    if (!scope_valid_) {
        // The identifier prefix changes only with the title and the open
        // sections, so it is kept between flushes.
        scope_.clear();
        if (title_) {
            append_slug(scope_, *title_);
        } else {
            scope_ = "unknown";
        }
        for (const auto& s : open_sections_) {
            scope_ += "::";
            append_slug(scope_, s.title);
        }
        scope_ += "::";
        scope_valid_ = true;
    }
    auto& clauses = open_sections_.back().clauses;
    clauses.reserve(clauses.size() + items.size());
    for (auto& item : items) append_clauses(clauses, std::move(item), std::nullopt, scope_, path_);
}

void ParserState::flush_prose() {
    const std::string_view text = trim(prose_);
    if (!text.empty() && !open_sections_.empty()) {
        std::string& prose = open_sections_.back().prose;
        if (prose.empty()) {
            trim_in_place(prose_);
            prose = std::move(prose_);
        } else {
            prose += '\n';
            prose += text;
        }
    }
    prose_.clear();
}

SpecResult<Spec> ParserState::finish() {
    flush_items();
    flush_prose();
    while (!open_sections_.empty()) pop_section();
    if (!errors_.empty()) return std::move(errors_);
    Spec spec;
    spec.name = title_ ? std::move(*title_) : std::string("Untitled");
    spec.metadata = std::move(metadata_);
    spec.sections = std::move(top_sections_);
    spec.source_path = path_;
    return spec;
}


std::string_view literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s == nullptr ? std::string_view{} : std::string_view{s};
}

bool is_leaf(cmark_node_type type) {
    switch (type) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
        return true;
    default:
        return false;
    }
}

// One event: a container's start (enter) or end, or a leaf (enter only).
void handle(cmark_node* node, cmark_node_type type, bool enter, ParserState& state) {
    switch (type) {
    case CMARK_NODE_PARAGRAPH:
        if (enter) {
            state.start_paragraph();
        } else {
            state.end_paragraph();
        }
        break;
    case CMARK_NODE_HEADING:
        if (enter) {
            state.start_heading(cmark_node_get_heading_level(node));
        } else {
            state.end_heading();
        }
        break;
    case CMARK_NODE_CODE_BLOCK:  // a leaf: start, text and end at once
        state.code_block(literal(node));
        break;
    case CMARK_NODE_LIST:
        if (enter) {
            state.start_list();
        } else {
            state.end_list();
        }
        break;
    case CMARK_NODE_ITEM:
        if (enter) {
            state.start_item(cmark_node_get_start_line(node));
        } else {
            state.end_item();
        }
        break;
    case CMARK_NODE_STRONG:
        if (enter) {
            state.start_strong();
        } else {
            state.end_strong();
        }
        break;
    case CMARK_NODE_TEXT:
        state.text(literal(node));
        break;
    case CMARK_NODE_CODE:
        state.inline_code(literal(node));
        break;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
        state.line_break();
        break;
    default:
        // HTML is dropped; block quotes, emphasis, links, images and
        // thematic breaks have no effect of their own.
        break;
    }
}

// Depth-first over the tree in document order, as cmark's iterator would
// report it, without the iterator's per-step bookkeeping.
void walk(cmark_node* root, ParserState& state) {
    cmark_node* node = root;
    while (true) {
        const cmark_node_type type = cmark_node_get_type(node);
        handle(node, type, true, state);
        if (!is_leaf(type)) {
            if (cmark_node* child = cmark_node_first_child(node)) {
                node = child;
                continue;
            }
            handle(node, type, false, state);
        }
        while (true) {
            if (node == root) return;
            if (cmark_node* next = cmark_node_next(node)) {
                node = next;
                break;
            }
            node = cmark_node_parent(node);
            handle(node, cmark_node_get_type(node), false, state);
        }
    }
}

}  // namespace

SpecResult<Spec> MarkdownParser::parse_string(std::string_view text, const std::filesystem::path& path) const {
    std::string repaired;
    if (!common::is_valid_utf8(text)) {
        repaired = common::decode_utf8_lossy(text);
        text = repaired;
    }
    ParserState state(text, path);
    const ArenaDocument doc(text);
    walk(doc.root(), state);
    return state.finish();
}

}  // namespace quarn::spec
