// Replays every file of a seed corpus directory through a fuzz target's entry point.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// Supplied by whichever fuzz target is linked in; the main below stands in for the fuzzing
// engine's own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // The deleter closes the file at the end of each pass and on early return; unique_ptr does
        // not call it for a null pointer, so a failed open needs no special case.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(entry.path().c_str(), "rb"),
                                                             &std::fclose);
        if (!file) {
            std::fprintf(stderr, "cannot open %s\n", entry.path().c_str());
            return 1;
        }
        std::string bytes;
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
            bytes.append(buffer, count);
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
    }
    std::printf("replayed %d inputs\n", replayed);
    // A run that found no files fails, so that a wrong or empty corpus directory cannot pass for a
    // successful replay.
    return replayed > 0 ? 0 : 1;
}
