#include "run/name_map.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <optional>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/text_hash.hpp"
#include "common/unicode.hpp"

namespace quarn::run {

namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The part after the last `separator` (one or two bytes, the same repeated:
// "/" or "::"), or the whole name. memrchr finds candidates quickly; a
// generic rfind compared at every position and was most of the cost of
// reading a long TAP stream.
std::string_view after_last(std::string_view name, std::string_view separator) {
    const char c = separator.front();
    std::size_t end = name.size();
    while (end > 0) {
        const void* hit = ::memrchr(name.data(), c, end);
        if (hit == nullptr) break;
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - name.data());
        if (separator.size() == 1) return name.substr(pos + 1);
        if (pos > 0 && name[pos - 1] == c) return name.substr(pos + 1);
        end = pos;
    }
    return name;
}

// pytest names a parametrised case "test_x[2]": the name without its "[…]".
std::optional<std::string_view> without_parameters(std::string_view name) {
    if (!name.ends_with(']')) return std::nullopt;
    const std::size_t open = name.find('[');
    if (open == 0 || open == std::string_view::npos) return std::nullopt;
    return name.substr(0, open);
}

// go numbers a subtest named like an earlier one of the same parent
// "test_x#01" (and "test_x#01#01" when that name was taken too): the name
// without those numbers.
std::optional<std::string_view> without_go_duplicate_number(std::string_view name) {
    std::string_view bare = name;
    for (;;) {
        const std::size_t hash = bare.rfind('#');
        if (hash == std::string_view::npos || hash == 0 || bare.size() - hash < 3) break;
        if (bare.find_first_not_of("0123456789", hash + 1) != std::string_view::npos) break;
        bare = bare.substr(0, hash);
    }
    if (bare.size() == name.size()) return std::nullopt;
    return bare;
}

constexpr std::string_view kShouldPanic = " - should panic";

// The name and its forms without a runner's decoration, each once: the name
// as reported, without cargo's " - should panic", without pytest's "[…]",
// without go's "#01"; each of those whole, after its last "::" and after its
// last "/".
class DecorationFree {
public:
    explicit DecorationFree(std::string_view name) {
        std::string_view bases[4] = {name};
        std::size_t count = 1;
        if (name.ends_with(kShouldPanic)) bases[count++] = name.substr(0, name.size() - kShouldPanic.size());
        if (const auto bare = without_parameters(name)) bases[count++] = *bare;
        if (const auto bare = without_go_duplicate_number(name)) bases[count++] = *bare;
        for (std::size_t i = 0; i < count; ++i) {
            add(bases[i]);
            add(after_last(bases[i], "::"));
            add(after_last(bases[i], "/"));
        }
    }
    [[nodiscard]] const std::string_view* begin() const { return forms_; }
    [[nodiscard]] const std::string_view* end() const { return forms_ + size_; }

private:
    void add(std::string_view form) {
        for (std::size_t i = 0; i < size_; ++i) {
            if (forms_[i].size() == form.size() && forms_[i].data() == form.data()) return;
        }
        forms_[size_++] = form;
    }

