# How a library of ours finds a helper program it starts (the decoder, the saver): the
# helper's place in the installation relative to the program's folder, and, for programs
# run from the build tree, the helper built there. A build made only to be installed, as a
# distribution's, leaves the latter out, and so no path of the machine that built it.
include(GNUInstallDirs)
option(PIXMELD_RUN_FROM_BUILD_TREE "Let programs run from the build tree find its decoder and saver" ON)

# Defines <prefix>_FROM_BIN, and with the option PIXMELD_BUILD_DIR and <prefix>_BUILD_PATH,
# for target's sources; whatever links target needs helper built.
function(pixmeld_helper_executable target helper prefix)
    file(RELATIVE_PATH libexec_from_bin "${CMAKE_INSTALL_FULL_BINDIR}"
        "${CMAKE_INSTALL_FULL_LIBEXECDIR}")
    target_compile_definitions(${target} PRIVATE
        ${prefix}_FROM_BIN="${libexec_from_bin}/${helper}")
    if(PIXMELD_RUN_FROM_BUILD_TREE)
        target_compile_definitions(${target} PRIVATE
            PIXMELD_BUILD_DIR="${PROJECT_BINARY_DIR}"
            ${prefix}_BUILD_PATH="$<TARGET_FILE:${helper}>")
    endif()
    add_dependencies(${target} ${helper})
endfunction()
