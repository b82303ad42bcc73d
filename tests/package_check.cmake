# Builds the Debian package from the build tree into a scratch folder and has lintian judge it:
# no error and no warning. Skipped where lintian or dpkg-deb is missing.
foreach(tool lintian dpkg-deb)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        message("SKIP: ${tool} is not installed")
        return()
    endif()
endforeach()
set(out ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB package ${out}/*.deb)
if(NOT result EQUAL 0 OR NOT package)
    message(FATAL_ERROR "cpack failed: ${result}\n${log}")
endif()
execute_process(COMMAND ${found_lintian} --fail-on error,warning --no-tag-display-limit ${package}
                RESULT_VARIABLE result OUTPUT_VARIABLE tags ERROR_VARIABLE err)
message("${tags}")
if(NOT result EQUAL 0 OR tags MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian finds fault with ${package}: ${result} ${err}")
endif()
file(REMOVE_RECURSE ${out})