    std::string_view forms_[12];
    std::size_t size_ = 0;
};

// go's spelling of a clause's test name: "Test_x" and "Testx" read as
// "test_x" and "testx", "TestX" as "test_x"; false when `name` does not
// start with "Test".
bool go_form(std::string_view name, std::string& out) {
    if (!name.starts_with("Test")) return false;
    std::string_view rest = name.substr(4);
    out.assign("test");
    if (!rest.empty() && rest.front() >= 'A' && rest.front() <= 'Z') {
        out += '_';
        out += static_cast<char>(rest.front() - 'A' + 'a');
        rest.remove_prefix(1);
    }
    out += rest;
    return true;
}

// The longest key that `name` begins with, followed by a space (" > " and
// " - " too), "[" or "/".
template <class Find>
std::optional<std::string_view> longest_prefix_key(std::string_view name, const Find& find) {
    for (std::size_t at = name.size(); at-- > 1;) {
        const char c = name[at];
        if (c != ' ' && c != '[' && c != '/') continue;
        if (const auto id = find(name.substr(0, at))) return id;
    }
    return std::nullopt;
}

// The key that `name` holds after a space, alone or followed by a space,
// "[" or "/", the last such place first: a reporter that names a test by
// the titles of the suites around it, then its own (jest's full names,
// jest-junit's "Cart adding test_x"), names a case inside a clause's
// describe() "Cart test_x after a reload", and the innermost is its own.
template <class Find>
std::optional<std::string_view> innermost_key_after_blank(std::string_view name, const Find& find) {
    for (std::size_t end = name.size(); end > 0;) {
        const std::size_t at = name.rfind(' ', end - 1);
        if (at == std::string_view::npos) break;
        if (at + 1 < name.size()) {
            const std::string_view rest = name.substr(at + 1);
            if (const auto id = find(rest)) return id;
            if (const auto id = longest_prefix_key(rest, find)) return id;
        }
        end = at;
    }
    return std::nullopt;
}

// Where the last "/" or "::" before `end` starts, and its length; none
// when there is none.
std::optional<std::pair<std::size_t, std::size_t>> last_path_separator(std::string_view name, std::size_t end) {
    for (std::size_t at = std::min(end, name.size()); at-- > 0;) {
        if (name[at] == '/') return std::pair{at, std::size_t{1}};
        if (name[at] == ':' && at > 0 && name[at - 1] == ':') return std::pair{at - 1, std::size_t{2}};
    }
    return std::nullopt;
}

// The innermost component before the last "/" or "::" that is a key, as
// written or in go's spelling: go names a subtest by the path of the tests
// around it ("TestCart/test_x/case_1") and cargo a test by its module path
// ("test_x::case_1", as rstest's cases of one test are): a case inside a
// clause's test is part of that clause's test.
template <class Find>
std::optional<std::string_view> innermost_component_key(std::string_view name, const Find& find) {
    std::string go;
    for (auto sep = last_path_separator(name, name.size()); sep && sep->first > 0;
         sep = last_path_separator(name, sep->first)) {
        const auto before = last_path_separator(name, sep->first);
        const std::size_t begin = before ? before->first + before->second : 0;
        const std::string_view component = name.substr(begin, sep->first - begin);
        const std::optional<std::string_view> bare = without_go_duplicate_number(component);
        for (const std::string_view form : {component, bare.value_or(std::string_view())}) {
            if (form.empty()) continue;
            if (const auto id = find(form)) return id;
            if (go_form(form, go)) {
                if (const auto id = find(go)) return id;
            }
        }
    }
    return std::nullopt;
}

// Steps 1 to 4 of the mapping, for a name that is not itself a key.
template <class Find>
std::optional<std::string_view> lookup_forms(std::string_view name, const Find& find) {
    const DecorationFree forms(name);
    for (const std::string_view form : forms) {
        if (form.size() == name.size()) continue;  // the name itself, tried already
        if (const auto id = find(form)) return id;
    }
    std::string go;
    for (const std::string_view form : forms) {
        if (!go_form(form, go)) continue;
        if (const auto id = find(go)) return id;
    }
    if (const auto id = innermost_component_key(name, find)) return id;
    for (const std::string_view form : forms) {
        if (const auto id = longest_prefix_key(form, find)) return id;
        if (go_form(form, go)) {
            if (const auto id = longest_prefix_key(go, find)) return id;
        }
    }
    for (const std::string_view form : forms) {
        if (const auto id = innermost_key_after_blank(form, find)) return id;
    }
    return std::nullopt;
}

std::optional<std::string_view> lookup_name(const ExpectedNameMap& map, std::string_view name) {
    if (const auto id = map.find(name)) return id;
    const auto find = [&map](std::string_view key) { return map.find(key); };
    if (const auto id = lookup_forms(name, find)) return id;
    const bool ascii = is_ascii(name);
    // An ASCII name is its own NFKC form: only a key that is not ASCII can
    // still match it.
    if (ascii && !map.has_normalised()) return std::nullopt;
    const std::string normalised = ascii ? std::string() : common::to_nfkc(name);
    const std::string_view compared = ascii ? name : std::string_view(normalised);
    const auto find_normalised = [&map](std::string_view key) { return map.find_normalised(key); };
    if (const auto id = find_normalised(compared)) return id;
    return lookup_forms(compared, find_normalised);
}

// Whether `name` is "test_" followed by `id` with each "::", left to right,
// as "__": expected_test_name(id), compared without building it.
bool is_test_name_of(std::string_view name, std::string_view id) {
    if (name.size() != id.size() + 5 || !name.starts_with("test_")) return false;
    const char* n = name.data() + 5;
    std::size_t i = 0;
    while (i < id.size()) {
        const void* colon = ::memchr(id.data() + i, ':', id.size() - i);
        const std::size_t until =
            colon == nullptr ? id.size() : static_cast<std::size_t>(static_cast<const char*>(colon) - id.data());
        if (::memcmp(n + i, id.data() + i, until - i) != 0) return false;
        i = until;
        if (i == id.size()) break;
        if (i + 1 < id.size() && id[i + 1] == ':') {
            if (n[i] != '_' || n[i + 1] != '_') return false;
            i += 2;
        } else {
            if (n[i] != ':') return false;
            i += 1;
        }
    }
    return true;
}

// expected_test_name(id), into `out`.
void write_test_name(std::string_view id, std::string& out) {
    out.assign("test_");
    out += id;
    char* text = out.data() + 5;
    for (std::size_t i = 0; i + 1 < id.size(); ++i) {
        if (text[i] == ':' && text[i + 1] == ':') {
            text[i] = '_';
            text[++i] = '_';
        }
    }
}

// Every "__" as "::", left to right: of three "_" in a row the first two.
// Sixteen bytes at a time where SSE2 is there: the names are long and full
// of single "_", which a byte at a time stops at one by one.
void double_underscores_to_colons(char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i underscore = _mm_set1_epi8('_');
    // Each block is read with the byte after it, so a pair that starts at
    // its last byte is seen whole.
    while (i + 17 <= size) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
        auto pairs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, underscore), _mm_cmpeq_epi8(after, underscore))));
        std::size_t step = 16;
        while (pairs != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(pairs));
            text[i + at] = ':';
            text[i + at + 1] = ':';
            pairs &= ~(3u << at);     // a pair starting at its second "_" is taken
            if (at == 15) step = 17;  // its second byte begins the next block
        }
        i += step;
    }
