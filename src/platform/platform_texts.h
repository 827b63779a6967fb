#pragma once
// User-facing sentences that depend on the desktop platform: advice that
// names a system setting, or words such as "Mac". One table holds the
// macOS wording next to the Linux sentence; the build picks the column.

#include <string_view>

namespace zarvik::platform {

enum class TargetOs { MacOs, Linux };

enum class PlatformText {
    ScreenCaptureAdvice,      // ends every screen capture error
    ScreenCapturePortalAdvice,  // the same, when the desktop portal takes the screenshot
    MicrophoneAdvice,         // ends most microphone errors
    NoMicrophoneDevice,       // whole message
    NoMicrophoneAudio,        // whole message
    ModifierKeyCap,           // the hotkey modifier, drawn as a key cap
    StealthNote,              // under the stealth check box; empty where it works
};

struct PlatformTextRow {
    PlatformText id;
    std::string_view macos_text;
    std::string_view linux_text;
};

// The OS this build runs on.
constexpr TargetOs current_os() {
#if defined(__APPLE__)
    return TargetOs::MacOs;
#else
    return TargetOs::Linux;
#endif
}

std::string_view platform_text(PlatformText id, TargetOs os);

inline std::string_view platform_text(PlatformText id) {
    return platform_text(id, current_os());
}

// The text of the key cap that shows the hotkeys' modifier ("Ctrl" on
// Linux). Empty on macOS, where the Command glyph of the icon font stands
// in its place.
inline std::string_view modifier_key_cap(TargetOs os = current_os()) {
    return platform_text(PlatformText::ModifierKeyCap, os);
}

}  // namespace zarvik::platform
