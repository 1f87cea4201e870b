// decode_digest [--wav FOLDER] FILE...: decodes each file as a sample is loaded and prints its
// digest line (decoded_digest.h), so that two builds can be compared file by file; with --wav it
// also writes what each decoded to FOLDER/{name}.wav as 32-bit float, to see by how much two
// builds differ. Exits 1 when a file did not decode.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/assets/decode_audio.h"
#include "engine/assets/decoded_digest.h"
#include "host/wav/wav.h"

int main(int argc, char** argv) {
    using namespace korvane;
    std::string wav_folder;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--wav") == 0) {
        wav_folder = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: decode_digest [--wav FOLDER] FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        try {
            const auto decoded = assets::decode_audio_file(argv[i]);
            std::printf("%s\n", assets::digest_line(name, decoded).c_str());
            if (!decoded.ok()) {
                status = 1;
                continue;
            }
            if (!wav_folder.empty()) {
                const host::Audio audio{decoded.value().sample_rate, decoded.value().channels};
                const std::string written = host::write_wav_float(wav_folder + "/" + name + ".wav", audio);
                if (!written.empty()) {
                    std::fprintf(stderr, "decode_digest: %s\n", written.c_str());
                    status = 1;
                }
            }
        } catch (const std::exception& e) {
            std::printf("%s error: %s\n", name.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}
