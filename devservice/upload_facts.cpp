/*
 * Measures an uploaded PNG or WAV and writes a Markdown answer about it. analyse_png decodes the
 * image through libspng and gathers colour and brightness figures, while analyse_wav walks the
 * RIFF chunks itself and computes levels from the samples. Both take the whole file in memory and
 * return either a facts structure or a reason for refusal. answer_markdown accepts either kind of
 * facts, describes them in prose and ends with a code block in the requested syntax. No state is
 * kept between calls.
 */
#include "upload_facts.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zarvik::devservice {
namespace {

// Keeps a hostile or huge upload from taking the machine's memory.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or more
// shifted by 24 would not fit.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

const char* colour_type_name(uint8_t t) {
    switch (t) {
        case SPNG_COLOR_TYPE_GRAYSCALE: return "greyscale";
        case SPNG_COLOR_TYPE_TRUECOLOR: return "RGB";
        case SPNG_COLOR_TYPE_INDEXED: return "indexed";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return "greyscale with alpha";
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return "RGBA";
        default: return "unknown";
    }
}

// Output beyond 255 characters is cut off, so this suits short pieces such as single numbers. The
// arguments must match the format's conversions in type and order.
std::string fmt(const char* format, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string with_thousands(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one
        // before the 2 (six left) and one before the 5 (three left). Testing i first prevents a
        // leading comma in 123.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string percent(double share) { return fmt("%.0f %%", share * 100.0); }

// The padding to six digits matters for dark colours: 0xFF becomes #0000ff.
std::string hex_colour(uint32_t rgb) { return fmt("#%06x", unsigned(rgb & 0xFFFFFF)); }

// How a fact list is written as code in each syntax of the settings panel.
struct CodeStyle {
    // Compared exactly, case included, with the requested syntax.
    const char* tag;
    const char* head;
    // The arguments are numbered because a pattern may use them in another order or twice: SQL
    // puts the value first, and XML repeats the name in the closing tag.
    const char* line;  // %1$s = name, %2$s = value
    // Set where the final entry must differ, as in JSON and SQL, which allow no comma after it;
    // null means that line serves for every entry.
    const char* last_line;
    const char* tail;
};

constexpr CodeStyle kStyles[] = {
    {"c", "/* upload facts */\n", "static const long %1$s = %2$s;\n", nullptr, ""},
    {"cpp", "// upload facts\nnamespace upload {\n", "constexpr long %1$s = %2$s;\n", nullptr, "}\n"},
    {"cs", "static class Upload\n{\n", "    public const long %1$s = %2$s;\n", nullptr, "}\n"},
    {"go", "package upload\n\nconst (\n", "\t%1$s = %2$s\n", nullptr, ")\n"},
    {"java", "final class Upload {\n", "    static final long %1$s = %2$s;\n", nullptr, "}\n"},
    {"js", "const upload = {\n", "  %1$s: %2$s,\n", nullptr, "};\n"},
    {"ts", "const upload: Record<string, number> = {\n", "  %1$s: %2$s,\n", nullptr, "};\n"},
    {"php", "<?php\n", "$%1$s = %2$s;\n", nullptr, ""},
    {"py", "# upload facts\n", "%1$s = %2$s\n", nullptr, ""},
    {"rb", "# upload facts\n", "%1$s = %2$s\n", nullptr, ""},
    {"rs", "// upload facts\n", "pub const %1$s: f64 = %2$s as f64;\n", nullptr, ""},
    {"swift", "// upload facts\n", "let %1$s = %2$s\n", nullptr, ""},
    {"kt", "object Upload {\n", "    const val %1$s = %2$s\n", nullptr, "}\n"},
    {"sql", "SELECT\n", "  %2$s AS %1$s,\n", "  %2$s AS %1$s\n", ";\n"},
    {"sh", "#!/bin/sh\n", "%1$s=%2$s\n", nullptr, ""},
    {"html", "<dl>\n", "  <dt>%1$s</dt><dd>%2$s</dd>\n", nullptr, "</dl>\n"},
    {"css", ":root {\n", "  --%1$s: %2$s;\n", nullptr, "}\n"},
    {"json", "{\n", "  \"%1$s\": %2$s,\n", "  \"%1$s\": %2$s\n", "}\n"},
    {"xml", "<upload>\n", "  <%1$s>%2$s</%1$s>\n", nullptr, "</upload>\n"},
    {"yaml", "upload:\n", "  %1$s: %2$s\n", nullptr, ""},
};

std::string code_block(const std::vector<std::pair<std::string, std::string>>& facts,
                       const std::optional<std::string>& syntax) {
    // Stays null when no syntax was sent or the table does not have it; the facts then come out as
    // plain "name: value" lines. An unlisted syntax is still written on the opening fence.
    const CodeStyle* style = nullptr;
    if (syntax)
        for (const auto& s : kStyles)
            if (*syntax == s.tag) style = &s;
    std::string out = "```" + (syntax ? *syntax : std::string()) + "\n";
    if (!style) {
        for (const auto& [name, value] : facts) out += name + ": " + value + "\n";
        return out + "```\n";
    }
    out += style->head;
    for (size_t i = 0; i < facts.size(); ++i) {
        const char* pattern = (i + 1 == facts.size() && style->last_line) ? style->last_line : style->line;
        char buf[256];
        // The pattern comes from the table, never from the request, so each new row must use
        // exactly these two string arguments.
        std::snprintf(buf, sizeof buf, pattern, facts[i].first.c_str(), facts[i].second.c_str());
        out += buf;
    }
    out += style->tail;
    return out + "```\n";
}

}  // namespace

Result<PngFacts> analyse_png(std::string_view bytes) {
    // The deleter frees the decoder context on every return path below.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return fail("out of memory");
    spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
    spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (!rc) rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc) return fail(spng_strerror(rc));
    // Checked from the header before the pixel buffer is allocated. At the limit of 67,108,864
    // pixels, four bytes each make 256 MiB. The product is taken in 64 bits because 65536 by 65536
    // would wrap to 0 in 32.
    if (uint64_t(ihdr.width) * ihdr.height > kMaxPixels) return fail("image too large to inspect");

    size_t size = 0;
    rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    std::vector<unsigned char> rgba(rc ? 0 : size);
    // Whatever the file's own format, the pixels come out as four 8-bit channels, which the p[0]
    // to p[3] reads below depend on. Bit depth and colour type are taken from the header instead
    // and describe the file as uploaded.
    if (!rc) rc = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0);
    if (rc) return fail(spng_strerror(rc));

