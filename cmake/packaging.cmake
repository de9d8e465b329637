# The Debian package of both programs and their manual pages: `cpack -G DEB` in the build
# folder. Include this after the programs' subdirectories, so that the fallback list of
# dependencies sees what they link.

set(CPACK_PACKAGE_NAME fasta-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "linearize wrapped FASTA files, tabulate and extract their records by ID")
# CPack puts the summary above this text and indents it as a Debian description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"parvel joins the wrapped sequence lines of a FASTA file, plain or
compressed (gzip, bzip2, xz, zstd), into linear FASTA: one header line
and one sequence line per record, in a few MiB of memory whatever the line
lengths.

qrix reads linear FASTA in place and writes a table of every record's header
and sequence length, or copies the records that an ID list names, in the
list's order, into a filtered FASTA file with a table of their IDs and
lengths. A record's ID is its header up to the first TAB.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A fixed maintainer, so that the package does not depend on who builds it; a packager who
# ships it sets their own with -DFT_PACKAGE_MAINTAINER="Name <address>" and signs an entry of
# their own at the top of cmake/debian/changelog.
set(FT_PACKAGE_MAINTAINER "Fasta Tools Maintainers <maintainers@fasta-tools.invalid>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${FT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FT_PACKAGE_MAINTAINER}")
# The package is a Debian revision of the upstream release (0.91-1), so its changelog is
# changelog.Debian.gz; the top entry of cmake/debian/changelog names the same version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

# The copyright file in the machine-readable format, made from LICENSE so the two never
# differ: its body becomes the License paragraph, indented, blank lines written as " .".
function(ft_copyright_file output)
  set(license ${PROJECT_SOURCE_DIR}/LICENSE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no line 'Copyright (c) ...' followed by the licence text")
  endif()
  set(FT_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " body "${body}")
  set(FT_LICENSE_BODY " ${body}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${output} @ONLY)
endfunction()

include(${PROJECT_SOURCE_DIR}/cmake/gzip_install.cmake)
set(FT_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/fasta-tools)
ft_copyright_file(${CMAKE_BINARY_DIR}/debian/copyright)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright DESTINATION ${FT_PACKAGE_DOCDIR})
ft_install_gzipped(debian_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                   ${FT_PACKAGE_DOCDIR} changelog.Debian.gz)

# Without dpkg-shlibdeps the dependencies are named by hand: the C and C++ runtimes, and the
# decompression library when a program links one.
function(ft_fallback_depends out)
  set(depends libc6 libstdc++6 libgcc-s1)
  set(linked "")
  foreach(target qrix qrix_pieces parvel parvel_pieces ft_compressed)
    if(TARGET ${target})
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(libs)
        list(APPEND linked ${libs})
      endif()
    endif()
  endforeach()
  if(linked MATCHES "ZLIB|(^|;)z($|;)|libz")
    list(APPEND depends zlib1g)
  endif()
  if(linked MATCHES "deflate")
    list(APPEND depends libdeflate0)
  endif()
  if(linked MATCHES "isal")
    list(APPEND depends libisal2)
  endif()
  if(linked MATCHES "BZip2|bz2")
    list(APPEND depends libbz2-1.0)
  endif()
  if(linked MATCHES "lzma")
    list(APPEND depends liblzma5)
  endif()
  if(linked MATCHES "zstd")
    list(APPEND depends libzstd1)
  endif()
  list(JOIN depends ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

find_program(FT_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FT_FILE_COMMAND file)
if(FT_DPKG_SHLIBDEPS AND FT_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  ft_fallback_depends(CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
