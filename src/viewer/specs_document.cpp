#include "viewer/specs_document.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "common/heap.hpp"
#include "common/json_writer.hpp"
#include "common/path_text.hpp"
#include "common/text_hash.hpp"
#include "common/time.hpp"
#include "viewer/parallel.hpp"

namespace quarn::viewer {

using namespace std::string_view_literals;

using common::JsonLayout;
using common::JsonWriter;

namespace {

// The objects are written straight into the document, member by member in
// byte order of their keys, the keys as they are (none needs escaping).
using common::append_json_string;

void append_string_or_null(std::string& out, const std::optional<std::string_view>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null"sv;
    }
}

// The items comma-separated, each by `write`; the brackets are the caller's.
template <class Items, class Write>
void write_items(std::string& out, const Items& items, Write write) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k != 0) out += ',';
        write(items[k]);
    }
}

void write_strings(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    write_items(out, list, [&](const std::string& text) { append_json_string(out, text); });
    out += ']';
}

}  // namespace

namespace {

// Two bit positions of an identifier: its hash and the hash turned half
// way round.
std::pair<std::uint64_t, std::uint64_t> filter_probes(std::string_view id) {
    const std::uint64_t hash = common::text_hash(id);
    return {hash, (hash >> 32) | (hash << 32)};
}

}  // namespace

ProofIndexFilter::ProofIndexFilter(const ProofIndex& index) {
    // About sixteen bits an entry: a false hit in a few hundred.
    std::size_t words = 1;
    while (words * 64 < 16 * index.size()) words *= 2;
    bits_.assign(words, 0);
    mask_ = words * 64 - 1;
    for (const auto& entry : index) {
        const auto [a, b] = filter_probes(entry.first);
        bits_[(a & mask_) / 64] |= std::uint64_t{1} << (a % 64);
        bits_[(b & mask_) / 64] |= std::uint64_t{1} << (b % 64);
    }
}

bool ProofIndexFilter::may_hold(std::string_view id) const {
    const auto [a, b] = filter_probes(id);
    return (bits_[(a & mask_) / 64] >> (a % 64) & 1) != 0 && (bits_[(b & mask_) / 64] >> (b % 64) & 1) != 0;
}

void append_temporal_json(std::string& out, const std::optional<spec::Temporal>& temporal) {
    if (!temporal) {
        out += "null"sv;
    } else if (temporal->is_invariant()) {
        out += R"({"kind":"invariant"})"sv;
    } else {
        out += R"({"duration":)"sv;
        append_json_string(out, common::format_duration(temporal->deadline));
        out += R"(,"kind":"deadline"})"sv;
    }
}

namespace {

void write_proofs(std::string& out, const ClauseProofs* proofs) {
    if (!proofs) {
        out += R"({"file":null,"tests":[]})"sv;
        return;
    }
    out += R"({"file":)"sv;
    append_json_string(out, common::path_text(proofs->file));
    out += R"(,"tests":[)"sv;
    for (std::size_t k = 0; k < proofs->tests.size(); ++k) {
        const Proof& p = proofs->tests[k];
        out += k == 0 ? R"({"code":)"sv : R"(,{"code":)"sv;
        append_json_string(out, p.code);
        out += R"(,"language":)"sv;
        append_json_string(out, p.language);
        out += R"(,"name":)"sv;
        append_json_string(out, p.name);
        out += R"(,"summary":)"sv;
        append_json_string(out, p.summary);
        out += '}';
    }
    out += "]}"sv;
}

// The names every clause writes, as JSON strings made once.
const std::string& keyword_json(spec::Keyword keyword) {
    static const auto names = [] {
        std::array<std::string, DocumentCounts().by_keyword.size()> json;
        for (std::size_t k = 0; k < json.size(); ++k)
            append_json_string(json[k], spec::keyword_name(static_cast<spec::Keyword>(k)));
        return json;
    }();
    return names.at(static_cast<std::size_t>(keyword));
}

const std::string& severity_json(spec::Severity severity) {
    static const auto names = [] {
        std::array<std::string, static_cast<std::size_t>(spec::Severity::NegativeConfirmation) + 1> json;
        for (std::size_t k = 0; k < json.size(); ++k)
            append_json_string(json[k], spec::to_text(static_cast<spec::Severity>(k)));
        return json;
    }();
    return names.at(static_cast<std::size_t>(severity));
}

// Writes clauses and counts them with the sections as they are written; a
// clause's identifier is built into one buffer reused for every clause.
struct ClauseWriter {
    std::string& out;
    const ProofSources& proofs;
    const ProofIndexFilter* filter;  // of proofs.index, or none
    DocumentCounts& counts;
    std::string id;

