# Run by CPack after it installed into its staging folder: the stripped
# programs and modules still carry the compilers' .comment and .note
# sections, which only take room.
find_program(_objcopy NAMES objcopy REQUIRED)
file(GLOB_RECURSE _programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/*.so")
foreach(_program ${_programs})
  execute_process(
    COMMAND ${_objcopy} --remove-section=.comment --remove-section=.note ${_program}
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${_program}")
  endif()
endforeach()
