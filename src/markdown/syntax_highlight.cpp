/*
 * Turns fenced code into style tokens with KSyntaxHighlighting, doing again only what a growing
 * text makes necessary. A fence tag is resolved to a definition, then update() feeds the code line
 * by line to the highlighter, whose applyFormat() callbacks append tokens. Each line is converted
 * to UTF-16 for Qt, and a map leads the callback's offsets back to UTF-8 bytes. The state, byte
 * count and token count after the last complete line are kept together, so a longer text resumes
 * there.
 */
#include "markdown/syntax_highlight.h"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>

#include <algorithm>
#include <cstring>

namespace zarvik::app {

namespace ksh = KSyntaxHighlighting;

namespace {

// One UTF-8 character; broken bytes become U+FFFD one byte at a time.
int decode(const char* p, const char* end, char32_t& c) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    // The lead byte gives the length; 0 stands for a stray continuation byte or an invalid lead.
    // The length is checked against `end` before any further byte is read.
    int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || end - p < len) {
        c = 0xFFFD;
        return 1;
    }
    // The mask keeps the lead byte's payload bits. For E2 82 AC, len is 3, the mask 0x0F leaves 2,
    // and the loop makes 0x82, then 0x20AC.
    char32_t v = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        unsigned char k = static_cast<unsigned char>(p[i]);
        if ((k & 0xC0) != 0x80) {
            c = 0xFFFD;
            return 1;
        }
        v = (v << 6) | (k & 0x3F);
    }
    c = v > 0x10FFFF ? 0xFFFD : v;
    return len;
}

bool iequals(const QString& a, std::string_view b) {
    return a.compare(QString::fromUtf8(b.data(), static_cast<int>(b.size())), Qt::CaseInsensitive) == 0;
}

}  // namespace

ksh::Repository* load_syntax_definitions() { return new ksh::Repository(); }

void free_syntax_definitions(ksh::Repository* repository) { delete repository; }

std::string definition_name_for_tag(const ksh::Repository& repository, std::string_view tag) {
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\r')) tag.remove_suffix(1);
    // Longer tags count as unknown and skip the lookups below.
    if (tag.empty() || tag.size() > 64) return {};
    QString q = QString::fromUtf8(tag.data(), static_cast<int>(tag.size()));
    // The tag is tried as the extension of a made-up file, "x.py" for "py", then in lower case so
    // that "PY" is found too.
    ksh::Definition d = repository.definitionForFileName(QStringLiteral("x.") + q);
    if (!d.isValid()) d = repository.definitionForFileName(QStringLiteral("x.") + q.toLower());
    if (!d.isValid()) {
        for (const ksh::Definition& candidate : repository.definitions()) {
            if (!candidate.isHidden() && iequals(candidate.name(), tag)) {
                d = candidate;
                break;
            }
        }
    }
    return d.isValid() ? d.name().toStdString() : std::string{};
}

struct HighlightedCode::Impl final : ksh::AbstractHighlighter {
    const ksh::Repository* repository = nullptr;
    std::string tag;
    bool has_definition = false;
    bool bare_php = false;
    std::string code;             // the text the tokens describe
    size_t complete_bytes = 0;    // of `code`, in complete lines
    size_t complete_tokens = 0;   // tokens of the complete lines
    ksh::State start;
    ksh::State after_complete;    // state after the last complete line

    std::vector<CodeToken> tokens;
    uint64_t work_bytes = 0;

    // While a line is highlighted.
    std::vector<CodeToken>* out = nullptr;
    // Has one extra entry at the end, the line's byte length, so an exclusive end offset can be
    // looked up as well.
    std::vector<uint32_t> map;    // UTF-16 index -> byte offset in the line
    uint32_t line_offset = 0;
    QString line16;

    // Leaves `tokens` alone: update() must first see whether there were any to report the change,
    // and then clears them.
    void select(const ksh::Repository* repo, std::string_view new_tag) {
        repository = repo;
        tag.assign(new_tag);
        has_definition = false;
        bare_php = false;
        setDefinition(ksh::Definition());
        if (repo) {
            std::string name = definition_name_for_tag(*repo, tag);
            if (!name.empty()) {
                setDefinition(repo->definitionForName(QString::fromStdString(name)));
                has_definition = true;
                // The PHP definition starts in HTML and waits for "<?php";
                // answers show bare PHP code, so begin inside the PHP part.
                bare_php = name == "PHP (HTML)";
            }
        }
        forget();
    }

    void forget() {
        code.clear();
        complete_bytes = 0;
        complete_tokens = 0;
        start = ksh::State();
        after_complete = ksh::State();
    }

