/*
 * Keeps a text and its parsed blocks in step as the text grows or is replaced, so that little is
 * parsed and laid out again. take_text() parses the whole text or just what follows the last cut,
 * and merge() joins the result to the entries already held. The cut's offset, block count and next
 * container id describe one place and change together. After a change, layout() has to run before
 * draw().
 */
#include "markdown/markdown_view.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "markdown/markdown_view_parts.h"

namespace zarvik::app {

MarkdownView::MarkdownView() = default;
MarkdownView::~MarkdownView() = default;
MarkdownView::MarkdownView(MarkdownView&&) noexcept = default;
MarkdownView& MarkdownView::operator=(MarkdownView&&) noexcept = default;

size_t MarkdownView::block_count() const { return entries_.size(); }
const Block& MarkdownView::block(size_t i) const { return entries_.at(i).block; }

size_t MarkdownView::shown_images() const {
    size_t n = 0;
    for (const Entry& e : entries_) n += e.layout.images.size();
    return n;
}

bool MarkdownView::set_text(std::string_view text) {
    if (text.size() == text_.size() && std::memcmp(text.data(), text_.data(), text.size()) == 0) return false;
    return take_text(std::string(text));
}

bool MarkdownView::take_text(std::string&& text) {
    if (text.size() == text_.size() && std::memcmp(text.data(), text_.data(), text.size()) == 0) return false;
    const auto start = std::chrono::steady_clock::now();
    // A definition ("[x]: url") changes links above it: such texts are
    // parsed whole.
    if (text.find("]:") != std::string::npos) may_cut_ = false;
    // The cut holds only while the bytes before it are unchanged; otherwise parsing starts again
    // at 0.
    const bool keeps_cut = may_cut_ && cut_ > 0 && text.size() >= cut_ && std::memcmp(text.data(), text_.data(), cut_) == 0;
    if (!keeps_cut) {
        cut_ = 0;
        cut_blocks_ = 0;
        cut_next_id_ = 1;
    }
    std::string_view tail = std::string_view(text).substr(cut_);
    MarkdownDocument doc = parse_markdown(tail, cut_next_id_);
    stats_.parsed_bytes += tail.size();
    stats_.last_parse_bytes = tail.size();
    text_ = std::move(text);
    ++stats_.parses;
    merge(std::move(doc), cut_blocks_, cut_);
    stats_.parse_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// Takes a finished parse of the whole text, with container ids from 1, and does the rest of
// take_text()'s work.
void MarkdownView::adopt(std::string&& text, MarkdownDocument&& doc, double parse_seconds) {
    const auto start = std::chrono::steady_clock::now();
    text_ = std::move(text);
    if (text_.find("]:") != std::string::npos) may_cut_ = false;
    ++stats_.parses;
    stats_.parsed_bytes += text_.size();
    stats_.last_parse_bytes = text_.size();
    cut_ = 0;
    cut_blocks_ = 0;
    cut_next_id_ = 1;
    merge(std::move(doc), 0, 0);
    stats_.parse_seconds +=
        parse_seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `keep` is the number of leading entries left as they are, `base` the offset in the text where
// the parse of `doc` began.
void MarkdownView::merge(MarkdownDocument&& doc, size_t keep, size_t base) {
    std::vector<Entry> entries(keep + doc.blocks.size());
    for (size_t i = 0; i < keep && i < entries_.size(); ++i) entries[i] = std::move(entries_[i]);
    for (size_t k = 0; k < doc.blocks.size(); ++k) {
        const size_t i = keep + k;
        Entry& e = entries[i];
        if (i < entries_.size()) {
            Entry& old = entries_[i];
            // An equal block at the same index keeps its entry, layout included, so layout() need
            // not measure it again.
            if (old.block == doc.blocks[k]) {
                e = std::move(old);
                continue;
            }
            // A growing code block keeps its highlighting state.
            if (old.block.kind == BlockKind::Code && doc.blocks[k].kind == BlockKind::Code &&
                old.block.lang == doc.blocks[k].lang) {
                e.code = std::move(old.code);
            }
        }
        e.block = std::move(doc.blocks[k]);
    }
    entries_ = std::move(entries);
    // The last cut in what was parsed is where the next parse starts.
    if (may_cut_ && !doc.cuts.empty()) {
        const ParseCut& c = doc.cuts.back();
        // Offsets and block indices in `doc` count from its own start: base 1000 and offset 200
        // give 1200. Without a new cut the old one stays.
        cut_ = base + c.offset;
        cut_blocks_ = keep + c.block;
        cut_next_id_ = c.next_id;
    }
}


}  // namespace zarvik::app
