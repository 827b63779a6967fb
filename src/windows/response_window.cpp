#include "windows/response_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/hotkey_strings.h"
#include "app/window_control.h"
#include "config/app_config.h"
#include "gui/gui.h"
#include "markdown/answer_text.h"
#include "platform/platform_texts.h"
#include "widgets/fonts.h"
#include "widgets/icons.h"
#include "widgets/key_cap.h"
#include "widgets/look_and_feel.h"
#include "widgets/panel.h"
#include "widgets/window_widgets.h"
#include "windows/chip_look.h"

namespace zarvik::app {

namespace {

using namespace std::chrono_literals;

constexpr float kMinWidth = 470.0f;
constexpr float kMinHeight = 180.0f;
constexpr float kBox = 20.0f;

ImU32 im(ui::UiColor c) { return static_cast<ImU32>(ui::to_imgui(c)); }

ImFont* font_of(AppState& s, bool mono, float size) {
    return ui::font_at(s.fonts, size, mono ? ui::FontFamily::Monospace : ui::FontFamily::Proportional);
}

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Widest line of a short text, measured whole.
float widest_line(ImFont* font, float size, std::string_view text) {
    ui::WidestLine w;
    return w.extend(text, font, size);
}

// Parses the answer as it is now on a worker, unless one is running or the
// last one ended less than four times its cost ago.
void start_parse(AppState& s, ResponseRender& r, std::chrono::steady_clock::time_point now) {
    if (r.parsing || now - r.last_sync < 4 * r.last_sync_cost) return;
    auto [parsed_tx, parsed_rx] = support::make_channel<ResponseRender::Parsed>();
    r.parsing = std::move(parsed_rx);
    r.view_behind = false;
    r.last_sync = now;
    s.spawn([tx = std::move(parsed_tx), answer = r.source, syntax = r.source_syntax, wake = r.wake] {
        const auto start = std::chrono::steady_clock::now();
        std::string text = prepare_answer_text(answer, syntax);
        MarkdownDocument doc = parse_markdown(text);
        const auto cost = std::chrono::steady_clock::now() - start;
        // Dropped when the window let go of the parse meanwhile.
        if (tx.send(ResponseRender::Parsed{std::move(text), std::move(doc), cost}) && wake) wake();
    });
}

// Takes a finished parse into the view.
void finish_parse(ResponseRender& r) {
    if (!r.parsing) return;
    auto got = r.parsing->try_recv();
    if (got.status == support::RecvStatus::Empty) return;
    r.parsing.reset();
    if (!got.value) return;
    ResponseRender::Parsed& parsed = *got.value;
    r.view.adopt(std::move(parsed.text), std::move(parsed.doc), std::chrono::duration<double>(parsed.cost).count());
    r.last_sync_cost = parsed.cost;
}

// Takes the current answer into the render cache: prepares the text, parses
// what changed and measures the lines the width rule needs.
void take_answer(AppState& s, ResponseRender& r, float f) {
    const Answer& answer = *s.answer;
    ImFont* body = font_of(s, false, f);
    ImFont* mono = font_of(s, true, f);
    const bool remeasure = f != r.measure_size || !r.measure_body.matches(body) || !r.measure_mono.matches(mono);
    if (remeasure) {
        r.measure_body.take(body);
        r.measure_mono.take(mono);
        r.measure_size = f;
        r.answer_widest.reset();
        r.code.clear();
        r.code_widest = widest_line(mono, f, answer.code);
        r.code = answer.code;
    }
    if (!same_text(answer.code, r.code)) {
        r.code = answer.code;
        r.code_widest = widest_line(mono, f, r.code);
    }

    std::optional<std::string> syntax = config::request_language(s.config, s.account.features);
    // An answer only grows while its serial stays: the same serial and
    // size is the same text.
    const bool same_answer = answer.serial == r.source_serial;
    const bool text_same = same_answer && answer.text.size() == r.source.size();
    const auto now = std::chrono::steady_clock::now();
    if (text_same && syntax == r.source_syntax && !remeasure) {
        if (r.view_behind) start_parse(s, r, now);
        return;
    }
    // Characters the program's fonts lack come from the system's fonts,
    // baked before the next frame.
    if (!text_same && s.fonts) s.fonts->need_glyphs(answer.text);

    const bool grows = same_answer && answer.text.size() >= r.source.size();
    if (!grows) {
        r.answer_widest.reset();
        r.images.clear();
        r.parsing.reset();  // a parse of the old answer is dropped when it ends
    }
    r.answer_widest.extend(answer.text, body, f);
    // A growing answer only appends what arrived.
    if (grows) r.source.append(answer.text, r.source.size());
    else r.source = answer.text;
    r.source_serial = answer.serial;
    r.source_syntax = syntax;
    if (r.source.size() >= kPacedAnswerBytes) {
        // Long answers are parsed on a worker, at a bounded pace.
        r.view_behind = true;
        start_parse(s, r, now);
        return;
    }
    r.parsing.reset();
    r.view_behind = false;
    r.view.take_text(prepare_answer_text(r.source, r.source_syntax));
    r.last_sync = now;
    r.last_sync_cost = std::chrono::steady_clock::now() - now;
}

void take_error(AppState& s, ResponseRender& r, float f) {
    if (same_text(*s.error, r.error)) return;
    r.error = *s.error;
    r.error_widest = widest_line(font_of(s, false, f), f, r.error);
}

// A key cap as wide as its text needs (at least 20 points).
void wide_key_cap(AppState& s, std::string_view text) {
    ImFont* font = font_of(s, false, 12.0f);
    float w = std::max(kBox, std::ceil(ui::text_advance(font, 12.0f, text)) + 10.0f);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, kBox));
    ImVec2 max{min.x + w, min.y + kBox};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto& c = s.config;
    dl->AddRectFilled(min, max, im(ui::chip_fill(c.background, false, c.opacity)), 4.0f);
    dl->AddRect(min, max, im(ui::card_border(c.background, c.opacity)), 4.0f, 0, 1.0f);
    std::string t(text);
    ImVec2 extent = font->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, t.c_str());
    dl->AddText(font, 12.0f, ImVec2(std::floor(min.x + (w - extent.x) * 0.5f), std::floor(min.y + (kBox - extent.y) * 0.5f)),
                im(ui::to_ui_color(c.text_color)), t.c_str());
}

