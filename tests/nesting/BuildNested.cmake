# cmake -DSOURCE=<pixmeld> -DBINARY=<folder> -P BuildNested.cmake
# Configures the project above in a fresh folder, which finds every source of every target,
# and builds the decoder, whose sources and paths span folders.
file(REMOVE_RECURSE "${BINARY}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/tests/nesting" -B "${BINARY}" -G Ninja
        -DPIXMELD_SOURCE_DIR=${SOURCE} -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring a project that adds Pixmeld failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --target pixmeld-decoder pixmeld_decoder_client
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "building Pixmeld inside another project failed")
endif()
file(REMOVE_RECURSE "${BINARY}")