    PngFacts f;
    f.width = ihdr.width;
    f.height = ihdr.height;
    f.bytes = bytes.size();
    f.bit_depth = ihdr.bit_depth;
    f.colour_type = colour_type_name(ihdr.color_type);

    const size_t pixels = size_t(ihdr.width) * ihdr.height;
    double sum_r = 0, sum_g = 0, sum_b = 0, sum_l = 0;
    size_t dark = 0, light = 0, clear = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = &rgba[i * 4];
        sum_r += p[0];
        sum_g += p[1];
        sum_b += p[2];
        // The weights add up to 1, so l runs from 0 to 1. Pure red gives 0.2126 and counts as
        // dark; pure green gives 0.7152 and counts as neither dark nor light.
        double l = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
        sum_l += l;
        dark += l < 0.25;
        light += l > 0.75;
        // Any alpha below 255 counts, so this includes partly transparent pixels, not just
        // invisible ones.
        clear += p[3] < 255;
    }
    // Colour counts from an even sample keep big screens cheap.
    const size_t step = std::max<size_t>(1, pixels / 65536);
    std::unordered_map<uint32_t, size_t> counts;
    // A 1920 by 1080 image has 2,073,600 pixels, so the step is 31 and 66,891 are sampled. Since
    // the division rounds down, the sample can exceed 65536, but stays below twice that.
    for (size_t i = 0; i < pixels; i += step) {
        const unsigned char* p = &rgba[i * 4];
        ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
        ++f.sampled;
    }
    // Guards the divisions. With at least one pixel, index 0 was sampled, so counts is not empty
    // and top points at a real entry.
    if (pixels) {
        f.mean_r = uint8_t(std::lround(sum_r / pixels));
        f.mean_g = uint8_t(std::lround(sum_g / pixels));
        f.mean_b = uint8_t(std::lround(sum_b / pixels));
        f.brightness = sum_l / pixels;
        f.dark_share = double(dark) / pixels;
        f.light_share = double(light) / pixels;
        f.transparent_share = double(clear) / pixels;
        f.distinct_colours = counts.size();
        // On equal counts the smaller RGB value wins. The map's iteration order is unspecified, so
        // without this rule the same image could report different colours.
        auto top = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second < b.second : a.first > b.first;
        });
        f.common_rgb = top->first;
        f.common_share = double(top->second) / f.sampled;
    }
    return f;
}

