// Whole screenshots for timing against other tools: the program's capture
// path on the first screen, written to the given file. With a count, the process
// captures that many times and prints each capture's milliseconds: the
// first is a cold start, the rest are what a running program pays.
#include "app/capture_question.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.png [COUNT]\n", argv[0]);
        return 2;
    }
    const int count = argc == 3 ? std::atoi(argv[2]) : 1;
    zarvik::Result<std::vector<uint8_t>> png;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        png = zarvik::app::capture_screen_png_with(zarvik::platform::system_screen_facility(),
                                                   std::nullopt, zarvik::png::default_png_options());
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!png) {
            std::fprintf(stderr, "%s\n", png.error().c_str());
            return 1;
        }
        if (argc == 3) std::printf("%.1f\n", ms);
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(png->data(), 1, png->size(), f) != png->size() || std::fclose(f) != 0) return 1;
    return 0;
}