void header(AppState& s) {
    const auto& c = s.config;
    const ImU32 text = im(ui::to_ui_color(c.text_color));
    const std::string_view modifier = platform::modifier_key_cap();
    if (modifier.empty()) {
        // The Command sign, 15 points, centred in a 20 x 20 box.
        ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(kBox, kBox));
        std::string glyph = ui::icon_text(ui::kIconCommand);
        ImFont* f = font_of(s, false, 15.0f);
        ImVec2 extent = f->CalcTextSizeA(15.0f, FLT_MAX, 0.0f, glyph.c_str());
        ImGui::GetWindowDrawList()->AddText(f, 15.0f, ImVec2(std::floor(min.x + (kBox - extent.x) * 0.5f),
                                                               std::floor(min.y + (kBox - extent.y) * 0.5f)),
                                            text, glyph.c_str());
    } else {
        wide_key_cap(s, modifier);
    }
    auto label = [&](const char* t) {
        ImVec2 slot = ImGui::GetCursorScreenPos();
        ImVec2 extent = ImGui::CalcTextSize(t);
        ImGui::Dummy(ImVec2(extent.x, kBox));
        ImGui::GetWindowDrawList()->AddText(ImVec2(slot.x, std::floor(slot.y + (kBox - extent.y) * 0.5f)), text, t);
    };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(0.0f, spacing - 3.0f);
    label("+");
    ImGui::SameLine();
    ui::key_cap(chip_look(s), "", hotkey_display_text(c.hotkeys.close_response), false);
    ImGui::SameLine();
    label("Close response");
}