Result<WavFacts> analyse_wav(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length test comes first so that the comparisons never read past a short upload.
    if (bytes.size() < 12 || std::memcmp(p, "RIFF", 4) || std::memcmp(p + 8, "WAVE", 4))
        return fail("not a RIFF/WAVE file");
    WavFacts f;
    f.bytes = bytes.size();
    uint16_t tag = 0, block_align = 0;
    bool have_fmt = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size = le32(p + pos + 4);
        size_t body = pos + 8;
        // The declared chunk size may exceed what was uploaded. If a data chunk claims 1000 bytes
        // and 400 remain, 400 are measured, and a block size of 4 gives 100 frames.
        size_t avail = std::min<size_t>(size, bytes.size() - body);
        if (!std::memcmp(p + pos, "fmt ", 4)) {
            if (avail < 16) return fail("fmt chunk too short");
            tag = le16(p + body);
            f.channels = le16(p + body + 2);
            f.sample_rate = le32(p + body + 4);
            block_align = le16(p + body + 12);
            f.bits = le16(p + body + 14);
            // This tag defers to a second one at offset 24 of the chunk, which is why 26 bytes
            // must be present.
            if (tag == 0xFFFE && avail >= 26) tag = le16(p + body + 24);
            have_fmt = true;
        } else if (!std::memcmp(p + pos, "data", 4)) {
            if (!have_fmt) return fail("data chunk before fmt chunk");
            // The sample rate and block size are divisors below.
            if (!f.channels || !f.sample_rate || !block_align) return fail("fmt chunk has zeros");
            f.format = tag == 3 ? "float" : tag == 1 ? "PCM" : "format " + std::to_string(tag);
            // Rounds down, so an incomplete last frame is dropped.
            f.frames = avail / block_align;
            f.duration_s = double(f.frames) / f.sample_rate;
            const unsigned char* d = p + body;
            size_t samples = size_t(f.frames) * f.channels;
            size_t width = f.bits / 8;
            bool readable = (tag == 1 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)) ||
                            (tag == 3 && f.bits == 32);
            // Requires samples packed without padding. Then samples * width equals frames *
            // block_align, which is at most avail, and the loop stays inside the data. Otherwise
            // the function still returns the format and duration, but sets no levels.
            if (readable && block_align == width * f.channels) {
                double peak = 0, sum_sq = 0;
                for (size_t i = 0; i < samples; ++i) {
                    const unsigned char* s = d + i * width;
                    double v;
                    if (tag == 3) {
                        float x;
                        std::memcpy(&x, s, 4);
                        // A NaN or infinity counts as silence; one of them would otherwise spoil
                        // the sum for the whole clip.
                        v = std::isfinite(x) ? x : 0.0;
                    } else if (f.bits == 8) {
                        // 8-bit samples are unsigned with their middle at 128, so 0 becomes -1.0
                        // and 128 becomes 0.
                        v = (int(s[0]) - 128) / 128.0;
                    } else if (f.bits == 16) {
                        v = int16_t(le16(s)) / 32768.0;
                    } else if (f.bits == 24) {
                        // The three bytes go into the top of the word so that shifting back by 8
                        // carries the sign down: FF FF FF becomes 0xFFFFFF00 and then -1.
                        int32_t x = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                        v = x / 8388608.0;
                    } else {
                        v = int32_t(le32(s)) / 2147483648.0;
                    }
                    peak = std::max(peak, std::fabs(v));
                    sum_sq += v * v;
                }
                // Float samples can go beyond full scale; the cap keeps the reported peak at or
                // below 0 dBFS.
                f.peak = std::min(peak, 1.0);
                f.rms = samples ? std::sqrt(sum_sq / samples) : 0.0;
            }
            return f;
        }
        // Chunks are padded to an even length, and the pad byte is not part of the size: a body at
        // 20 with size 5 puts the next header at 26. Unknown chunks are passed over this way.
        pos = body + size + (size & 1);
    }
    return fail(have_fmt ? "no data chunk" : "no fmt chunk");
}

