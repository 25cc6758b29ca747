// In the program; trusts only the places it knows.
#include "HelperLookup.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // The build folder may have been named to CMake through a link, while the running
    // program's path is always the real one.
    std::error_code error;
    const fs::path realFile = fs::weakly_canonical(file, error);
    if (error)
        return false;
    const fs::path realFolder = fs::canonical(folder, error);
    if (error)
        return false;
    const auto [folderEnd, fileAt] =
        std::mismatch(realFolder.begin(), realFolder.end(), realFile.begin(), realFile.end());
    return folderEnd == realFolder.end() && fileAt != realFile.end();
}

std::string HelperExecutable(std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::vector<fs::path> candidates;
    // An executable of a build tree runs the helpers of the same build; an installed one
    // those beside it, or in the libexec folder of its installation.
#ifdef PIXMELD_BUILD_DIR
    if (IsInsideFolder(self, PIXMELD_BUILD_DIR))
        candidates.push_back(fs::path(PIXMELD_HELPERS_BUILD_DIR) / name);
#endif
    candidates.push_back(self.parent_path() / name);
    candidates.push_back(self.parent_path() / PIXMELD_LIBEXEC_FROM_BIN / name);
    for (const fs::path& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    return {};
}
