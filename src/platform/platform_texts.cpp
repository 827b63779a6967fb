#include "platform/platform_texts.h"

#include <array>

namespace zarvik::platform {
namespace {

constexpr std::array<PlatformTextRow, 7> kRows{{
    {PlatformText::ScreenCaptureAdvice,
     "On macOS, allow Zarvik in Screen & System Audio Recording and try again.",
     "Zarvik needs a running X11 desktop session (DISPLAY set) to capture the screen; "
     "check it and try again."},
    {PlatformText::ScreenCapturePortalAdvice,
     "On macOS, allow Zarvik in Screen & System Audio Recording and try again.",
     "On Wayland the desktop portal takes the screenshot: check that xdg-desktop-portal and "
     "your desktop's portal backend are installed and that Zarvik may take screenshots, "
     "then try again."},
    {PlatformText::MicrophoneAdvice,
     "Check macOS System Settings > Privacy & Security > Microphone.",
     "Check that a microphone is connected, selected as the input device and not muted "
     "in the sound settings."},
    {PlatformText::NoMicrophoneDevice,
     "No microphone input device found on this Mac.",
     "No microphone input device found on this computer."},
    {PlatformText::NoMicrophoneAudio,
     "No microphone audio captured. Hold the voice hotkey and speak into your Mac's microphone.",
     "No microphone audio captured. Hold the voice hotkey and speak into your microphone."},
    {PlatformText::ModifierKeyCap, "", "Ctrl"},
    // X11 and Wayland have no way for a window to keep itself out of
    // screenshots or screen sharing; the setting is kept for the file and
    // the service, and the user is told it does nothing here.
    {PlatformText::StealthNote, "",
     "This desktop cannot hide windows from screen capture: they stay visible in screenshots "
     "and screen sharing."},
}};

}  // namespace

std::string_view platform_text(PlatformText id, TargetOs os) {
    for (const auto& row : kRows) {
        if (row.id == id) return os == TargetOs::MacOs ? row.macos_text : row.linux_text;
    }
    return {};
}

}  // namespace zarvik::platform
