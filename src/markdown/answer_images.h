#pragma once
// Pictures an answer shows from local files (Markdown "![alt](path)").
//
// The path comes from the service, so a file is opened only when it is a
// regular file (never a FIFO or a device that could block the reader), at
// most kMaxImageFileBytes long, and decoded (PNG or JPEG) only when it has at
// most kMaxImagePixels pixels and kMaxImageSide on either side. Reading and
// decoding run on a worker; the GUI thread only uploads the finished pixels.
// Web addresses are never fetched: such an image shows its alt text, as does
// one that is loading or failed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/gui.h"
#include "support/cancel.h"
#include "support/result.h"
#include "support/worker_group.h"

namespace zarvik::app {

inline constexpr size_t kMaxImageFileBytes = 16u << 20;     // 16 MiB
inline constexpr uint64_t kMaxImagePixels = 4096u * 4096u;  // 16.7 megapixels
inline constexpr uint32_t kMaxImageSide = 8192;
// An answer loads at most this many pictures; further ones show their alt text.
inline constexpr size_t kMaxAnswerImages = 16;
// A progressive JPEG's decoder reads every scan before the first row comes
// out; honest encoders write about ten. More is refused, not decoded.
inline constexpr int kMaxJpegScans = 100;
// Pixels one answer may decode in all (four pictures of the largest size);
// a picture beyond it shows its alt text.
inline constexpr uint64_t kAnswerDecodeBudget = 4 * kMaxImagePixels;
// Decoders alive at once across every answer, dismissed ones included.
inline constexpr int kMaxLiveDecoders = 4;
// The largest box a picture is drawn in: the widest answer window, and the
// tallest picture the view draws. A larger picture is kept at that size.
inline constexpr uint32_t kMaxDrawnImageWidth = 1600;
inline constexpr uint32_t kMaxDrawnImageHeight = 480;

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * 4 bytes per row, top row first
};

// The file an image source names, when it names one: an absolute or relative
// path, or a file:// address. Web addresses and other schemes give nothing.
std::optional<std::string> local_image_path(std::string_view src);

// The width and height a PNG or JPEG says it has, read from its header.
struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
Result<ImageSize> image_size(std::string_view bytes);

// Decodes PNG or JPEG bytes into RGBA within the pixel limits (and, for a
// JPEG, the scan limit). Cancelling stops a JPEG between scans and rows.
Result<DecodedImage> decode_image(std::string_view bytes, const support::CancelToken& cancel = {});

// The picture scaled down (averaging) to fit `max_width` x `max_height`,
// keeping its proportions; unchanged when it fits.
DecodedImage fit_image(DecodedImage image, uint32_t max_width, uint32_t max_height);

// Reads and decodes a regular file within the byte and pixel limits.
Result<DecodedImage> load_image_file(const std::string& path, const support::CancelToken& cancel = {});

// Decoders running now, in every answer.
int live_image_decoders();

// The pictures of one answer: loads each source once on a worker, uploads
// the result on the GUI thread, gives every texture back on clear() and
// when it goes away. Sources that name the same file (by device and inode,
// once opened) share one decode and one texture; a source that cannot be
// loaded is looked up once per answer.
class AnswerImages {
public:
    using Spawn = std::function<void(std::function<void()>)>;
    enum class State : uint8_t { Loading, Ready, Failed };

    AnswerImages() = default;
    ~AnswerImages();
    AnswerImages(const AnswerImages&) = delete;
    AnswerImages& operator=(const AnswerImages&) = delete;

    // How workers start (the program's worker group); by default, a group
    // of this object's own, joined when it goes away.
    void set_spawn(Spawn spawn) { spawn_ = std::move(spawn); }
    // Asked of a worker when it is done (wakes the frame loop).
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

    // The state of `src`; the first call starts loading it.
    State want(std::string_view src);
    // The texture of a Ready source.
    const gui::Texture* texture(std::string_view src) const;
    // On the GUI thread, each frame: uploads what the workers finished.
    // True when a source became Ready or Failed since the last call.
    bool poll(gui::Frame& frame);
    bool loading() const;
    // Cancels the loads and gives back every texture.
    void clear();
    // Changes whenever a source becomes Ready or Failed.
    uint64_t generation() const { return generation_; }
    size_t size() const { return entries_.size(); }
    // Pictures decoded for this answer so far (aliases of a file count once).
    size_t decoded() const;

private:
    struct Outcome;
    struct Shared;
    struct Entry {
        std::string src;
        State state = State::Loading;
        std::shared_ptr<Outcome> outcome;  // filled by the worker
        gui::Texture texture;
        std::optional<size_t> same_as;  // shows the texture of that entry
    };
    void start(size_t index);
    Entry* find(std::string_view src);
    const Entry* find(std::string_view src) const;

    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;  // src -> entry
    std::shared_ptr<Shared> shared_;
    support::CancelSource cancel_;
    Spawn spawn_;
    std::function<void()> wake_;
    uint64_t generation_ = 0;
    std::unique_ptr<support::WorkerGroup> own_workers_;  // last: joined first
};

}  // namespace zarvik::app