    // Highlights one line, given without its newline, and returns the state the next line starts
    // from. With null `tokens` the line only advances the state.
    ksh::State highlight(std::string_view line, uint32_t offset, const ksh::State& state,
                         std::vector<CodeToken>* tokens) {
        line16.clear();
        map.clear();
        const char* p = line.data();
        const char* end = p + line.size();
        while (p < end) {
            char32_t c;
            int len = decode(p, end, c);
            uint32_t at = static_cast<uint32_t>(p - line.data());
            // Beyond the BMP a character takes two UTF-16 units, and both map to its first byte.
            // "a", a four-byte emoji and "b" give the map 0, 1, 1, 5, 6.
            if (c >= 0x10000) {
                line16.append(QChar(QChar::highSurrogate(c)));
                line16.append(QChar(QChar::lowSurrogate(c)));
                map.push_back(at);
                map.push_back(at);
            } else {
                line16.append(QChar(static_cast<char16_t>(c)));
                map.push_back(at);
            }
            p += len;
        }
        map.push_back(static_cast<uint32_t>(line.size()));
        out = tokens;
        line_offset = offset;
        return highlightLine(QStringView(line16), state);
    }

    void applyFormat(int offset, int length, const ksh::Format& format) override {
        if (!out || length <= 0 || offset < 0) return;
        const size_t last = map.size() - 1;
        size_t b = std::min<size_t>(static_cast<size_t>(offset), last);
        size_t e = std::min<size_t>(static_cast<size_t>(offset) + static_cast<size_t>(length), last);
        // Drops ranges that cover no bytes, such as the first half of a surrogate pair alone.
        if (map[e] <= map[b]) return;
        int style = format.textStyle();
        // A style outside the table becomes Normal, so the value can index a palette.
        if (style < 0 || style >= static_cast<int>(kCodeStyleCount)) style = 0;
        out->push_back({line_offset + map[b], line_offset + map[e], static_cast<CodeStyle>(style)});
    }
};

// These are defined here because unique_ptr needs the complete Impl. A moved-from object has no
// Impl and may only be destroyed or assigned to.
HighlightedCode::HighlightedCode() : impl_(std::make_unique<Impl>()) {}
HighlightedCode::~HighlightedCode() = default;
HighlightedCode::HighlightedCode(HighlightedCode&&) noexcept = default;
HighlightedCode& HighlightedCode::operator=(HighlightedCode&&) noexcept = default;

bool HighlightedCode::highlighted() const { return impl_->has_definition; }
const std::vector<CodeToken>& HighlightedCode::tokens() const { return impl_->tokens; }
uint64_t HighlightedCode::work_bytes() const { return impl_->work_bytes; }

bool HighlightedCode::update(const ksh::Repository* repository, std::string_view tag, std::string_view code) {
    Impl& d = *impl_;
    bool changed = false;
    if (repository != d.repository || tag != d.tag) {
        d.select(repository, tag);
        changed = !d.tokens.empty();
        d.tokens.clear();
    }
    if (!d.has_definition) return changed;
    // Compares the whole text, so a frame with unchanged code costs no highlighting.
    if (code.size() == d.code.size() && std::memcmp(code.data(), d.code.data(), code.size()) == 0) return changed;

    // Keep the complete lines when the text still starts with them.
    if (code.size() < d.complete_bytes || std::memcmp(code.data(), d.code.data(), d.complete_bytes) != 0) {
        d.forget();
    }
    // Also true while the first line is still growing, so the choice of start state is made anew
    // until that line is complete.
    if (d.complete_bytes == 0) {
        d.tokens.clear();
        d.start = ksh::State();
        if (d.bare_php && code.substr(0, code.find('\n')).find("<?") == std::string_view::npos) {
            // A line that is not in the text puts the highlighter into PHP; its tokens are
            // discarded.
            d.start = d.highlight("<?php", 0, d.start, nullptr);
        }
        d.after_complete = d.start;
    }
    // Cuts off the tokens of the unfinished last line, which is highlighted again below.
    d.tokens.resize(d.complete_tokens);

    size_t pos = d.complete_bytes;
    while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        bool complete = nl != std::string_view::npos;
        size_t end = complete ? nl : code.size();
        std::string_view line = code.substr(pos, end - pos);
        d.work_bytes += line.size() + 1;
        ksh::State next = d.highlight(line, static_cast<uint32_t>(pos), d.after_complete, &d.tokens);
        // An unfinished line has its tokens by now, but its end state is dropped: the line may
        // still grow and must start again from after_complete.
        if (!complete) break;
        d.after_complete = next;
        pos = nl + 1;
        d.complete_bytes = pos;
        d.complete_tokens = d.tokens.size();
    }
    d.out = nullptr;
    d.code.assign(code);
    return true;
}

}  // namespace zarvik::app
