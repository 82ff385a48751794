/*
 * Gives a test a private scratch directory that lives as long as its TempDir object, and reads
 * files back byte for byte, since both directions open in binary mode.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quenda::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenda-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp has replaced the X's in place, so pattern now holds the created directory's real
    // name.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restores owner rights a test may have removed, because remove_all needs them to empty the
    // directory.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view text) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace quenda::test
