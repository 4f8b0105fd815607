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

// A list item whose end has not been seen yet. These objects are reused
// from item to item, so their text buffers keep their capacity.
struct OpenItem {
    std::string text;
    std::optional<KeywordParsed> keyword;
    bool keyword_seen = false;
    bool errored = false;
    std::size_t line = 0;
    std::size_t slot = 0;  // its place in ParserState::items_
};

// A container node whose end the walk has not reached.
struct OpenNode {
    cmark_node* next;  // the node after it
    cmark_node_type type;
};

// A section while its file is parsed. Its clauses are a run of
// Scratch::clauses: clauses only ever go to the innermost open section, and a
// section that has had a subsection is never the innermost again.
struct SectionRecord {
    static constexpr std::size_t kTop = static_cast<std::size_t>(-1);

    std::string title;
    std::string prose;
    std::size_t first_clause = 0;
    std::size_t end_clause = 0;
    std::size_t parent = kTop;  // a record before it
    std::size_t children = 0;
    std::uint8_t depth = 2;
};

// Buffers a parse only works in, kept per thread between parses so that
// their capacity is reused instead of grown again for every file.
struct Scratch {
    std::string heading;
    std::string bold;
    std::string prose;
    std::string scope;  // spec and section parts of identifiers, each with "::"
    std::vector<OpenItem> open_items;
    // Finished items with keywords, trees in pre-order (see FlatItem): first
    // the top-level items queued for flush_items, then the slots of the open
    // items and of the items finished inside them.
    std::vector<FlatItem> items;
    // Sections in document order, and all their clauses: the model's nested
    // vectors are allocated once, at the end, with their final sizes.
    std::vector<SectionRecord> sections;
    std::vector<std::size_t> open_sections;  // indices into sections, outermost first
    std::vector<Clause> clauses;
    std::vector<OpenNode> open_nodes;
    bool busy = false;

    void reset() {
        heading.clear();
        bold.clear();
        prose.clear();
        scope.clear();
        items.clear();
        sections.clear();
        open_sections.clear();
        clauses.clear();
    }

    // What one huge file made grow is not kept.
    void release_large() {
        constexpr std::size_t kKeepBytes = 1 << 20;
        for (std::string* b : {&heading, &bold, &prose, &scope}) {
            if (b->capacity() > kKeepBytes) std::string().swap(*b);
        }
        if (open_items.size() > 64 || items.capacity() > 1024 || sections.capacity() > 1024 ||
            clauses.capacity() > 1024) {
            std::vector<OpenItem>().swap(open_items);
            std::vector<FlatItem>().swap(items);
            std::vector<SectionRecord>().swap(sections);
            std::vector<std::size_t>().swap(open_sections);
            std::vector<Clause>().swap(clauses);
        }
        if (open_nodes.capacity() > 1024) std::vector<OpenNode>().swap(open_nodes);
        for (auto& item : open_items) {
            if (item.text.capacity() > kKeepBytes) std::string().swap(item.text);
        }
    }
};

thread_local Scratch thread_scratch;

// The thread's scratch buffers, or fresh ones if a parse on this thread is
// already using them.
class ScratchLease {
public:
    ScratchLease() : scratch_(thread_scratch.busy ? own_.emplace() : thread_scratch) {
        scratch_.busy = true;
        scratch_.reset();
    }
    ~ScratchLease() {
        scratch_.reset();  // nothing of this file outlives its parse
        scratch_.release_large();
        scratch_.busy = false;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    Scratch& get() { return scratch_; }

private:
    std::optional<Scratch> own_;
    Scratch& scratch_;
};

// The walk over the CommonMark events of one text. Each handler is one row of
// the routing table; the order of effects is what decides identifiers, prose
// and hint binding, so keep it.
class ParserState {
public:
    ParserState(std::string_view text, const std::filesystem::path& path, Scratch& scratch)
        : path_(path), store_(SharedPath(path.native())), lines_(text), s_(scratch) {
        HeaderInfo header = read_header(text);
        title_ = std::move(header.title);
        metadata_ = std::move(header.metadata);
    }

    void start_paragraph() {}
    void end_paragraph() {
        if (open_ == 0) s_.prose += '\n';
    }

    void start_heading(int level) {
        heading_level_ = level;
        s_.heading.clear();
    }
    void end_heading();

    void code_block(std::string_view content);

    void start_list() { ++list_depth_; }
    void end_list() {
        if (list_depth_ == 1) flush_items();
        if (list_depth_ > 0) --list_depth_;
    }

