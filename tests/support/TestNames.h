// Tests: names of parameterised cases made from file names, which gtest allows only letters,
// digits and underscores in.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

inline std::string TestNameOf(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}
