# Runs a fuzzer for MAX_TIME seconds on a scratch copy of its seed corpus, so
# that the corpus in the source tree stays as committed, with the libFuzzer
# flags FLAGS (separated by spaces; a later flag overrides an earlier one).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${CORPUS}/ DESTINATION ${WORK_DIR}/corpus)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${FUZZER} ${WORK_DIR}/corpus -max_total_time=${MAX_TIME} ${flags}
                        -artifact_prefix=${WORK_DIR}/
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is in ${WORK_DIR}")
endif()
