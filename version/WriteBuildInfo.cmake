# Writes the build information source: the project's name and version, and what
# "git describe" says about the source folder (empty without git or outside a
# checkout). configure_file leaves the output untouched when it would not change.
set(TWR52_COMMIT "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --always --dirty --abbrev=12
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE TWR52_COMMIT
    RESULT_VARIABLE Result
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(NOT Result EQUAL 0)
    set(TWR52_COMMIT "")
  endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
