# Installs the built tree into a scratch prefix, then imports the installed
# package with Debian's interpreter from the directory the prefix gives it,
# away from the build tree, and runs a selection with it.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(site ${prefix}/${PACKAGE_DIR})
if(NOT EXISTS ${site}/vu/__init__.py)
  message(FATAL_ERROR "no package vu in ${site}")
endif()
# The prefix's package directory is the one Debian's interpreter uses for
# such a prefix: dist-packages of its version (or of python3 for /usr).
execute_process(COMMAND ${PYTHON} -c "import sys; print(f'lib/python{sys.version_info[0]}.{sys.version_info[1]}/dist-packages')"
                OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT PACKAGE_DIR STREQUAL expected AND NOT PACKAGE_DIR STREQUAL "lib/python3/dist-packages")
  message(FATAL_ERROR "package directory ${PACKAGE_DIR}, not ${expected}")
endif()

file(MAKE_DIRECTORY ${WORK_DIR}/run)
file(WRITE ${WORK_DIR}/check.py [=[
import os, site, sys
site.addsitedir(sys.argv[1])
import vu
site = sys.argv[1]
assert os.path.realpath(vu.__file__).startswith(os.path.realpath(site)), vu.__file__
assert os.path.realpath(vu.lowlevel.__file__).startswith(os.path.realpath(site)), vu.lowlevel.__file__
sim = vu.simulate(events=20, seed=3, progress=False)
res = vu.select(sim, "official", t2life=False, progress=False)
assert len(res.events) == 20, len(res.events)
assert len(list(res.records())) == 20
print("installed vu", vu.__version__, "from", os.path.dirname(vu.__file__))
]=])
# -I: the interpreter's own paths only, not the working directory or
# PYTHONPATH; the script adds the prefix's directory as a site directory.
run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/run ${PYTHON} -I ${WORK_DIR}/check.py ${site})
