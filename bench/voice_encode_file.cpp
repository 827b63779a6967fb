// encode_voice_clip as a process, for timing against sox: maps a 16-bit
// PCM WAV (44-byte header), as the recorder's buffer would already be in
// memory, and writes the clip.
#include "voice_capture/voice_clip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.wav OUT.wav\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st{};
    // Fewer than 44 bytes would make the header reads run past the data and size - 44 wrap around.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 44) return 1;
    const size_t size = static_cast<size_t>(st.st_size);
    // MAP_POPULATE reads the pages in up front, so the encoder is not timed waiting for page
    // faults.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const auto* bytes = static_cast<const uint8_t*>(map);
    if (std::memcmp(bytes, "RIFF", 4) != 0) return 1;
    uint16_t channels;
    uint32_t rate;
    // Copied bytewise rather than through a cast pointer; the file's little-endian fields are
    // taken in host order.
    std::memcpy(&channels, bytes + 22, 2);
    std::memcpy(&rate, bytes + 24, 4);
    // An odd trailing byte is dropped: 49 bytes leave 5 after the header, which make 2 samples.
    std::span<const int16_t> samples(reinterpret_cast<const int16_t*>(bytes + 44), (size - 44) / 2);
    // The last argument is never below 8000, even when the header gives a lower rate.
    auto wav = zarvik::voice_capture::encode_voice_clip(samples, channels, std::max<uint32_t>(channels, 1), rate,
                                                        std::max<uint32_t>(rate, 8000));
    if (!wav) {
        std::fprintf(stderr, "%s\n", wav.error().c_str());
        return 1;
    }
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as a failure too.
    if (out < 0 || write(out, wav->data(), wav->size()) != static_cast<ssize_t>(wav->size())) return 1;
    close(out);
    return 0;
}