    void start_item(int cmark_line) {
        if (open_ == s_.open_items.size()) s_.open_items.emplace_back();
        OpenItem& item = s_.open_items[open_++];
        item.text.clear();
        item.keyword.reset();
        item.keyword_seen = false;
        item.errored = false;
        item.line = lines_.lf_line(cmark_line);
        // The item's place in pre-order is reserved now; it is filled when
        // the item ends with a keyword, and given back otherwise.
        item.slot = s_.items.size();
        s_.items.emplace_back();
    }
    void end_item();

    void start_strong() {
        in_bold_ = true;
        s_.bold.clear();
    }
    void end_strong();

    void text(std::string_view t) {
        if (in_bold_) {
            s_.bold += t;
        } else if (heading_level_ != 0) {
            s_.heading += t;
        } else if (open_ != 0) {
            s_.open_items[open_ - 1].text += t;
        } else {
            s_.prose += t;
        }
    }

    void inline_code(std::string_view c) {
        std::string* target = heading_level_ != 0 ? &s_.heading
                              : open_ != 0        ? &s_.open_items[open_ - 1].text
                                                  : &s_.prose;
        *target += '`';
        *target += c;
        *target += '`';
    }

    void line_break() {
        if (heading_level_ != 0) {
            s_.heading += ' ';
        } else if (open_ != 0) {
            s_.open_items[open_ - 1].text += ' ';
        } else {
            s_.prose += '\n';
        }
    }

    SpecResult<Spec> finish();

private:
    void error(std::size_t line, std::string message) { errors_.push_back({path_, line, std::move(message)}); }
    void flush_items();
    void build_queued(std::size_t end);
    void flush_prose();
    void pop_section();
    void build_sections(std::vector<Section>& out, std::size_t count, std::size_t parent, std::size_t& next);
    [[nodiscard]] SectionRecord& innermost() { return s_.sections[s_.open_sections.back()]; }
    // The finished top-level items waiting for flush_items: s_.items[0, end).
    [[nodiscard]] std::size_t queued_end() const { return open_ != 0 ? s_.open_items[0].slot : s_.items.size(); }
    void drop_item(const OpenItem& item) { s_.items.resize(item.slot); }

