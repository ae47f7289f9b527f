# The commit and date a build comes from, for --version and the manual pages: the short commit of
# the source tree at configure time ("unknown" outside a git checkout) and the configure date in UTC
# (SOURCE_DATE_EPOCH, when set, fixes it for reproducible packages).
set(ZEP_BUILD_COMMIT unknown)
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        set(ZEP_BUILD_COMMIT ${commit})
    endif()
endif()
string(TIMESTAMP ZEP_BUILD_DATE "%Y-%m-%d" UTC)
# Written only when it changes, so only the files that include it recompile after a new commit.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/BuildInfo.h @ONLY)
