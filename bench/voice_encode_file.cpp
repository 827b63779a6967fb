// encode_voice_clip as a process, for timing against sox: reads a 16-bit
// PCM WAV (44-byte header), writes the clip.
#include "voice_capture/voice_clip.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.wav\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return 1;
    uint16_t channels;
    uint32_t rate;
    std::memcpy(&channels, &bytes[22], 2);
    std::memcpy(&rate, &bytes[24], 4);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    auto wav = zarvik::voice_capture::encode_voice_clip(samples, channels, std::max<uint32_t>(channels, 1), rate,
                                                        std::max<uint32_t>(rate, 8000));
    if (!wav) {
        std::fprintf(stderr, "%s\n", wav.error().c_str());
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(wav->data()), std::streamsize(wav->size()));
    return 0;
}
