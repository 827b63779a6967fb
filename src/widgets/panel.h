#pragma once
// The panel a window draws into: a toolkit window that fills its viewport's
// whole display, with no decoration, background, border, moving, mouse
// wheel scrolling or saved settings. Each window paints its own background
// and border on it.

namespace zarvik::ui {

struct PanelOptions {
    float padding_x = 0.0f, padding_y = 0.0f;  // the window padding
    float item_spacing_x = -1.0f;             // the horizontal item spacing; below zero: the look's own
    int flags = 0;                            // further ImGuiWindowFlags
};

class Panel {
public:
    // Begins the panel named `id`.
    explicit Panel(const char* id, const PanelOptions& options = {});
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    // Ends it and pops the styles the constructor pushed; once.
    void end();

private:
    int style_vars_ = 0;
};

}  // namespace zarvik::ui
