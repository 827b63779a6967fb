// Pictures in answers: which sources name a local file, which files are
// read (regular files within the byte limit only), decoding within the
// pixel limit, and drawing on headless windows: the picture once loaded,
// its alt text otherwise, and its texture given back with the answer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "app/window_control.h"
#include "gui/headless_backend.h"
#include "markdown/answer_images.h"
#include "markdown/markdown_view.h"
#include "png/png_writer.h"
#include "support/worker_group.h"
#include "windows/response_window.h"

namespace zarvik::app {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/zarvik-images-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A width x height PNG whose pixel (x, y) is (x * 40, y * 40, 200, 255).
std::string png_of(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 40);
            p[1] = uint8_t(y * 40);
            p[2] = 200;
            p[3] = 255;
        }
    auto bytes = png::encode_png(rgba, width, height, png::default_png_options());
    return std::string(bytes.begin(), bytes.end());
}

// A PNG that claims `width` x `height` in its header and has no pixels.
std::string png_header_only(uint32_t width, uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
    };
    std::string chunk = "IHDR";
    be32(chunk, width);
    be32(chunk, height);
    chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    be32(out, 13);
    out += chunk;
    be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
    return out;
}

// A 16 x 8 grey JPEG.
std::string small_jpeg() {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(16 * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// The same JPEG with its frame header claiming `side` x `side`.
std::string jpeg_claiming(uint16_t side) {
    std::string j = small_jpeg();
    for (size_t i = 0; i + 8 < j.size(); ++i) {
        if (uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == 0xC0) {
            j[i + 5] = char(side >> 8), j[i + 6] = char(side & 0xFF);  // height
            j[i + 7] = char(side >> 8), j[i + 8] = char(side & 0xFF);  // width
            break;
        }
    }
    return j;
}

TEST(AnswerImages, OnlyLocalPathsAreLoaded) {
    struct Case {
        const char* src;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/tmp/cat.png", "/tmp/cat.png"},
        {"pictures/cat.png", "pictures/cat.png"},
        {" /tmp/cat.png ", "/tmp/cat.png"},
        {"file:///tmp/a%20cat.png", "/tmp/a cat.png"},
        {"FILE://localhost/tmp/cat.png", "/tmp/cat.png"},
        {"file://other-host/tmp/cat.png", std::nullopt},
        {"file:relative.png", std::nullopt},
        {"file:///tmp/a%00b.png", std::nullopt},
        {"https://example.com/cat.png", std::nullopt},
        {"http://127.0.0.1:3005/cat.png", std::nullopt},
        {"//example.com/cat.png", std::nullopt},
        {"data:image/png;base64,iVBORw0KGgo=", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(local_image_path(c.src), c.path) << c.src;
}

TEST(AnswerImages, FilesAreReadOnlyWhenRegularAndWithinTheLimits) {
    TempDir dir;
    write_file(dir.path / "small.png", png_of(5, 3));
    write_file(dir.path / "photo.jpg", small_jpeg());
    write_file(dir.path / "wide.png", png_header_only(kMaxImageSide + 1, 10));
    write_file(dir.path / "many.png", png_header_only(5000, 5000));  // 25 megapixels
    write_file(dir.path / "many.jpg", jpeg_claiming(5000));
    write_file(dir.path / "text.png", "just text, not a picture");
    write_file(dir.path / "broken.png", png_of(5, 3).substr(0, 60));
    ASSERT_EQ(::mkfifo((dir.path / "fifo.png").c_str(), 0600), 0);
    {
        // Larger than the byte limit (sparse: nothing is written).
        std::ofstream(dir.path / "huge.png").put('x');
        fs::resize_file(dir.path / "huge.png", kMaxImageFileBytes + 1);
    }
    struct Case {
        std::string path;
        int width;       // 0: refused
        std::string why;  // part of the reason
    };
    const Case cases[] = {
        {(dir.path / "small.png").string(), 5, ""},
        {(dir.path / "photo.jpg").string(), 16, ""},
        {(dir.path / "no-such.png").string(), 0, "No such file"},
        // A FIFO without a writer would block a plain open or read.
        {(dir.path / "fifo.png").string(), 0, "not a regular file"},
        {"/dev/zero", 0, "not a regular file"},
        {dir.path.string(), 0, "not a regular file"},
        {(dir.path / "huge.png").string(), 0, "larger than"},
        {(dir.path / "wide.png").string(), 0, "PNG"},
        {(dir.path / "many.png").string(), 0, "too large"},
        {(dir.path / "many.jpg").string(), 0, "too large"},
        {(dir.path / "text.png").string(), 0, "not a PNG or JPEG"},
        {(dir.path / "broken.png").string(), 0, "PNG"},
    };
    for (const Case& c : cases) {
        auto image = load_image_file(c.path);
        SCOPED_TRACE(c.path);
        if (c.width == 0) {
            ASSERT_FALSE(image.has_value());
            EXPECT_NE(image.error().find(c.why), std::string::npos) << image.error();
            continue;
        }
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->rgba.size(), size_t(image->width) * image->height * 4);
    }
    // The PNG's pixels arrive as they were written.
    auto png = load_image_file((dir.path / "small.png").string());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->height, 3);
    const uint8_t* last = &png->rgba[(2 * 5 + 4) * 4];
    EXPECT_EQ(std::vector<int>(last, last + 4), (std::vector<int>{160, 80, 200, 255}));
    // A cancelled load stops.
    support::CancelSource cancel;
    cancel.cancel();
    EXPECT_FALSE(load_image_file((dir.path / "small.png").string(), cancel.token()).has_value());
}

// ---- drawing ----

struct Drawn {
    std::set<ImU32> colours;
    std::set<ImTextureID> textures;
};

// A headless window that lays out and draws `view` with `images`, whose
// loads run inline.
struct ImageWindow {
    gui::HeadlessGui hg;
    AnswerImages images;
    ImageWindow() {
        gui::ViewportOptions options;
        options.inner_size = gui::Vec2{700.0f, 500.0f};
        hg = gui::open_headless_gui(options);
        images.set_spawn([](std::function<void()> body) { body(); });
    }
    Drawn frame(MarkdownView& view) {
        Drawn d;
        hg.gui->run_frame([&](gui::Frame& f) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 500));
            ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const int first = dl->VtxBuffer.Size;
            images.poll(f);
            view.layout(nullptr, 14.0f, 600.0f, nullptr, &images);
            MarkdownColours colours;
            colours.text = IM_COL32(255, 255, 255, 255);
            view.draw(dl, ImVec2(0, 0), nullptr, colours, &images);
            for (int v = first; v < dl->VtxBuffer.Size; ++v) d.colours.insert(dl->VtxBuffer[v].col);
            for (const ImDrawCmd& cmd : dl->CmdBuffer)
                if (cmd.ElemCount > 0) d.textures.insert(cmd.TextureId);
            ImGui::End();
        });
        return d;
    }
};

