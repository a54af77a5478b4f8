# Runs a test program that another build tree made (ctest -P): a missing program is a
# failure that says how to build it, not a silent skip.
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "${BINARY} is not built: run scripts/test.sh, or build the target orv_checked_builds first")
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${BINARY}" ${args} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} ended with ${status}")
endif()
