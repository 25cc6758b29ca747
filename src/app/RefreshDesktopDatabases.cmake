# Run at install: rebuilds the prefix's MIME and desktop entry databases from the files just
# installed. Not into a staging folder (DESTDIR), whose databases the system builds when it
# installs the package.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
set(_data "${PIXMELD_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${_data}")
    set(_data "${CMAKE_INSTALL_PREFIX}/${_data}")
endif()
foreach(_step IN ITEMS "update-mime-database;mime" "update-desktop-database;applications")
    list(GET _step 0 _tool)
    list(GET _step 1 _folder)
    find_program(_found_${_tool} ${_tool})
    if(NOT _found_${_tool})
        message(WARNING "${_tool} not found: run it on ${_data}/${_folder} to make "
            "desktops see the program's image types")
        continue()
    endif()
    message(STATUS "Updating: ${_data}/${_folder}")
    execute_process(COMMAND "${_found_${_tool}}" "${_data}/${_folder}"
        RESULT_VARIABLE _status OUTPUT_QUIET ERROR_VARIABLE _errors)
    if(NOT _status EQUAL 0)
        message(WARNING "${_tool} ${_data}/${_folder} failed: ${_errors}")
    endif()
endforeach()
