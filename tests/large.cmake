# The test of a record longer than 4 GiB writes some 9 GB into the temporary folder and runs
# for a minute or more, so it is labelled large and kept out of the default suite; the
# benchmark script runs it. tests/CMakeLists.txt leaves the large tests out of its glob and
# includes this file.
add_executable(large_test ${CMAKE_CURRENT_LIST_DIR}/large_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp)
target_link_libraries(large_test PRIVATE GTest::gtest_main)
target_include_directories(large_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(large_test PRIVATE
  QRIX_PATH="$<TARGET_FILE:qrix>" PARVEL_PATH="$<TARGET_FILE:parvel>")
add_dependencies(large_test qrix parvel)
# One at a time: two of them at once would need twice the disk space.
gtest_discover_tests(large_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS large TIMEOUT 3600 RUN_SERIAL TRUE)

# A whole-file repeat of some 150 MB, twice: the order of repeated records at a realistic
# size, and the filter's outputs against those of the single copy.
add_executable(large_repeats_test ${CMAKE_CURRENT_LIST_DIR}/large_repeats_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp)
target_link_libraries(large_repeats_test PRIVATE qrix_pieces GTest::gtest_main)
target_include_directories(large_repeats_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(large_repeats_test PRIVATE QRIX_PATH="$<TARGET_FILE:qrix>")
add_dependencies(large_repeats_test qrix)
gtest_discover_tests(large_repeats_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS large TIMEOUT 1800 RUN_SERIAL TRUE)
