# Finds the FreeImage C library (Debian ships neither a CMake nor a pkg-config file for it).
# Provides FreeImage::FreeImage. Only the C library is linked, never its C++ wrapper.
find_path(FreeImage_INCLUDE_DIR NAMES FreeImage.h)
find_library(FreeImage_LIBRARY NAMES freeimage)

if(FreeImage_INCLUDE_DIR AND EXISTS "${FreeImage_INCLUDE_DIR}/FreeImage.h")
    foreach(_part MAJOR MINOR)
        file(STRINGS "${FreeImage_INCLUDE_DIR}/FreeImage.h" _fi_line
             REGEX "^#define FREEIMAGE_${_part}_VERSION[ \t]+[0-9]+")
        string(REGEX REPLACE "^#define FREEIMAGE_${_part}_VERSION[ \t]+([0-9]+).*" "\\1"
               _fi_${_part} "${_fi_line}")
    endforeach()
    set(FreeImage_VERSION "${_fi_MAJOR}.${_fi_MINOR}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage
    REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIR
    VERSION_VAR FreeImage_VERSION)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
    add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
    set_target_properties(FreeImage::FreeImage PROPERTIES
        IMPORTED_LOCATION "${FreeImage_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIR}")
endif()
mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY)
