#pragma once
// Small drawing pieces the key setup window and the settings window share:
// text at a size, strong and weak labels, the eye button, a spinner, cards,
// and a record of where the interesting widgets were drawn (tests click
// them there).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/window_types.h"
#include "widgets/fonts.h"
#include "widgets/look_and_feel.h"

struct ImFont;
struct ImVec2;

namespace zarvik::ui {

// What a window drew in its last frame: where its named widgets are (in
// window points) and the texts it drew with their colours. Tests click
// and read the windows through it.
struct WidgetRects {
    struct DrawnText {
        std::string text;
        Unmultiplied colour;
        float size = 0;
    };
    std::map<std::string, gui::Rect, std::less<>> rects;
    std::vector<DrawnText> texts;
    struct Face {
        std::string text;
        bool enabled = true;
    };
    std::map<std::string, Face, std::less<>> faces;  // drop-down lists' closed faces

    const gui::Rect* find(std::string_view name) const;
    // The middle of a widget; (-1, -1) when it was not drawn.
    gui::Vec2 centre(std::string_view name) const;
    const DrawnText* text(std::string_view text) const;
    void clear() { rects.clear(), texts.clear(), faces.clear(); }
};

// While one lives, the drawing helpers record into `rects` (null: nothing).
class ProbeScope {
public:
    explicit ProbeScope(WidgetRects* rects);
    ~ProbeScope();
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;

private:
    WidgetRects* previous_;
};
// Records the last item drawn under `name`.
void note_item(std::string_view name);
// Records a rectangle given in screen points under `name`.
void note_rect(std::string_view name, float min_x, float min_y, float max_x, float max_y);
// Records the closed face of the drop-down list `name`.
void note_face(std::string_view name, std::string_view face, bool enabled);


// The font of `family` nearest `size` (the toolkit's own when `fonts` is
// null or has none).
ImFont* font_at(FontBook* fonts, float size, FontFamily family = FontFamily::Proportional);
// The size of the body text style.
float body_text_size();

uint32_t packed(UiColor color);

// Text in the current text colour, at `size`.
void text_at(FontBook* fonts, std::string_view text, float size);
// The strong style: the text colour itself. The weak style: greyed,
// wrapped at `wrap_width` points when given.
void strong_text(FontBook* fonts, std::string_view text, float size);
void weak_text(FontBook* fonts, std::string_view text, float size, float wrap_width = 0.0f);
// Text in `color` (straight alpha), wrapped at `wrap_width` points when given.
void coloured_text(FontBook* fonts, std::string_view text, float size, Unmultiplied color,
                   float wrap_width = 0.0f);

// The eye button that shows or hides the key; inverts `show_key` when
// pressed. True when it was pressed or took the mouse in this frame.
bool show_key_button(FontBook* fonts, bool& show_key);

// A turning arc of `size` points; asks for the next frame itself.
void spinner(float size, double time);

// Vertical space of `points`, no matter the item spacing.
void space(float points);

// A rounded outline drawn after its content: call begin, draw, end.
struct CardStyle {
    float left = 8, right = 8, top = 8, bottom = 8;
    float radius = 6;
    UiColor border;
    float min_content_width = 0;
    float min_content_height = 0;
};
class Card {
public:
    explicit Card(const CardStyle& style);
    // Closes the content, takes the card's room and draws its outline.
    void end();

private:
    CardStyle style_;
    float start_x_ = 0, start_y_ = 0;  // outer left-top, screen points
};

}  // namespace zarvik::ui
