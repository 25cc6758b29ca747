// In the program: finds its helper programs; trusts only the places it knows itself, never
// a name from outside.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The helper program of this name: the one of the build tree when the running executable
// lies in one, else the one beside the executable or in the libexec folder of its
// installation; empty when there is none.
std::string HelperExecutable(std::string_view name);

// Whether file lies below folder once links are resolved on both sides.
bool IsInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);
