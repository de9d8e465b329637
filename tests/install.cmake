# Install and package tests: the build, installed into a temporary prefix and packaged with
# CPack, checked from the outside (tests/install_test.sh). They run on the finished build, so
# they need no target of their own. A missing checker (man, groff, mandoc, dpkg-deb, lintian)
# skips them outside CI and fails them in CI.
foreach(mode install package)
  add_test(NAME ${mode}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${mode} ${CMAKE_COMMAND}
                   ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                   ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set_tests_properties(${mode} PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
# cpack runs the build's preinstall step, a make over every target: alone, it cannot relink a
# test program while that one runs.
set_tests_properties(package PROPERTIES RUN_SERIAL TRUE)
