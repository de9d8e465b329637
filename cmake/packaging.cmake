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

# The maintainer is whoever builds the package, as git knows them; -DCPACK_PACKAGE_CONTACT=...
# overrides it.
function(ft_git_identity out)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  foreach(key name email)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.${key}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE ${key} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endforeach()
  if(name AND email)
    set(${out} "${name} <${email}>" PARENT_SCOPE)
  endif()
endfunction()

if(NOT CPACK_PACKAGE_CONTACT)
  ft_git_identity(CPACK_PACKAGE_CONTACT)
endif()
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "fasta-tools maintainers <maintainers@localhost>")
endif()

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