// Five shimmering bars while nothing has arrived yet.
void loading_placeholder(AppState& s, gui::Frame& frame) {
    const auto& c = s.config;
    const ui::UiColor base = ui::with_alpha_factor(
        ui::to_ui_color(config::ConfigColor{c.text_color.r, c.text_color.g, c.text_color.b, 24}), c.opacity);
    const ui::Unmultiplied u = ui::unmultiply(base);
    auto lighten = [&](float amount, float alpha_factor) {
        ui::Unmultiplied l;
        l.r = static_cast<uint8_t>(std::lround(u.r + (255.0f - u.r) * amount));
        l.g = static_cast<uint8_t>(std::lround(u.g + (255.0f - u.g) * amount));
        l.b = static_cast<uint8_t>(std::lround(u.b + (255.0f - u.b) * amount));
        l.a = static_cast<uint8_t>(std::min(std::lround(alpha_factor * u.a), 255L));
        return ui::premultiply(l);
    };
    const ImU32 bar_colour = im(base);
    const ImU32 band_colour = im(lighten(0.25f, 1.8333334f));
    const ImU32 core_colour = im(lighten(0.55f, 3.6666667f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    const float band = std::clamp(0.28f * width, 36.0f, 140.0f);
    const float core = std::max(0.42f * band, 14.0f);
    const double t = frame.input().time;
    for (int i = 0; i < 5; ++i) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImVec2 bar_max{at.x + width, at.y + 12.0f};
        dl->AddRectFilled(at, bar_max, bar_colour, 4.0f);
        double p = 0.55 * t + 0.12 * i;
        float left = at.x - band + static_cast<float>(p - std::floor(p)) * (width + 2.0f * band);
        dl->PushClipRect(at, bar_max, true);
        dl->AddRectFilled(ImVec2(left, at.y), ImVec2(left + band, bar_max.y), band_colour);
        float core_left = left + (band - core) * 0.5f;
        dl->AddRectFilled(ImVec2(core_left, at.y), ImVec2(core_left + core, bar_max.y), core_colour);
        dl->PopClipRect();
        ImGui::Dummy(ImVec2(width, 12.0f));
        ImGui::Dummy(ImVec2(0, 8.0f - ImGui::GetStyle().ItemSpacing.y));
    }
    frame.request_repaint_after(16ms);
}

void error_box(AppState& s, ResponseRender& r, float f) {
    const auto& c = s.config;
    ImGui::Dummy(ImVec2(0, 5.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x - 20.0f, 0.0f);
    ImFont* font = font_of(s, false, f);
    ImVec2 text = r.error_box.layout(r.error, font, f, std::max(width - 20.0f, 1.0f));
    ImVec2 box_max{at.x + width, at.y + text.y + 20.0f};
    dl->AddRectFilled(at, box_max, im(ui::with_alpha_factor(ui::premultiply({120, 32, 32, 200}), c.opacity)), 6.0f);
    dl->AddRect(at, box_max, im(ui::with_alpha_factor(ui::premultiply({150, 60, 60, 220}), c.opacity)), 6.0f, 0, 1.0f);
    r.error_box.draw(dl, ImVec2(at.x + 10.0f, at.y + 10.0f), im(ui::to_ui_color(c.text_color)));
    ImGui::Dummy(ImVec2(width, text.y + 20.0f));
    ImGui::Dummy(ImVec2(0, 10.0f));
}

void status_badge(AppState& s, gui::Frame& frame, ImVec2 panel_min, ImVec2 panel_max) {
    const auto& c = s.config;
    std::string text = s.status.value_or("");
    ImFont* small = font_of(s, false, 11.0f);
    ImVec2 extent = text.empty() ? ImVec2(0, 0) : small->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text.c_str());
    const float w = extent.x + (s.busy ? 12.0f : 0.0f) + (s.busy && !text.empty() ? 6.0f : 0.0f) + 16.0f;
    const float h = std::max(s.busy ? 12.0f : 0.0f, extent.y) + 8.0f;
    ImGui::SetNextWindowPos(ImVec2(panel_max.x - 8.0f - w, panel_min.y + 8.0f));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin("response_status_overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 bmin = ImGui::GetWindowPos();
    ImVec2 bmax{bmin.x + w, bmin.y + h};
    dl->AddRectFilled(bmin, bmax, im(ui::panel_fill(c.background, c.opacity)), 6.0f);
    dl->AddRect(bmin, bmax, im(ui::panel_border(c.background, c.opacity)), 6.0f, 0, 1.0f);
    const ImU32 colour = im(ui::to_ui_color(c.text_color));
    float x = bmin.x + 8.0f;
    if (s.busy) {
        ImVec2 centre{x + 6.0f, bmin.y + h * 0.5f};
        float start = static_cast<float>(frame.input().time * 6.0);
        dl->PathArcTo(centre, 4.5f, start, start + 4.2f, 16);
        dl->PathStroke(colour, 0, 1.5f);
        x += 12.0f + (text.empty() ? 0.0f : 6.0f);
    }
    if (!text.empty()) dl->AddText(small, 11.0f, ImVec2(x, bmin.y + 4.0f), colour, text.c_str());
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

}  // namespace

ResponseRender::ResponseRender(bool highlighting) : highlighting(highlighting) {}

float response_width(float natural, float main_width, float max_width) {
    float m = std::max(main_width, kMinWidth);
    return std::ceil(std::clamp(natural, m, std::max(max_width, m)));
}

float answer_natural_width(float widest_text, float widest_code, float item_spacing) {
    return std::max(std::max(widest_text, 140.0f) / 0.48f,
                    (std::max(widest_code, 180.0f) + 1.0f + 2.0f * item_spacing) / 0.52f) +
           28.0f;
}

float fitted_response_height(float content, float panel, float visible, float max_height) {
    return std::ceil(std::clamp(content + std::max(panel - visible, 0.0f), kMinHeight, std::max(max_height, kMinHeight)));
}

void scroll_response(AppState& s, gui::Frame& frame) {
    float delta = frame.input().scroll_delta_y;
    if (delta == 0.0f) return;
    s.response_scroll.offset = std::clamp(s.response_scroll.offset - delta, 0.0f, std::max(s.response_scroll.max, 0.0f));
}

namespace {

// The window stays under the bar: no taller than the work area leaves
// there (openbox would otherwise push it up over the bar); the answer
// scrolls inside.
float height_limit(const AppState& s, const gui::Rect& bar, const gui::Frame& frame) {
    float max_height = std::max(s.config.response_max_height, kMinHeight);
    if (auto room = room_near_bar(bar, frame.input().work_areas, kMinHeight))
        max_height = std::min(max_height, std::floor(*room));
    return max_height;
}

// Width follows the content, unless the bar is being dragged; a finished
// answer asks for the full height, which the drawing then fits.
void size_before_drawing(AppState& s, const ResponseRender& r, float max_height) {
    if (s.dragging) return;
    float natural = std::max(s.main_inner_size.x, kMinWidth);
    if (s.error) {
        natural = r.error_widest + 36.0f;
    } else if (s.answer) {
        natural = answer_natural_width(r.answer_widest.widest(), r.code_widest, ImGui::GetStyle().ItemSpacing.x);
    }
    float width = response_width(natural, s.main_inner_size.x, s.config.response_max_width);
    if (std::abs(width - s.response_size.x) > 1.0f) s.response_size.x = width;
    const float h = max_height;
    if (s.answer && !s.busy && !s.error && std::abs(s.response_size.y - h) > 1.0f) s.response_size.y = h;
    if (s.response_size.y > h || s.response_size.y < kMinHeight) s.response_size.y = std::clamp(s.response_size.y, kMinHeight, h);
}

// The panel fills the whole window: past the clip rectangle ImGui keeps
// half the padding inside a window's edges.
void draw_background(const config::AppConfig& c, ImVec2 min, ImVec2 max) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(min, max, false);
    dl->AddRectFilled(min, max, im(ui::panel_fill(c.background, c.opacity)), 8.0f);
    dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                im(ui::panel_border(c.background, c.opacity)), 8.0f, 0, 1.0f);
    dl->PopClipRect();
}

// The look inside the panel: widget and panel colours fade with the
// opacity; text takes the configured colour. Returns how many colours to pop.
int push_panel_look(const config::AppConfig& c) {
    const float opacity = std::clamp(c.opacity, 0.0f, 1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    int faded = 0;
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        if (i == ImGuiCol_Text || i == ImGuiCol_TextDisabled) continue;
        ImVec4 col = style.Colors[i];
        col.w *= opacity;
        ImGui::PushStyleColor(i, col);
        ++faded;
    }
    return faded + ui::apply_text_color(c.text_color);
}

// How tall the scrolled body was drawn and how tall its content is.
struct BodyHeights {
    float visible = 0.0f, content = 0.0f;
};

// Begins the scrolled body at the kept offset.
void begin_body(const AppState& s) {
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, s.response_scroll.offset));
    ImGui::BeginChild("response_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollWithMouse);
}

