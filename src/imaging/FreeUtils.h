#pragma once

#include <FreeImage.h>
#include <string>

// Filter strings for the file dialogs, built from FreeImage's format registry.
// Fields are separated by "|" and come in (description, pattern) pairs.

std::string ExtensionPattern(FREE_IMAGE_FORMAT format);
std::string AllExtensionsPattern();
std::string FormatFilter(FREE_IMAGE_FORMAT format);
std::string OpenDialogFilter();
std::string SaveDialogFilter();
