# Debian policy wants manual pages and the package's changelog compressed with `gzip -9n`: the
# best compression, and no file name or time stamp in the header, so that the same source
# always gives the same bytes. They are compressed at build time and installed compressed, so
# `cmake --install` and the package hold the same files.
include_guard(GLOBAL)
find_program(FT_GZIP gzip REQUIRED)

# Installs SOURCE as DESTINATION/NAME, compressed; TARGET builds it with the default target.
function(ft_install_gzipped target source destination name)
  if(NOT name MATCHES "\\.gz$")
    message(FATAL_ERROR "ft_install_gzipped: ${name} does not end in .gz")
  endif()
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/gzip)
  string(REGEX REPLACE "\\.gz$" "" plain ${name})
  add_custom_command(OUTPUT ${stage}/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${stage}/${plain}
                     COMMAND ${FT_GZIP} -9nf ${stage}/${plain}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stage}/${name})
  install(FILES ${stage}/${name} DESTINATION ${destination})
endfunction()

