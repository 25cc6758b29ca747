# pixmeld_library(NAME [IN_HELPERS] SOURCES ... [OURS ...] [PUBLIC ...] [PRIVATE ...])
#
# The one library of a room: its sources, with the room's folder to include from. OURS are
# libraries of other rooms it builds on, PUBLIC and PRIVATE anything else it links.
#
# IN_HELPERS: the helper programs (the decoder, the saver, and the tests' stand-ins) link it
# too. They are built without the sanitizers even in a sanitizer build: a sanitizer's
# allocator would stand in for the decoder's shared heap, its shadow memory cannot live
# under a helper's caps, and the tests would watch another process than the one users run.
# So such a library has a twin, NAME_uninstrumented, made from the same sources that way,
# which builds on the twins of OURS. Outside a sanitizer build the twin is the library.
function(pixmeld_library name)
    cmake_parse_arguments(ARG "IN_HELPERS" "" "SOURCES;OURS;PUBLIC;PRIVATE" ${ARGN})
    set(variants ${name})
    if(ARG_IN_HELPERS AND PIXMELD_SANITIZE)
        list(APPEND variants ${name}_uninstrumented)
    endif()
    foreach(variant IN LISTS variants)
        add_library(${variant} STATIC ${ARG_SOURCES})
        target_include_directories(${variant} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        set(ours ${ARG_OURS})
        if(variant STREQUAL "${name}_uninstrumented")
            list(TRANSFORM ours APPEND _uninstrumented)
        endif()
        target_link_libraries(${variant} PUBLIC ${ours} ${ARG_PUBLIC} pixmeld_options
            PRIVATE ${ARG_PRIVATE})
        if(variant STREQUAL "${name}_uninstrumented")
            # After pixmeld_options, so that its flags come last.
            target_link_libraries(${variant} PUBLIC pixmeld_uninstrumented)
        endif()
    endforeach()
    if(ARG_IN_HELPERS AND NOT PIXMELD_SANITIZE)
        add_library(${name}_uninstrumented ALIAS ${name})
    endif()
endfunction()
