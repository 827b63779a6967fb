/*
 * Draws text, an eye button, a spinner and outlined cards at the ImGui cursor and takes their room
 * in the layout. While a ProbeScope with a record lives, the helpers also write rectangles, texts
 * and faces into it through one thread-local pointer. The text helpers choose a font, colour and
 * wrap width and meet in text_item(). A Card needs its end() call after the content, because its
 * size is known only then.
 */
#include "widgets/window_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "widgets/fonts.h"
#include "widgets/icons.h"

namespace zarvik::ui {

namespace {
thread_local WidgetRects* g_probe = nullptr;
}

// Keeping the outer record lets scopes nest, provided they end in reverse order. A null scope
// pauses recording until it ends.
ProbeScope::ProbeScope(WidgetRects* rects) : previous_(g_probe) {
    g_probe = rects;
    if (rects) rects->clear();
}
ProbeScope::~ProbeScope() { g_probe = previous_; }

void note_rect(std::string_view name, float min_x, float min_y, float max_x, float max_y) {
    if (!g_probe) return;
    // With the viewport at (100, 50), a corner at screen point (110, 70) is stored as (10, 20). A
    // name noted twice keeps the later rectangle.
    ImVec2 origin = ImGui::GetMainViewport()->Pos;
    g_probe->rects[std::string(name)] =
        gui::Rect{{min_x - origin.x, min_y - origin.y}, {max_x - origin.x, max_y - origin.y}};
}

void note_item(std::string_view name) {
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    note_rect(name, min.x, min.y, max.x, max.y);
}

void note_face(std::string_view name, std::string_view face, bool enabled) {
    if (g_probe) g_probe->faces[std::string(name)] = {std::string(face), enabled};
}

const WidgetRects::DrawnText* WidgetRects::text(std::string_view wanted) const {
    // The first match wins. The pointer goes stale once `texts` grows or is cleared.
    for (const auto& t : texts)
        if (t.text == wanted) return &t;
    return nullptr;
}

const gui::Rect* WidgetRects::find(std::string_view name) const {
    auto it = rects.find(name);
    return it == rects.end() ? nullptr : &it->second;
}

gui::Vec2 WidgetRects::centre(std::string_view name) const {
    const gui::Rect* r = find(name);
    if (!r) return {-1.0f, -1.0f};
    return {(r->min.x + r->max.x) * 0.5f, (r->min.y + r->max.y) * 0.5f};
}

ImFont* font_at(FontBook* fonts, float size, FontFamily family) {
    if (fonts) {
        if (ImFont* f = fonts->font(family, size)) return f;
    }
    return ImGui::GetFont();
}

float body_text_size() { return kBodyTextSize; }

uint32_t packed(UiColor color) { return to_imgui(color); }

namespace {

// Draws `text` with `font` at `size` in `colour` as one item.
void text_item(ImFont* font, float size, std::string_view text, ImU32 colour, float wrap = 0.0f) {
    // Read before Dummy(), which moves the cursor on. AddText() takes no layout room itself, so
    // the two calls belong together.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
    ImGui::Dummy(ImVec2(extent.x, std::max(extent.y, size)));
    ImGui::GetWindowDrawList()->AddText(font, size, pos, colour, begin, end, wrap);
    if (g_probe) {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
        // The colour was unpacked from bytes, so rounding gives the same bytes back where
        // truncating could lose one.
        auto channel = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        g_probe->texts.push_back({std::string(text), {channel(c.x), channel(c.y), channel(c.z), channel(c.w)}, size});
    }
}

ImU32 current_text_colour(float alpha_factor) {
    ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // The factor scales the style's own alpha: 0.8 with a factor of 0.55 gives 0.44. GetColorU32()
    // then applies the global style alpha as well.
    c.w *= alpha_factor;
    return ImGui::GetColorU32(c);
}

}  // namespace

void text_at(FontBook* fonts, std::string_view text, float size) {
    text_item(font_at(fonts, size), size, text, current_text_colour(1.0f));
}

void strong_text(FontBook* fonts, std::string_view text, float size) { text_at(fonts, text, size); }

void weak_text(FontBook* fonts, std::string_view text, float size, float wrap) {
    text_item(font_at(fonts, size), size, text, current_text_colour(0.55f), wrap);
}

void coloured_text(FontBook* fonts, std::string_view text, float size, Unmultiplied c, float wrap) {
    // The colour goes in as given, so unlike the strong and weak styles this text does not follow
    // the global style alpha.
    text_item(font_at(fonts, size), size, text, IM_COL32(c.r, c.g, c.b, c.a), wrap);
}

bool show_key_button(FontBook* fonts, bool& show_key) {
    const char32_t glyph = show_key ? kIconEyeSlash : kIconEye;
    const char* tip = show_key ? "Hide API key" : "Show API key";
    // ImGui hides what follows ## but hashes the whole label, so the two glyphs give the button
    // two different IDs.
    std::string label = icon_text(glyph) + "##show_key";
    const float size = body_text_size();
    ImGui::PushFont(font_at(fonts, size));
    bool pressed = ImGui::Button(label.c_str());
    ImGui::PopFont();
    note_item("show_key");
    // True in the frame the mouse goes down, while `pressed` comes on release. It must be read
    // while the button is still the last item.
    bool took_mouse = ImGui::IsItemActivated();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    if (pressed) show_key = !show_key;
    return pressed || took_mouse;
}

void spinner(float size, double time) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    // One point less than half the size keeps the stroke inside the box: size 16 gives radius 7,
    // and half the 1.5 stroke reaches 7.75 of 8.
    const float r = size * 0.5f - 1.0f;
    ImVec2 c{pos.x + size * 0.5f, pos.y + size * 0.5f};
    // Six radians a second make a turn in about 1.05 seconds. The remainder is taken in double, so
    // a large `time` does not cost the angle its precision.
    const float start = float(std::fmod(time * 6.0, 2.0 * M_PI));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, start, start + float(M_PI) * 1.5f, 16);
    dl->PathStroke(current_text_colour(1.0f), 0, 1.5f);
}

void space(float points) {
    if (points <= 0.0f) return;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

Card::Card(const CardStyle& style) : style_(style) {
    ImVec2 p = ImGui::GetCursorScreenPos();
    start_x_ = p.x;
    start_y_ = p.y;
    ImGui::SetCursorScreenPos(ImVec2(p.x + style.left, p.y + style.top));
    ImGui::BeginGroup();
    if (style.min_content_width > 0 || style.min_content_height > 0) {
        // Holds the content open to its minimum size.
        ImVec2 at = ImGui::GetCursorScreenPos();
        // This holds open the width alone; end() applies the minimum height.
        ImGui::Dummy(ImVec2(style.min_content_width, 0.0f));
        ImGui::SetCursorScreenPos(at);
    }
}

void Card::end() {
    ImGui::EndGroup();
    ImVec2 content_min = ImGui::GetItemRectMin();
    ImVec2 content_max = ImGui::GetItemRectMax();
    float w = std::max(content_max.x - content_min.x, style_.min_content_width);
    float h = std::max(content_max.y - content_min.y, style_.min_content_height);
    ImVec2 min{start_x_, start_y_};
    // With the default margins of 8, content of 100 x 20 gives an outer box of 116 x 36.
    ImVec2 max{start_x_ + style_.left + w + style_.right, start_y_ + style_.top + h + style_.bottom};
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                                        packed(style_.border), style_.radius, 0, 1.0f);
    // EndGroup() left the cursor below the bare content. Going back and taking the whole box as
    // one item makes the next widget clear the margins too.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
}

}  // namespace zarvik::ui