#endif
    for (; i + 1 < size; ++i) {
        if (text[i] == '_' && text[i + 1] == '_') {
            text[i] = ':';
            text[++i] = ':';
        }
    }
}

}  // namespace

void NameTable::reserve(std::size_t names, std::size_t text_bytes) {
    entries_.reserve(names);
    text_.reserve(text_bytes);
    grow_slots(names);
}

void NameTable::grow_slots(std::size_t names) {
    if (names * 2 <= slots_.size()) return;
    std::size_t capacity = 16;
    while (capacity < names * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        std::size_t slot = entries_[e].hash & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(e + 1);
    }
}

void NameTable::note_length(std::size_t size) {
    if (size < kKnownLengths) {
        lengths_.set(size);
    } else {
        long_names_ = true;
    }
}

std::uint32_t NameTable::append_text(std::string_view text) {
    if (text_.size() + text.size() >= kTestNameOfId) throw Error("too many test names to map");
    const auto at = static_cast<std::uint32_t>(text_.size());
    text_.append(text);
    return at;
}

bool NameTable::holds(const Entry& entry, std::string_view name) const {
    if (entry.name_size != name.size()) return false;
    if (entry.name_at != kTestNameOfId) return text_.view().substr(entry.name_at, entry.name_size) == name;
    return is_test_name_of(name, text_.view().substr(entry.id_at, entry.id_size));
}

void NameTable::insert_or_assign(std::string_view name, std::string_view clause_id) {
    own_names_only_ = false;
    const std::uint64_t hash = common::text_hash(name);
    grow_slots(entries_.size() + 1);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash != hash || !holds(entry, name)) continue;
        // A later value replaces the earlier; the name stays as it was spelt.
        if (entry.name_at == kTestNameOfId) entry.name_at = append_text(name);
        entry.id_at = append_text(clause_id);
        entry.id_size = static_cast<std::uint32_t>(clause_id.size());
        return;
    }
    note_length(name.size());
    Entry entry{hash, 0, static_cast<std::uint32_t>(clause_id.size()), 0, static_cast<std::uint32_t>(name.size())};
    entry.name_at = append_text(name);
    entry.id_at = append_text(clause_id);
    entries_.push_back(entry);
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

NameTable::Queued NameTable::queue_test_name(std::string_view clause_id) {
    write_test_name(clause_id, scratch_);
    const std::uint64_t hash = common::text_hash(scratch_);
    note_length(scratch_.size());
    const auto name_size = static_cast<std::uint32_t>(scratch_.size());
    // The identifier goes into the text now, where placing it would put it.
    return Queued{hash, append_text(clause_id), static_cast<std::uint32_t>(clause_id.size()), name_size};
}

void NameTable::insert_test_names_of(const std::function<void(const IdSink&)>& produce) {
    // Each slot is looked at a few identifiers after its hash is known, once
    // its memory has been fetched: in a large table nearly every slot is a
    // cache miss.
    constexpr std::size_t kAhead = 8;
    std::array<Queued, kAhead> queue{};
    std::size_t first = 0;
    std::size_t queued = 0;
    produce([&](std::string_view clause_id) {
        const Queued next = queue_test_name(clause_id);
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + (next.hash & (slots_.size() - 1)));
        if (queued == kAhead) {
            place_test_name(queue[first]);
            first = (first + 1) % kAhead;
            --queued;
        }
        queue[(first + queued) % kAhead] = next;
        ++queued;
    });
    for (; queued > 0; --queued, first = (first + 1) % kAhead) place_test_name(queue[first]);
}