// Ends it and keeps the offset within what there is to scroll.
BodyHeights end_body(AppState& s, float content) {
    const BodyHeights heights{ImGui::GetWindowHeight(), content};
    ImGui::EndChild();
    s.response_scroll.max = std::max(heights.content - heights.visible, 0.0f);
    s.response_scroll.offset = std::min(s.response_scroll.offset, s.response_scroll.max);
    return heights;
}

// A long error scrolls like an answer, and the window fits it.
BodyHeights error_body(AppState& s, ResponseRender& r, float f) {
    begin_body(s);
    const float top = ImGui::GetCursorPosY();
    error_box(s, r, f);
    return end_body(s, ImGui::GetCursorPosY() - top);
}

// The answer: takes a finished parse and loaded pictures, lays out and
// draws the Markdown.
BodyHeights answer_body(AppState& s, ResponseRender& r, float f, gui::Frame& child) {
    const config::AppConfig& c = s.config;
    begin_body(s);
    const float width = ImGui::GetContentRegionAvail().x;
    FontLookup fonts = [&s](bool mono, float size) { return font_of(s, mono, size); };
    finish_parse(r);
    r.images.poll(child);
    r.view.layout(fonts, f, width, r.syntax ? r.syntax->ready() : nullptr, &r.images);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, r.view.height()));
    MarkdownColours colours;
    colours.text = ui::to_imgui(ui::to_ui_color(c.text_color));
    colours.light = ui::is_light(c);
    colours.opacity = c.opacity;
    r.view.draw(ImGui::GetWindowDrawList(), at, fonts, colours, &r.images);
    const BodyHeights heights = end_body(s, r.view.height());
    // Code that came before the definitions did is drawn plain; look again
    // shortly so it gets its colours. A long answer's text that moved on
    // since its last parse is parsed again soon.
    if ((r.syntax && r.syntax->loading()) || r.view_behind || r.parsing) child.request_repaint_after(50ms);
    return heights;
}

