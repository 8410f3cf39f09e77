# The program version resource: zorva_embed_version(<target>) links an ELF note holding the four
# parts of ZORVA_FILE_VERSION into the target (section ".note.zorva.version", SHT_NOTE, name
# "Zorva", type 1, four 32-bit little-endian parts), which platform::readFileVersion reads back.
function(zorva_embed_version target)
    string(REPLACE "." ";" parts "${ZORVA_FILE_VERSION}")
    list(LENGTH parts count)
    if(NOT count EQUAL 4)
        message(FATAL_ERROR "ZORVA_FILE_VERSION must have four parts: ${ZORVA_FILE_VERSION}")
    endif()
    foreach(part IN LISTS parts)
        if(NOT part MATCHES "^[0-9]+$" OR part GREATER 4294967295)
            message(FATAL_ERROR "ZORVA_FILE_VERSION parts must be 32-bit numbers: "
                                "${ZORVA_FILE_VERSION}")
        endif()
    endforeach()
    list(GET parts 0 ZORVA_VERSION_MAJOR)
    list(GET parts 1 ZORVA_VERSION_MINOR)
    list(GET parts 2 ZORVA_VERSION_PATCH)
    list(GET parts 3 ZORVA_VERSION_BUILD)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/version_note.c.in" "${out}" @ONLY)
    # An object file named on the link line is always linked, so the note needs no reference.
    target_sources(${target} PRIVATE "${out}")
endfunction()

# Programs land in build/<config>/bin/.
function(zorva_program_output target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                               "${CMAKE_BINARY_DIR}/bin")
endfunction()
