# Installs the built tree into a scratch prefix, then builds and runs a small
# consumer against it twice: with find_package(Vu) and with pkg-config.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/install_common.cmake)

set(flags "${CXX_FLAGS}")
if(SANITIZE)
  string(APPEND flags " -fsanitize=address,undefined -fno-sanitize-recover=all")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/vu-consumer)

file(GLOB pc_file ${prefix}/lib*/pkgconfig/vu.pc ${prefix}/lib/*/pkgconfig/vu.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no vu.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs vu
                OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vu")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${extra} ${SOURCE_DIR}/main.cpp ${pc_flags} -o ${WORK_DIR}/vu-consumer-pc)
string(REGEX REPLACE "/pkgconfig$" "" lib_dir ${pc_dir})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK_DIR}/vu-consumer-pc)