// Fits the height to the content, then sends one size command per frame at
// most: the height may be raised to the maximum before drawing and fitted
// to the content after it, and only the outcome goes to the window. True
// when a size was sent.
bool fit_and_send_size(AppState& s, gui::Frame& child, std::optional<BodyHeights> body, float panel_height,
                       float max_height) {
    if (!s.dragging && body) {
        float h = fitted_response_height(body->content, panel_height, body->visible, max_height);
        if (std::abs(h - s.response_size.y) > 1.0f) s.response_size.y = h;
    }
    if (!s.response_size_sent || std::abs(s.response_size_sent->x - s.response_size.x) > 1.0f ||
        std::abs(s.response_size_sent->y - s.response_size.y) > 1.0f) {
        s.response_size_sent = s.response_size;
        child.send(gui::cmd::InnerSize{s.response_size});
        return true;
    }
    return false;
}

}  // namespace

void draw_response_window(AppState& s, gui::Frame& frame) {
    const auto& main_rect = frame.input().outer_rect;
    if (!main_rect) return;
    if (!s.response_render) s.response_render = std::make_shared<ResponseRender>(false);
    ResponseRender& r = *s.response_render;
    const config::AppConfig& c = s.config;
    const float f = std::max(c.response_font_size, 10.0f);
    // The syntax definitions (and the highlighter's libraries) load with
    // the first answer, off the GUI thread: not at start, and not while a
    // screenshot is taken and sent. Code that comes before they are ready
    // is drawn plain for that long.
    if (r.highlighting && !r.syntax && s.answer) r.syntax = std::make_unique<SyntaxRepository>();

    if (s.answer) take_answer(s, r, f);
    if (s.error) take_error(s, r, f);
    if (!s.answer && r.images.size() > 0) r.images.clear();

    const float max_height = height_limit(s, *main_rect, frame);
    size_before_drawing(s, r, max_height);
    // Placed by the height the window really has: the one last sent. The
    // stored height may be the maximum for now, before the fit below
    // brings it back to the content.
    const auto place = [&](gui::Vec2 size) {
        const gui::Vec2 below{main_rect->min.x, main_rect->max.y + 10.0f};
        return place_near_bar(gui::Rect{below, {below.x + size.x, below.y + size.y}}, *main_rect,
                              frame.input().work_areas);
    };
    const gui::Vec2 position =
        place(gui::Vec2{s.response_size.x, s.response_size_sent ? s.response_size_sent->y : s.response_size.y});

    if (!r.wake_installed) {
        r.wake = [wake = frame.repaint_handle()] { wake.request_repaint(); };
        r.images.set_wake(r.wake);
        r.wake_installed = true;
    }
    frame.show_viewport("response", response_window_options(c, position, s.response_size), [&](gui::Frame& child) {
        if (child.input().close_requested) {
            s.dismiss_response();
            child.send(gui::cmd::Close{});
            return;
        }
        for (const auto& command : response_window_commands(c, position, s.response_position_sent, std::nullopt))
            child.send(command);

        const ImVec2 display = ImGui::GetIO().DisplaySize;
        ui::Panel panel("response_panel", {.padding_x = 14.0f, .padding_y = 12.0f});
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max{min.x + display.x, min.y + display.y};
        draw_background(c, min, max);
        const int pushed = push_panel_look(c);

        header(s);
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::Dummy(ImVec2(0, 8.0f - style.ItemSpacing.y));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 8.0f - style.ItemSpacing.y));

        std::optional<BodyHeights> body;
        if (s.busy && !s.answer) {
            loading_placeholder(s, child);
        } else if (s.error) {
            body = error_body(s, r, f);
        } else if (s.answer) {
            body = answer_body(s, r, f, child);
        }
        if (s.busy || s.status) status_badge(s, child, min, max);

        ImGui::PopStyleColor(pushed);
        panel.end();
        if (fit_and_send_size(s, child, body, display.y, max_height)) {
            // Above the bar, a new height moves the window's top.
            const gui::Vec2 fitted = place(s.response_size);
            if (position_changed(s.response_position_sent, fitted)) {
                s.response_position_sent = fitted;
                child.send(gui::cmd::OuterPosition{fitted});
            }
        }
    });
}

void release_answer(ResponseRender& r) {
    r.view = MarkdownView{};
    r.parsing.reset();
    r.view_behind = false;
    r.images.clear();
    r.source_serial = 0;
    r.source = std::string();
    r.source_syntax.reset();
    r.answer_widest.reset();
    r.code = std::string();
    r.code_widest = 0.0f;
    r.error = std::string();
    r.error_widest = 0.0f;
}

void install_response_window(AppState& state, bool highlighting) {
    state.response_render = std::make_shared<ResponseRender>(highlighting);
    // Pictures load on the program's workers and wake the frame loop when done.
    state.response_render->images.set_spawn([&state](std::function<void()> body) { state.spawn(std::move(body)); });
    state.hooks.response = draw_response_window;
    state.hooks.scroll_response = scroll_response;
    state.hooks.response_dismissed = [](AppState& s) {
        if (s.response_render) release_answer(*s.response_render);
    };
}

}  // namespace zarvik::app
