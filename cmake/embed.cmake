# murra_embed(<target> <symbol> <file>): compiles <file>'s bytes into <target> as
# `extern const unsigned char <symbol>[]; extern const unsigned long <symbol>_size;` in namespace
# murra::embedded, so that images and sounds never have to be found on disk at run time.
function(murra_embed target symbol file)
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