void NameTable::place_test_name(const Queued& queued) {
    grow_slots(entries_.size() + 1);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = queued.hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash != queued.hash || entry.name_size != queued.name_size) continue;
        write_test_name(text_.view().substr(queued.id_at, queued.id_size), scratch_);
        if (!holds(entry, scratch_)) continue;
        // The later identifier replaces the earlier; the name is its own.
        entry.id_at = queued.id_at;
        entry.id_size = queued.id_size;
        entry.name_at = kTestNameOfId;
        return;
    }
    entries_.push_back(Entry{queued.hash, queued.id_at, queued.id_size, kTestNameOfId, queued.name_size});
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

std::optional<std::string_view> NameTable::find(std::string_view name) const {
    if (name.size() < kKnownLengths ? !lengths_.test(name.size()) : !long_names_) return std::nullopt;
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = common::text_hash(name);
    // A name is held by one entry only: the one after the last found, when
    // it holds the name, is the one the slots lead to.
    if (next_found_ < entries_.size()) {
        const Entry& entry = entries_[next_found_];
        if (entry.hash == hash && holds(entry, name)) {
            ++next_found_;
            return text_.view().substr(entry.id_at, entry.id_size);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        const Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash == hash && holds(entry, name)) {
            next_found_ = slots_[slot];
            return text_.view().substr(entry.id_at, entry.id_size);
        }
    }
    return std::nullopt;
}

common::SharedText ExpectedNameMap::share(std::string_view clause_id, common::SharedTextPool& pool) const {
    if (std::optional<common::SharedText> shared = names_.share(clause_id)) return std::move(*shared);
    return pool.add(clause_id);
}

ExpectedNameMap::ExpectedNameMap(std::initializer_list<std::pair<const std::string, std::string>> entries) {
    for (const auto& [name, clause_id] : entries) insert_or_assign(name, clause_id);
}

void ExpectedNameMap::insert_or_assign(std::string_view name, std::string_view clause_id) {
    if (!is_ascii(name)) {
        not_ascii_.emplace_back(name);
        normalised_.reset();
    }
    names_.insert_or_assign(name, clause_id);
}

void ExpectedNameMap::insert_test_name_of(std::string_view clause_id) {
    insert_test_names_of([clause_id](const NameTable::IdSink& insert) { insert(clause_id); });
}

void ExpectedNameMap::insert_test_names_of(const std::function<void(const NameTable::IdSink&)>& produce) {
    names_.insert_test_names_of([&](const NameTable::IdSink& sink) {
        produce([&](std::string_view clause_id) {
            if (!is_ascii(clause_id)) {
                not_ascii_.push_back(expected_test_name(clause_id));
                normalised_.reset();
            }
            sink(clause_id);
        });
    });
}

bool ExpectedNameMap::holds_own_test_name(std::string_view clause_id) const {
    if (gives_own_test_name(clause_id)) return true;
    if (empty()) return false;
    write_test_name(clause_id, probe_);
    const std::optional<std::string_view> found = find(probe_);
    return found && *found == clause_id;
}

std::optional<std::string_view> ExpectedNameMap::find_normalised(std::string_view name) const {
    if (!normalised_) {
        // In the order the names came, each with the identifier it holds
        // now: of the names with one NFKC form, the one inserted last wins.
        NameTable table;
        for (const std::string& n : not_ascii_) table.insert_or_assign(common::to_nfkc(n), *names_.find(n));
        normalised_ = std::move(table);
    }
    if (const auto id = normalised_->find(name)) return id;
    // An ASCII name is its own NFKC form and is kept only among the names.
    return is_ascii(name) ? names_.find(name) : std::nullopt;
}

std::string expected_test_name(std::string_view clause_id) {
    return "test_" + common::replace_all(clause_id, "::", "__");
}

std::optional<std::string_view> find_clause_id(std::string_view name, const ExpectedNameMap& map) {
    return map.empty() ? std::nullopt : lookup_name(map, name);
}

std::string_view resolve_clause_id(std::string_view name, const ExpectedNameMap& map, std::string& scratch) {
    if (!map.empty()) {
        if (const auto id = lookup_name(map, name)) return *id;
    }
    std::string_view rest = without_parameters(name).value_or(name);
    // go's "Test_x" is "test_x" with its prefix in upper case.
    if (rest.starts_with("test_") || rest.starts_with("Test_")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("Test")) {
        rest.remove_prefix(4);
    }
    // Every "__", left to right, as "::": the same length, so in place.
    scratch.assign(rest);
    double_underscores_to_colons(scratch.data(), scratch.size());
    return scratch;
}

std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map) {
    std::string scratch;
    return std::string(resolve_clause_id(name, map, scratch));
}

}  // namespace quarn::run
