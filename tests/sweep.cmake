# The fault sweep (tests/sweep): every system call and allocation of both programs, failed
# or cut short one at a time under strace and a preloaded shim. strace is a test dependency:
# without it the sweep fails, as a missing recipe tool does.
#
# Not under the sanitizers: AddressSanitizer must be the first library of the process, so it
# refuses the preloaded shim, and its own allocator would take the allocations the shim
# fails; the plain and portable builds run the same sweep over the same code.
if(NOT FT_SANITIZE)
  add_library(fault_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/sweep/fault_shim.cpp)
  target_link_libraries(fault_shim PRIVATE dl)
  add_executable(fault_sweep ${CMAKE_CURRENT_LIST_DIR}/sweep/fault_sweep.cpp)
  add_dependencies(fault_sweep qrix parvel fault_shim)
  add_test(NAME fault_sweep
           COMMAND fault_sweep $<TARGET_FILE:qrix> $<TARGET_FILE:parvel>
                   $<TARGET_FILE:fault_shim>)
  set_tests_properties(fault_sweep PROPERTIES LABELS sweep TIMEOUT 600)
endif()
