# cmake -DREPO=clone -DREVISION=rev -DDEST=dir [-DPATHS=a,b] -P export_revision.cmake
# Writes the tree of one revision of a clone into DEST (replacing it), the
# way a release archive would unpack: no history, no checkout of the clone.
# PATHS limits it to the folders a build needs (mirrors may lack the blobs
# of large test data).
foreach(var REPO REVISION DEST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
find_package(Git REQUIRED)
string(REPLACE "," ";" PATHS "${PATHS}")
set(stamp "${DEST}/.morvane-revision")
if(EXISTS "${stamp}")
  file(READ "${stamp}" have)
  if(have STREQUAL "${REVISION} ${PATHS}")
    return()
  endif()
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
execute_process(
  COMMAND ${GIT_EXECUTABLE} -C "${REPO}" archive --format=tar "${REVISION}" -- ${PATHS}
  COMMAND tar -x -C "${DEST}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Cannot export ${REVISION} of ${REPO}")
endif()
file(WRITE "${stamp}" "${REVISION} ${PATHS}")