    const std::filesystem::path& path_;
    StoreWriter store_;  // the strings of the spec's clauses
    LineMap lines_;
    Scratch& s_;  // the buffers this parse builds in
    std::vector<ParseError> errors_;
    std::optional<std::string> title_;
    Metadata metadata_;
    std::size_t top_sections_ = 0;
    int heading_level_ = 0;
    bool in_bold_ = false;
    std::size_t open_ = 0;         // s_.open_items[0, open_) are open, innermost last
    std::size_t last_queued_ = 0;  // the last queued top-level item, when there is one
    std::size_t list_depth_ = 0;
    bool hint_ = false;
    bool scope_valid_ = false;  // s_.scope is up to date with the title and the open sections
};

void ParserState::end_heading() {
    const int level = heading_level_;
    heading_level_ = 0;
    std::string text(trim(s_.heading));
    if (level == 1) {
        if (!title_) {
            title_ = std::move(text);
            scope_valid_ = false;
        }
        return;
    }
    flush_items();
    flush_prose();
    while (!s_.open_sections.empty() && innermost().depth >= level) pop_section();
    const std::size_t parent = s_.open_sections.empty() ? SectionRecord::kTop : s_.open_sections.back();
    SectionRecord& section = s_.sections.emplace_back();
    section.title = std::move(text);
    section.depth = static_cast<std::uint8_t>(level);
    section.first_clause = section.end_clause = s_.clauses.size();
    section.parent = parent;
    if (parent == SectionRecord::kTop) {
        ++top_sections_;
    } else {
        ++s_.sections[parent].children;
    }
    s_.open_sections.push_back(s_.sections.size() - 1);
    scope_valid_ = false;
    hint_ = false;
}

void ParserState::pop_section() {
    s_.open_sections.pop_back();
    scope_valid_ = false;
}

// The sections from record `next` on whose parent is `parent`, with their
// subsections (records are in document order, so a record's subtree follows
// it). Recursion is bounded by the six heading levels.
void ParserState::build_sections(std::vector<Section>& out, std::size_t count, std::size_t parent, std::size_t& next) {
    out.reserve(count);
    while (next < s_.sections.size() && s_.sections[next].parent == parent) {
        const std::size_t index = next++;
        SectionRecord& record = s_.sections[index];
        Section& section = out.emplace_back(Section{
            .title = std::move(record.title),
            .depth = record.depth,
            .prose = std::move(record.prose),
            .clauses = {},
            .subsections = {},
        });
        section.clauses.reserve(record.end_clause - record.first_clause);
        for (std::size_t i = record.first_clause; i < record.end_clause; ++i) {
            section.clauses.push_back(std::move(s_.clauses[i]));
        }
        build_sections(section.subsections, record.children, index, next);
    }
}

void ParserState::end_strong() {
    in_bold_ = false;
    if (heading_level_ != 0) {
        s_.heading += s_.bold;
        return;
    }
    std::string& target = open_ == 0 ? s_.prose : s_.open_items[open_ - 1].text;
    if (open_ == 0 || s_.open_items[open_ - 1].keyword_seen) {
        target += "**";
        target += s_.bold;
        target += "**";
        return;
    }
    OpenItem& item = s_.open_items[open_ - 1];
    KeywordParse parsed = parse_keyword(s_.bold);
    if (auto* k = std::get_if<KeywordParsed>(&parsed)) {
        item.keyword = *k;
        item.keyword_seen = true;
    } else if (auto* e = std::get_if<KeywordError>(&parsed)) {
        item.keyword_seen = true;
        item.errored = true;
        error(item.line, std::move(e->message));
    } else {
        target += "**";
        target += s_.bold;
        target += "**";
    }
}

void ParserState::end_item() {
    if (open_ == 0) return;
    const OpenItem& item = s_.open_items[--open_];
    const OpenItem* parent = open_ == 0 ? nullptr : &s_.open_items[open_ - 1];

    if (item.errored) {
        drop_item(item);
        return;
    }
    const std::string_view text = trim(item.text);
    if (!item.keyword) {
        if (!text.empty()) {
            s_.prose += "- ";
            s_.prose += text;
            s_.prose += '\n';
        }
        hint_ = false;
        drop_item(item);
        return;
    }

    const Keyword keyword = item.keyword->keyword;
    std::optional<Temporal> temporal;
    if (keyword == Keyword::Otherwise) {
        if (parent == nullptr) {
            error(item.line,
                  "OTHERWISE must be nested under a parent obligation (MUST, SHOULD, etc.), not at the top level");
        } else if (parent->keyword &&
                   (parent->keyword->keyword == Keyword::May || parent->keyword->keyword == Keyword::Wont ||
                    parent->keyword->keyword == Keyword::Given)) {
            error(item.line, "OTHERWISE cannot be nested under " + std::string(to_text(parent->keyword->keyword)) +
                                 " \xE2\x80\x94 only under obligations that can be violated (MUST, SHOULD, etc.)");
        }
    } else if (keyword == Keyword::MustAlways) {
        temporal = Temporal::invariant();
    } else if (keyword == Keyword::MustBy) {
        if (!item.keyword->duration) {
            error(item.line, "MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)");
            drop_item(item);
            return;
        }
        temporal = Temporal::deadline_of(*item.keyword->duration);
    }

    FlatItem& done = s_.items[item.slot];
    done.text.assign(text);
    done.temporal = temporal;
    done.line = item.line;
    done.pending = item.keyword->pending;
    done.keyword = keyword;
    done.descendants = s_.items.size() - item.slot - 1;
    if (parent == nullptr) last_queued_ = item.slot;
    hint_ = true;
}

void ParserState::code_block(std::string_view content) {
    if (hint_ && !trim(content).empty()) {
        if (queued_end() != 0) {
            // The last queued item, or its last child.
            std::size_t target = last_queued_;
            const std::size_t end = last_queued_ + 1 + s_.items[last_queued_].descendants;
            for (std::size_t c = last_queued_ + 1; c < end; c += s_.items[c].descendants + 1) target = c;
            s_.items[target].hints.emplace_back(content);
        } else if (!s_.open_sections.empty() && innermost().end_clause != innermost().first_clause) {
            s_.clauses[innermost().end_clause - 1].add_hint(std::string(content));
        }
        return;
    }
    s_.prose += "```\n";
    s_.prose += content;
    s_.prose += "```\n";
}

void ParserState::flush_items() {
    const std::size_t end = queued_end();
    if (end == 0) return;
    if (!s_.open_sections.empty()) build_queued(end);
    // Only the open items' slots stay (a heading inside a list item flushes
    // while the item is open).
    if (end == s_.items.size()) {
        s_.items.clear();
    } else {
        s_.items.erase(s_.items.begin(), s_.items.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t i = 0; i < open_; ++i) s_.open_items[i].slot -= end;
    }
}

void ParserState::build_queued(std::size_t end) {
    if (!scope_valid_) {
        // The identifier prefix changes only with the title and the open
        // sections, so it is kept between flushes.
        s_.scope.clear();
        if (title_) {
            append_slug(s_.scope, *title_);
        } else {
            s_.scope = "unknown";
        }
        for (const std::size_t s : s_.open_sections) {
            s_.scope += "::";
            append_slug(s_.scope, s_.sections[s].title);
        }
        s_.scope += "::";
        scope_valid_ = true;
    }
    append_clauses(s_.clauses, s_.items, 0, end, std::nullopt, s_.scope, store_);
    innermost().end_clause = s_.clauses.size();
}

void ParserState::flush_prose() {
    const std::string_view text = trim(s_.prose);
    if (!text.empty() && !s_.open_sections.empty()) {
        std::string& prose = innermost().prose;
        if (prose.empty()) {
            prose.assign(text);
        } else {
            prose += '\n';
            prose += text;
        }
    }
    s_.prose.clear();
}

SpecResult<Spec> ParserState::finish() {
    flush_items();
    flush_prose();
    while (!s_.open_sections.empty()) pop_section();
    if (store_.overflowed()) error(0, "the clauses of this file are too large: their text passes 4 GiB");
    if (!errors_.empty()) return std::move(errors_);
    store_.finish();
    Spec spec;
    spec.name = title_ ? std::move(*title_) : std::string("Untitled");
    spec.metadata = std::move(metadata_);
    std::size_t next = 0;
    build_sections(spec.sections, top_sections_, SectionRecord::kTop, next);
    spec.source_path = path_;
    return spec;
}

std::string_view literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s == nullptr ? std::string_view{} : std::string_view{s};
}

