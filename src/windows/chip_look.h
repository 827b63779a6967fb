#pragma once
// The look of the bar's chips and key caps, from the state: the windows
// beside the bar draw theirs with it, faded in with the bar.

#include "app/app_state.h"
#include "widgets/key_cap.h"
#include "widgets/look_and_feel.h"

namespace zarvik::app {

inline ui::ChipLook chip_look(const AppState& state) {
    return ui::ChipLook{state.fonts,
                        ui::with_alpha_factor(ui::to_ui_color(state.config.text_color), state.content_alpha),
                        state.config.background, state.config.opacity};
}

}  // namespace zarvik::app
