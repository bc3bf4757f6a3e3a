# quillmere_embed(<target> <c++ name> <file>)
# Compiles the bytes of <file> into <target> as
#   extern const std::span<const std::uint8_t> <c++ name>;   (namespace-qualified name allowed)
# The source is regenerated whenever the file changes, so the program never reads it at run time.
set(QUILLMERE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(quillmere_embed target name file)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${id}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${out} -P ${QUILLMERE_EMBED_SCRIPT}
    DEPENDS ${file} ${QUILLMERE_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