    // `depth`: 0 for a section's clause, 1 for its fallback, ...; the
    // statistics count the first two.
    void write(const spec::Clause& clause, std::size_t depth = 0) {
        if (depth <= 1) {
            ++counts.clauses;
            ++counts.by_keyword[static_cast<std::size_t>(clause.keyword)];
        }
        id.clear();
        clause.append_id(id);
        out += R"({"condition":)"sv;
        append_string_or_null(out, clause.condition());
        out += R"(,"hints":)"sv;
        write_strings(out, clause.hints());
        out += R"(,"id":)"sv;
        append_json_string(out, id);
        // Looked up now: the fallbacks written next reuse the buffer.
        const ClauseProofs* indexed = nullptr;
        std::optional<ClauseProofs> found;
        if (auto it = filter == nullptr || filter->may_hold(id) ? proofs.index.find(id) : proofs.index.end();
            it != proofs.index.end()) {
            indexed = &it->second;
        } else if (proofs.fallback) {
            found = proofs.fallback(clause, id);
        }
        out += R"(,"keyword":)"sv;
        out += keyword_json(clause.keyword);
        out += R"(,"otherwise":[)"sv;
        bool first = true;
        for (const spec::Clause& fallback : clause.otherwise()) {
            if (!first) out += ',';
            first = false;
            write(fallback, depth + 1);
        }
        out += clause.pending ? R"(],"pending":true,"proofs":)"sv : R"(],"pending":false,"proofs":)"sv;
        write_proofs(out, indexed != nullptr ? indexed : found ? &*found : nullptr);
        out += R"(,"severity":)"sv;
        out += severity_json(clause.severity);
        out += R"(,"temporal":)"sv;
        append_temporal_json(out, clause.temporal());
        out += R"(,"text":)"sv;
        append_json_string(out, clause.text());
        out += '}';
    }
};

void write_section(std::string& out, const spec::Section& section, ClauseWriter& clauses) {
    ++clauses.counts.sections;
    out += R"({"clauses":[)"sv;
    write_items(out, section.clauses, [&](const spec::Clause& c) { clauses.write(c); });
    out += R"(],"depth":)"sv;
    out += std::to_string(static_cast<unsigned>(section.depth));
    out += R"(,"prose":)"sv;
    append_json_string(out, section.prose);
    out += R"(,"subsections":[)"sv;
    write_items(out, section.subsections, [&](const spec::Section& sub) { write_section(out, sub, clauses); });
    out += R"(],"title":)"sv;
    append_json_string(out, section.title);
    out += '}';
}

void write_spec(std::string& out, const spec::Spec& spec, ClauseWriter& clauses) {
    const spec::Metadata& m = spec.metadata;
    out += R"({"metadata":{"context":)"sv;
    append_string_or_null(out, m.context);
    out += R"(,"requires":[)"sv;
    for (std::size_t k = 0; k < m.requires_.size(); ++k) {
        const spec::SpecRef& ref = m.requires_[k];
        out += k == 0 ? R"({"anchor":)"sv : R"(,{"anchor":)"sv;
        append_string_or_null(out, ref.anchor);
        out += R"(,"label":)"sv;
        append_json_string(out, ref.label);
        out += R"(,"path":)"sv;
        append_json_string(out, common::path_text(ref.path));
        out += '}';
    }
    out += R"(],"schemas":)"sv;
    write_strings(out, m.schemas);
    out += R"(,"sources":)"sv;
    write_strings(out, m.sources);
    out += R"(},"name":)"sv;
    append_json_string(out, spec.name);
    out += R"(,"sections":[)"sv;
    write_items(out, spec.sections, [&](const spec::Section& section) { write_section(out, section, clauses); });
    out += R"(],"source_path":)"sv;
    append_json_string(out, common::path_text(spec.source_path));
    out += '}';
}

}  // namespace

