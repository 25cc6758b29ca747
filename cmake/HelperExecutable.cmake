# Where the program finds the helper programs it starts (the decoder, the saver): the
# libexec folder of its installation relative to its own folder, and, for programs run from
# the build tree, the one folder the build puts every helper in. A build made only to be
# installed, as a distribution's, leaves the latter out, and so no path of the machine that
# built it.
include(GNUInstallDirs)
option(PIXMELD_RUN_FROM_BUILD_TREE "Let programs run from the build tree find its decoder and saver" ON)
set(PIXMELD_HELPERS_BUILD_DIR "${PROJECT_BINARY_DIR}/libexec")

# pixmeld_helper_program(target): target is a helper program the program starts: built into
# the build's helper folder and installed into libexec.
function(pixmeld_helper_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
        "${PIXMELD_HELPERS_BUILD_DIR}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}
        COMPONENT pixmeld-demo)
endfunction()

# pixmeld_helper_lookup(target): the places target's sources look for helpers in.
function(pixmeld_helper_lookup target)
    file(RELATIVE_PATH libexec_from_bin "${CMAKE_INSTALL_FULL_BINDIR}"
        "${CMAKE_INSTALL_FULL_LIBEXECDIR}")
    target_compile_definitions(${target} PRIVATE PIXMELD_LIBEXEC_FROM_BIN="${libexec_from_bin}")
    if(PIXMELD_RUN_FROM_BUILD_TREE)
        target_compile_definitions(${target} PRIVATE
            PIXMELD_BUILD_DIR="${PROJECT_BINARY_DIR}"
            PIXMELD_HELPERS_BUILD_DIR="${PIXMELD_HELPERS_BUILD_DIR}")
    endif()
endfunction()
