# cmake -DTOOL=<pixmeld_mime_types> -DPROBES=<picture;...> -DIN=<entry.in> -DOUT=<entry>
#       -DMETAINFO_IN=<metainfo.in> -DMETAINFO_OUT=<metainfo> -P DesktopEntry.cmake
# Writes the desktop entry and the AppStream metainfo with the MIME types of the formats
# FreeImage reads.
execute_process(COMMAND "${TOOL}" ${PROBES} OUTPUT_VARIABLE PIXMELD_MIME_TYPES
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR PIXMELD_MIME_TYPES STREQUAL "")
    message(FATAL_ERROR "listing FreeImage's MIME types failed: ${status}")
endif()
configure_file("${IN}" "${OUT}" @ONLY)

# The entry's list is the CMake list of the types, with an empty one after its last ';'.
set(PIXMELD_MIME_PROVIDES "")
foreach(_type IN LISTS PIXMELD_MIME_TYPES)
    if(NOT _type STREQUAL "")
        string(APPEND PIXMELD_MIME_PROVIDES "    <mediatype>${_type}</mediatype>\n")
    endif()
endforeach()
string(STRIP "${PIXMELD_MIME_PROVIDES}" PIXMELD_MIME_PROVIDES)
configure_file("${METAINFO_IN}" "${METAINFO_OUT}" @ONLY)