const ImU32 kAltText = IM_COL32(255, 255, 255, 179);  // the text colour, muted

TEST(AnswerImages, APictureIsDrawnOnceLoadedAndItsAltTextOtherwise) {
    TempDir dir;
    write_file(dir.path / "cat.png", png_of(40, 20));
    ASSERT_EQ(::mkfifo((dir.path / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string src;
        bool shown;
    };
    const Case cases[] = {
        {(dir.path / "cat.png").string(), true},
        {"file://" + (dir.path / "cat.png").string(), true},
        {(dir.path / "missing.png").string(), false},
        {(dir.path / "pipe.png").string(), false},
        {"https://example.com/cat.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        ImageWindow w;
        MarkdownView view;
        view.set_text("Before\n\n![a cat](" + c.src + ")\n\nAfter\n");
        Drawn first = w.frame(view);
        // The first frame asks for the picture and shows the alt text.
        EXPECT_TRUE(first.colours.count(kAltText));
        Drawn later = w.frame(view);
        EXPECT_EQ(w.images.loading(), false);
        EXPECT_EQ(view.shown_images(), c.shown ? 1u : 0u);
        EXPECT_EQ(later.colours.count(kAltText) > 0, !c.shown);
        EXPECT_EQ(w.hg.backend->live_textures().size(), c.shown ? 1u : 0u);
        if (c.shown) {
            const gui::Texture* t = w.images.texture(c.src);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->width(), 40);
            EXPECT_TRUE(later.textures.count(reinterpret_cast<ImTextureID>(t->id())));
        }
        // Given back with the answer.
        w.images.clear();
        EXPECT_TRUE(w.hg.backend->live_textures().empty());
    }
}

// ---- hostile pictures ----

// A `side` x `side` grey progressive JPEG, then `empty_scans` scans that
// carry no data (each a DC refinement header followed at once by the next
// marker): every one costs the decoder a pass over all blocks.
std::string jpeg_scan_bomb(uint32_t side, size_t empty_scans) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = side;
    info.image_height = side;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(side);
    for (uint32_t x = 0; x < side; ++x) row[x] = static_cast<unsigned char>(x * 7);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    out.resize(out.size() - 2);  // the end-of-image marker comes after the scans
    static const char kEmptyScan[] = {'\xFF', '\xDA', 0, 8, 1, 1, 0, 0, 0, 0x10};
    out.reserve(out.size() + empty_scans * sizeof kEmptyScan + 2);
    for (size_t i = 0; i < empty_scans; ++i) out.append(kEmptyScan, sizeof kEmptyScan);
    out += "\xFF\xD9";
    return out;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
    return -1;
}

long threads_now() { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A file whose scans never end costs minutes of decoding per picture: it is
// refused once it passes the scan limit, a dismissed answer's decode stops
// between scans, and no more than a few decoders live at once.
TEST(AnswerImages, JpegScanBombIsStoppedAndItsDecodersEnd) {
    TempDir dir;
    const std::string bomb = jpeg_scan_bomb(1024, 200000);
    ASSERT_LT(bomb.size(), kMaxImageFileBytes);
    write_file(dir.path / "bomb.jpg", bomb);
    // A few scans more than honest files have still decode.
    const std::string many = jpeg_scan_bomb(64, 60);
    auto fine = decode_image(many);
    ASSERT_TRUE(fine.has_value()) << fine.error();
    EXPECT_EQ(fine->width, 64);

    auto refused = decode_image(bomb);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "JPEG: more than 100 scans");

    // Cancelled while the decoder takes in the scans (before any row).
    support::CancelSource cancel;
    const std::string big = jpeg_scan_bomb(4096, 95);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancel.cancel();
    });
    auto cancelled = decode_image(big, cancel.token());
    stopper.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), "cancelled");

    // Five questions naming it twice, each dismissed: threads and decoders
    // come back to where they were.
    const long before = threads_now();
    support::WorkerGroup workers;
    {
        AnswerImages images;
        images.set_spawn([&](std::function<void()> body) { workers.spawn(std::move(body)); });
        for (int question = 0; question < 5; ++question) {
            images.want((dir.path / "bomb.jpg").string());
            images.want((dir.path / "." / "bomb.jpg").string());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_LE(live_image_decoders(), kMaxLiveDecoders);
            images.clear();
        }
    }
    EXPECT_TRUE(wait_for([] { return live_image_decoders() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(workers.stop(std::chrono::seconds(20)), 0u);
    EXPECT_EQ(threads_now(), before);
    std::printf("after the scan bomb: %ld threads (%ld before), %ld MiB resident\n", threads_now(), before,
                status_kib("VmRSS") >> 10);
}

// One picture named sixteen ways is one file: decoded once, one texture.
TEST(AnswerImages, AliasesOfOneFileAreDecodedOnce) {
    TempDir dir;
    write_file(dir.path / "big.png", png_of(4096, 4096));  // 64 MiB decoded
    fs::create_symlink(dir.path / "big.png", dir.path / "link.png");
    ImageWindow w;
    std::string text;
    std::vector<std::string> sources;
    for (int i = 0; i < 15; ++i) {
        std::string src = dir.path.string();
        for (int k = 0; k <= i; ++k) src += "/.";
        sources.push_back(src + "/big.png");
    }
    sources.push_back((dir.path / "link.png").string());
    for (const std::string& src : sources) text += "![x](" + src + ")\n\n";
    MarkdownView view;
    view.set_text(text);
    for (int i = 0; i < 40 && (i == 0 || w.images.loading()); ++i) w.frame(view);
    EXPECT_FALSE(w.images.loading());
    EXPECT_EQ(w.images.decoded(), 1u);
    EXPECT_EQ(w.hg.backend->live_textures().size(), 1u);
    EXPECT_EQ(view.shown_images(), 16u);
    // Wider than any answer window: kept at the size it is drawn.
    const gui::Texture* t = w.images.texture(sources.front());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->height(), int(kMaxDrawnImageHeight));
    EXPECT_EQ(t->width(), int(kMaxDrawnImageHeight));
    for (const std::string& src : sources) EXPECT_EQ(w.images.texture(src), t) << src;
    std::printf("peak resident memory of this process: %ld MiB\n", status_kib("VmHWM") >> 10);
}

// Distinct files share the answer's pixel budget; beyond it they show their
// alt text. Many missing pictures are looked up once each.
TEST(AnswerImages, AnAnswersPicturesShareOneBudget) {
    TempDir dir;
    const std::string big = png_of(4096, 4096);
    for (int i = 0; i < 6; ++i) write_file(dir.path / ("p" + std::to_string(i) + ".png"), big);
    ImageWindow w;
    std::string text;
    for (int i = 0; i < 6; ++i) text += "![x](" + (dir.path / ("p" + std::to_string(i) + ".png")).string() + ")\n\n";
    MarkdownView view;
    view.set_text(text);
    for (int i = 0; i < 40 && (i == 0 || w.images.loading()); ++i) w.frame(view);
    EXPECT_EQ(w.images.decoded(), size_t(kAnswerDecodeBudget / (4096u * 4096u)));
    EXPECT_EQ(view.shown_images(), 4u);

    fit_image(DecodedImage{}, 10, 10);  // an empty picture stays empty
    DecodedImage square{4, 4, std::vector<unsigned char>(64, 0)};
    for (int i = 0; i < 16; i += 2) square.rgba[size_t(i) * 4] = 200;  // every other pixel in the red channel
    DecodedImage half = fit_image(square, 2, 2);
    ASSERT_EQ(half.width, 2);
    EXPECT_EQ(half.rgba.size(), 16u);
    EXPECT_EQ(half.rgba[0], 100);  // the mean of what it covers
}

TEST(ResponseWindow, AnAnswersPicturesGoBackWhenItIsReplacedOrDismissed) {
    TempDir dir;
    write_file(dir.path / "cat.png", png_of(30, 30));
    AppState s;
    auto hg = gui::open_headless_gui(main_window_options(s.config, std::nullopt, std::nullopt));
    hg.backend->set_outer_rect("", gui::Rect{{100, 100}, {420, 130}});
    s.services.spawn = [](std::function<void()> body) { body(); };
    install_response_window(s, false);
    auto frame = [&] {
        hg.backend->advance(0.016);
        hg.gui->run_frame([&](gui::Frame& f) {
            if (s.response_open) draw_response_window(s, f);
        });
    };
    const std::string answer = "A picture:\n\n![cat](" + (dir.path / "cat.png").string() + ")\n";
    s.begin_request("Generating...");
    s.answer = Answer{answer, ""};
    frame();
    frame();
    EXPECT_EQ(s.response_render->view.shown_images(), 1u);
    EXPECT_EQ(hg.backend->live_textures().size(), 1u);
    // A new question's answer replaces it.
    s.begin_request("Generating...");
    s.answer = Answer{"Another answer.", ""};
    frame();
    EXPECT_TRUE(hg.backend->live_textures().empty());
    s.answer = Answer{answer, ""};
    frame();
    frame();
    EXPECT_EQ(hg.backend->live_textures().size(), 1u);
    s.dismiss_response();
    EXPECT_TRUE(hg.backend->live_textures().empty());
}

}  // namespace
}  // namespace zarvik::app