namespace {

// The spec objects of a run of specs, comma-separated, and what they count.
void write_run(std::span<const spec::Spec> specs, const ProofSources& proofs, const ProofIndexFilter* filter,
               std::string& out, DocumentCounts& counts) {
    ClauseWriter clauses{out, proofs, filter, counts, {}};
    for (const spec::Spec& spec : specs) {
        if (&spec != specs.data()) out += ',';
        write_spec(out, spec, clauses);
    }
}

constexpr JsonLayout kCompact = JsonLayout::Compact;

// Closes the list of spec objects in `out` and writes the statistics.
void end_document(std::string& out, const DocumentCounts& counts, std::size_t specs, const ProofIndex& index) {
    out += R"(],"stats":)";
    JsonWriter w(out);
    w.begin_object(kCompact).key("by_keyword");
    // Keyword names in byte order, those without clauses left out.
    std::vector<std::pair<std::string_view, std::size_t>> by_name;
    for (std::size_t k = 0; k < counts.by_keyword.size(); ++k) {
        if (counts.by_keyword[k] != 0) {
            by_name.emplace_back(spec::keyword_name(static_cast<spec::Keyword>(k)), counts.by_keyword[k]);
        }
    }
    std::sort(by_name.begin(), by_name.end());
    w.begin_object(kCompact);
    for (const auto& [name, n] : by_name) w.field(name, n);
    w.end_object()
        .field("clauses_with_proofs", index.size())
        .field("total_clauses", counts.clauses)
        .field("total_proofs", count_proofs(index))
        .field("total_sections", counts.sections)
        .field("total_specs", specs)
        .end_object();
    out += '}';
}

constexpr std::string_view kDocumentStart = R"({"specs":[)";

// The document is joined in one string whose size is known only at the end.
// Growing it by doubling copies it again each time and touches new memory
// twice its size; address space reserved up front costs nothing until it is
// written (the system maps a page when it is first touched), so a document
// below this size is written once, in place, and a larger one doubles from
// here.
constexpr std::size_t kDocumentReserve = std::size_t{64} << 20;

// What a spec's part is first given, before any part has been written.
constexpr std::size_t kFirstPartReserve = std::size_t{32} << 10;

std::string document_start() {
    std::string out;
    out.reserve(kDocumentReserve);
    common::prefer_large_pages(out.data(), out.capacity());
    out += kDocumentStart;
    return out;
}

}  // namespace

SpecsDocumentBuilder::SpecsDocumentBuilder() : out_(document_start()) {}

void SpecsDocumentBuilder::add(std::size_t k, const spec::Spec& spec, const ProofSources& proofs) {
    Part* part = nullptr;
    {
        std::lock_guard lock(mutex_);
        while (parts_.size() <= k) parts_.emplace_back();
        part = &parts_[k];
    }
    std::call_once(filter_once_, [&] {
        filter_.emplace(proofs.index);
        filtered_ = &proofs.index;
    });
    const ProofIndexFilter* filter = &proofs.index == filtered_ ? &*filter_ : nullptr;
    // Sized up front from the parts written so far, twice their mean: a
    // part grown from nothing would be copied a dozen times on the way.
    const std::size_t written = parts_written_.load(std::memory_order_relaxed);
    part->json.reserve(written == 0 ? kFirstPartReserve : 2 * (part_bytes_.load(std::memory_order_relaxed) / written));
    write_run(std::span(&spec, 1), proofs, filter, part->json, part->counts);
    part_bytes_.fetch_add(part->json.size(), std::memory_order_relaxed);
    parts_written_.fetch_add(1, std::memory_order_relaxed);
    order_.ready(k, [this](std::size_t next) {
        Part* due = nullptr;
        {
            std::lock_guard lock(mutex_);
            due = &parts_[next];
        }
        map_ahead(out_.size() + 1 + due->json.size());
        if (next != 0) out_ += ',';
        out_ += due->json;
        std::string().swap(due->json);
        counts_.sections += due->counts.sections;
        counts_.clauses += due->counts.clauses;
        for (std::size_t w = 0; w < counts_.by_keyword.size(); ++w) counts_.by_keyword[w] += due->counts.by_keyword[w];
    });
}

void SpecsDocumentBuilder::map_ahead(std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    // The joined text is new memory, mapped a page at a time as it is first
    // written; one call ahead of the writes maps a whole step of pages
    // without a fault for each, the step as long as the text so far
    // (64 KiB to 256 KiB), so a small document maps little more than itself.
    // Pages mapped past the document's end cost as much as written ones and
    // are never used: a longer step maps up to a step of them, for few
    // calls saved.
    // Only whole pages inside the string's own block; where the call is
    // refused the writes map them as before.
    if (size <= mapped_ || size > out_.capacity()) return;
    const std::size_t step = std::clamp(size, std::size_t{64} << 10, std::size_t{256} << 10);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto base = reinterpret_cast<std::uintptr_t>(out_.data());
    const std::uintptr_t from = (base + mapped_ + page - 1) / page * page;
    const std::uintptr_t to = (base + std::min(out_.capacity(), size + step)) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    mapped_ = std::max(size, to - base);
#else
    (void)size;
#endif
}

std::string SpecsDocumentBuilder::finish(const ProofIndex& index) {
    const std::size_t specs = order_.done();
    if (specs != parts_.size()) throw Error("specs document: a spec was never written");
    end_document(out_, counts_, specs, index);
    return std::move(out_);
}

}  // namespace quarn::viewer
