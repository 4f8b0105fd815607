#include "spec/model.hpp"

#include <array>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "common/utf8.hpp"

namespace quarn::spec {

namespace {

struct KeywordInfo {
    std::string_view label;
    std::string_view name;
    std::string_view prefix;
    Severity severity;
};

constexpr std::array<KeywordInfo, 10> kKeywords{{
    {"MUST", "Must", "must", Severity::Required},
    {"MUST NOT", "MustNot", "must_not", Severity::Required},
    {"SHOULD", "Should", "should", Severity::Recommended},
    {"SHOULD NOT", "ShouldNot", "should_not", Severity::Recommended},
    {"MAY", "May", "may", Severity::Optional},
    {"WONT", "Wont", "wont", Severity::NegativeConfirmation},
    {"GIVEN", "Given", "", Severity::Required},
    {"OTHERWISE", "Otherwise", "otherwise", Severity::Required},
    {"MUST ALWAYS", "MustAlways", "must_always", Severity::Required},
    {"MUST BY", "MustBy", "must_by", Severity::Required},
}};

const KeywordInfo& info(Keyword k) { return kKeywords.at(static_cast<std::size_t>(k)); }

}  // namespace

std::string_view keyword_label(Keyword k) { return info(k).label; }
std::string_view keyword_name(Keyword k) { return info(k).name; }
std::string_view keyword_prefix(Keyword k) { return info(k).prefix; }
Severity keyword_severity(Keyword k) { return info(k).severity; }

std::string_view severity_name(Severity severity) {
    switch (severity) {
        case Severity::Required: return "Required";
        case Severity::Recommended: return "Recommended";
        case Severity::Optional: return "Optional";
        case Severity::NegativeConfirmation: return "NegativeConfirmation";
    }
    return "Required";
}

ContentHash::ContentHash(std::string_view digits) {
    if (digits.size() > sizeof digits_) throw std::length_error("a content hash holds at most 16 bytes");
    std::memcpy(digits_, digits.data(), digits.size());
}

std::size_t ContentHash::size() const {
    const void* nul = std::memchr(digits_, '\0', sizeof digits_);
    return nul == nullptr ? sizeof digits_ : static_cast<std::size_t>(static_cast<const char*>(nul) - digits_);
}

std::ostream& operator<<(std::ostream& out, const ContentHash& h) { return out << h.view(); }

const std::string& SharedPath::str() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
}

std::ostream& operator<<(std::ostream& out, const SharedPath& p) { return out << p.str(); }

std::string ParseError::to_string() const {
    std::string out = common::decode_utf8_lossy(file.native());
    out += ':';
    out += std::to_string(line);
    out += ": ";
    out += message;
    return out;
}

std::string join_errors(const std::vector<ParseError>& errors) {
    std::string out;
    for (const auto& e : errors) {
        if (!out.empty()) out += '\n';
        out += e.to_string();
    }
    return out;
}

}  // namespace quarn::spec
