# zorva_installer_payload(<installer target> [CLIENT <program target or file>]
#                         [CLIENT_DIR <folder>] [UNINST <program target or file>]
#                         [DEPENDS <files or targets...>])
# Packs the payload with scripts/pack-payload.sh (the client as "SetupFiles/App/win7+_x64/
# ZorvaUtility" beside the tree of CLIENT_DIR, the uninstaller as "SetupFiles/Uninst/Uninst")
# and links the archive and its manifest into the target, where the installer finds them as its
# resources (installer/app/resources.h). The archive is linked with an assembler .incbin: an rcc
# file of that size builds slowly. DEPENDS names what CLIENT_DIR's content is made from.
function(zorva_installer_payload target)
    cmake_parse_arguments(ARG "" "CLIENT;CLIENT_DIR;UNINST" "DEPENDS" ${ARGN})
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_payload")
    set(archive "${dir}/SetupFiles.7z")
    set(manifest "${dir}/SetupFiles.manifest")
    set(script "${PROJECT_SOURCE_DIR}/scripts/pack-payload.sh")
    set(args --out "${dir}")
    set(deps "${script}" ${ARG_DEPENDS})
    foreach(role CLIENT UNINST)
        if(ARG_${role})
            string(TOLOWER ${role} option)
            if(TARGET ${ARG_${role}})
                list(APPEND args --${option} "$<TARGET_FILE:${ARG_${role}}>")
            else()
                list(APPEND args --${option} "${ARG_${role}}")
            endif()
            list(APPEND deps ${ARG_${role}})
        endif()
    endforeach()
    if(ARG_CLIENT_DIR)
        list(APPEND args --client-dir "${ARG_CLIENT_DIR}")
        if(NOT ARG_DEPENDS)
            file(GLOB_RECURSE client_files CONFIGURE_DEPENDS "${ARG_CLIENT_DIR}/*")
            list(APPEND deps ${client_files})
        endif()
    endif()
    add_custom_command(OUTPUT "${archive}" "${manifest}"
                       COMMAND bash "${script}" ${args}
                       DEPENDS ${deps}
                       COMMENT "Packing the installer payload of ${target}"
                       VERBATIM)
    set(ZORVA_PAYLOAD_ARCHIVE "${archive}")
    set(ZORVA_PAYLOAD_MANIFEST "${manifest}")
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.c")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/installer_payload.c.in" "${source}" @ONLY)
    # The object is built again whenever the archive changes; ccache does not cache a source
    # with .incbin.
    set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${archive};${manifest}")
    target_sources(${target} PRIVATE "${source}" "${archive}" "${manifest}")
endfunction()