// The start of a node: a leaf's whole effect, or a container's start.
// Returns whether the node is a container (whose end comes later).
bool enter(cmark_node* node, cmark_node_type type, ParserState& state) {
    switch (type) {
        case CMARK_NODE_TEXT: state.text(literal(node)); return false;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: state.line_break(); return false;
        case CMARK_NODE_CODE: state.inline_code(literal(node)); return false;
        case CMARK_NODE_CODE_BLOCK: state.code_block(literal(node)); return false;
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_THEMATIC_BREAK: return false;  // HTML is dropped; a thematic break has no effect
        case CMARK_NODE_PARAGRAPH: state.start_paragraph(); return true;
        case CMARK_NODE_HEADING: state.start_heading(cmark_node_get_heading_level(node)); return true;
        case CMARK_NODE_LIST: state.start_list(); return true;
        case CMARK_NODE_ITEM: state.start_item(cmark_node_get_start_line(node)); return true;
        case CMARK_NODE_STRONG: state.start_strong(); return true;
        default:
            // Block quotes, emphasis, links and images have no effect of their
            // own, only their contents.
            return true;
    }
}

// The end of a container.
void leave(cmark_node_type type, ParserState& state) {
    switch (type) {
        case CMARK_NODE_PARAGRAPH: state.end_paragraph(); break;
        case CMARK_NODE_HEADING: state.end_heading(); break;
        case CMARK_NODE_LIST: state.end_list(); break;
        case CMARK_NODE_ITEM: state.end_item(); break;
        case CMARK_NODE_STRONG: state.end_strong(); break;
        default: break;
    }
}

// Depth-first over the document's nodes in document order, as cmark's
// iterator would report them, without its per-step bookkeeping. The open
// containers are kept on `open` rather than the call stack: nesting depth is
// the input's to choose.
void walk(cmark_node* document, ParserState& state, std::vector<OpenNode>& open) {
    open.clear();
    cmark_node* node = cmark_node_first_child(document);
    while (true) {
        while (node == nullptr) {
            if (open.empty()) return;
            const OpenNode done = open.back();
            open.pop_back();
            leave(done.type, state);
            node = done.next;
        }
        const cmark_node_type type = cmark_node_get_type(node);
        cmark_node* const next = cmark_node_next(node);
        if (enter(node, type, state)) {
            if (cmark_node* child = cmark_node_first_child(node)) {
                open.push_back({next, type});
                node = child;
                continue;
            }
            leave(type, state);
        }
        node = next;
    }
}

}  // namespace

SpecResult<Spec> MarkdownParser::parse_string(std::string_view text, const std::filesystem::path& path) const {
    std::string repaired;
    if (!common::is_valid_utf8(text)) {
        repaired = common::decode_utf8_lossy(text);
        text = repaired;
    }
    ScratchLease scratch;
    ParserState state(text, path, scratch.get());
    const ArenaDocument doc(text);
    walk(doc.root(), state, scratch.get().open_nodes);
    return state.finish();
}

void release_parse_memory() {
    if (!thread_scratch.busy) thread_scratch = Scratch();
    release_pooled_chunks();
}

}  // namespace quarn::spec