std::string answer_markdown(const std::variant<PngFacts, WavFacts>& facts,
                            const std::optional<std::string>& model,
                            const std::optional<std::string>& syntax) {
    std::string md;
    std::vector<std::pair<std::string, std::string>> code_facts;
    if (const auto* png = std::get_if<PngFacts>(&facts)) {
        // Both comparisons are strict, so exactly 0.35 or 0.65 is middling.
        const char* mood = png->brightness < 0.35 ? "a mostly dark screen"
                           : png->brightness > 0.65 ? "a mostly light screen"
                                                    : "a screen of middling brightness";
        md += "## Your screenshot\n\n";
        md += "I received a **" + std::to_string(png->width) + " \xC3\x97 " + std::to_string(png->height) +
              "** pixel PNG (" + with_thousands(png->bytes) + " bytes, " + std::to_string(png->bit_depth) +
              "-bit " + png->colour_type + "): " + mood + ".\n\n";
        md += "- Average colour: `" + hex_colour((uint32_t(png->mean_r) << 16) | (png->mean_g << 8) | png->mean_b) +
              "`, brightness " + percent(png->brightness) + "\n";
        md += "- Dark pixels: " + percent(png->dark_share) + ", light pixels: " + percent(png->light_share) + "\n";
        md += "- Most common colour: `" + hex_colour(png->common_rgb) + "` (" + percent(png->common_share) +
              " of the sampled pixels)\n";
        md += "- Distinct colours: " + with_thousands(png->distinct_colours) + " among " +
              with_thousands(png->sampled) + " sampled pixels\n";
        if (png->transparent_share > 0)
            md += "- Not fully opaque: " + percent(png->transparent_share) + " of the pixels\n";
        code_facts = {{"width", std::to_string(png->width)},
                      {"height", std::to_string(png->height)},
                      {"bytes", std::to_string(png->bytes)},
                      {"brightness_percent", fmt("%.0f", png->brightness * 100)}};
    } else {
        const auto& wav = std::get<WavFacts>(facts);
        md += "## Your voice clip\n\n";
        md += "I received a WAV clip of **" + fmt("%.2f", wav.duration_s) + " s**: " +
              with_thousands(wav.sample_rate) + " Hz, " + std::to_string(wav.channels) +
              (wav.channels == 1 ? " channel" : " channels") + ", " + std::to_string(wav.bits) + "-bit " +
              wav.format + " (" + with_thousands(wav.bytes) + " bytes).\n\n";
        // Without a peak the samples were not measured, which is reported differently from
        // silence.
        if (wav.peak) {
            // A peak of 0.5 gives about -6.0 dBFS. Zero has no logarithm, so it becomes minus
            // infinity, which the next line prints as silence.
            double db = *wav.peak > 0 ? 20 * std::log10(*wav.peak) : -INFINITY;
            md += "- Peak level: " + (std::isfinite(db) ? fmt("%.1f dBFS", db) : std::string("silence")) + "\n";
            md += "- RMS level: " + (wav.rms && *wav.rms > 0 ? fmt("%.1f dBFS", 20 * std::log10(*wav.rms))
                                                             : std::string("silence")) + "\n";
            // 0.01 of full scale is -40 dBFS, so a clip with faint noise can still be called
            // silent.
            md += std::string("- ") + (*wav.peak < 0.01 ? "It sounds silent: is the microphone muted?"
                                                        : "There is sound in the clip; this service does not transcribe it.") +
                  "\n";
        } else {
            md += "- The sample format is not one I can measure.\n";
        }
        // The values are whole numbers in text form, since most code styles paste them in as
        // integer constants. An unmeasured peak is written as 0 here, though the prose above says
        // it could not be measured.
        code_facts = {{"sample_rate", std::to_string(wav.sample_rate)},
                      {"channels", std::to_string(wav.channels)},
                      {"duration_ms", fmt("%.0f", wav.duration_s * 1000)},
                      {"peak_permille", wav.peak ? fmt("%.0f", *wav.peak * 1000) : std::string("0")}};
    }
    md += "- Model: `" + (model ? *model : std::string("(none sent)")) + "`\n";
    md += "- Preferred syntax: `" + (syntax ? *syntax : std::string("(none sent)")) + "`\n\n";
    md += "> [!NOTE]\n> This answer comes from the local development service. It measures the upload; "
          "it does not understand it.\n\n";
    md += code_block(code_facts, syntax);
    return md;
}

}  // namespace zarvik::devservice
