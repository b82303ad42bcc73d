# Installs the build tree as the package lays it out (prefix /usr under a scratch root) and has
# cupstestppd judge the installed PPD there, its filter included: present, and with the owner
# and modes CUPS accepts. Skipped where cupstestppd is missing (Debian's cups-client has it).
find_program(found_cupstestppd cupstestppd)
if(NOT found_cupstestppd)
    message("SKIP: cupstestppd is not installed")
    return()
endif()
set(root ${BUILD_DIR}/ppd-check)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root}/usr
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
execute_process(COMMAND ${found_cupstestppd} -R ${root} ${root}/usr/share/ppd/pixtone/pixtone.ppd
                RESULT_VARIABLE result OUTPUT_VARIABLE verdict ERROR_VARIABLE verdict)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cupstestppd finds fault with the PPD: ${result}\n${verdict}")
endif()
file(REMOVE_RECURSE ${root})
