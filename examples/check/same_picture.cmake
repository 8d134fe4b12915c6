# cmake -DDRAWN=<picture an example drew> -DSHOWN=<picture in the repository> -P same_picture.cmake
# Fails unless the two files are the same bytes: the picture the README shows is the one drawn.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DRAWN} ${SHOWN} RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${SHOWN} is not the picture the example draws (${DRAWN}); "
                      "look at the new one and copy it over the old")
endif()
