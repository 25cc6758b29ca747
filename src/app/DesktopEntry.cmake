# cmake -DTOOL=<pixmeld_mime_types> -DIN=<entry.in> -DOUT=<entry> -P DesktopEntry.cmake
# Writes the desktop entry with the MIME types of the formats FreeImage reads.
execute_process(COMMAND "${TOOL}" OUTPUT_VARIABLE PIXMELD_MIME_TYPES
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR PIXMELD_MIME_TYPES STREQUAL "")
    message(FATAL_ERROR "listing FreeImage's MIME types failed: ${status}")
endif()
configure_file("${IN}" "${OUT}" @ONLY)
