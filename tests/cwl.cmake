# The workflow descriptions of cwl/, run by cwltool and by Toil on small files
# (tests/cwl_test.sh) and compared with single runs of the programs. A runner that is not
# installed skips its test; CI installs both.
foreach(runner cwltool toil)
  add_test(NAME cwl_${runner}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cwl_test.sh ${runner}
                   $<TARGET_FILE:parvel> $<TARGET_FILE:qrix> ${PROJECT_SOURCE_DIR}/cwl)
  set_tests_properties(cwl_${runner} PROPERTIES LABELS cwl TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
