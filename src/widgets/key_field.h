#pragma once
// The API key text field both key windows use: bound to the key input
// text, masked unless the key is shown, text at the body size.

#include <string>

namespace zarvik::ui {

// Longest key the field keeps; anything pasted beyond is cut off.
inline constexpr size_t kMaxKeyInput = 4096;

struct KeyFieldResult {
    bool lost_focus = false;  // the field gave up the keyboard in this frame
    bool enter = false;       // Enter was pressed in this frame
};

class FontBook;

KeyFieldResult key_field(FontBook* fonts, std::string& key_input, bool show_key, const char* id, const char* hint,
                         float width);

}  // namespace zarvik::ui
