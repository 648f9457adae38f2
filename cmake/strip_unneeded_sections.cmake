# Run by CPack on the staged files before it packs them: the compiler's
# .comment and .note sections carry nothing the program needs, and Debian
# packages ship without them.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/list-primes")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_LIST_PRIMES_STRIP}" --remove-section=.comment --remove-section=.note "${binary}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
