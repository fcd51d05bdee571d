#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zsvc {

enum class FileAccess { Public, OwnerOnly };

// Writes beside the target and renames over it, so readers never see half a file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         FileAccess access);
std::optional<std::string> readFile(const std::filesystem::path& path);

} // namespace zsvc
