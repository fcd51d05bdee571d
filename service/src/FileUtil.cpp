/*
 * Two small file helpers. The first writes a randomly suffixed sibling temp file and then renames
 * it onto the target. The second reads a whole file and returns nullopt when the file cannot be
 * opened.
 */
#include "FileUtil.h"

#include "Crypto.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zsvc {

void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         FileAccess access) {
    namespace fs = std::filesystem;
    // The random hex suffix keeps two concurrent writers of the same path from sharing one temp
    // file.
    const fs::path temp = path.string() + ".tmp-" + toHex(randomBytes(4));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Permissions are narrowed right after the file is created, before any content is written
        // into it.
        if (access == FileAccess::OwnerOnly) {
            fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    // The temp file sits in the target's directory, so the rename replaces the target in one step.
    // The throwing form of fs::rename reports a failure as an exception.
    fs::rename(temp, path);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace zsvc
