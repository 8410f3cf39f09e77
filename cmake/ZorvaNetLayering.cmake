# The layering rule of net/: no net target ever links the media engine, nor the stream-service
# client (streamservice/), which stands above both the player and net and links them. The check
# runs at the end of configuring, so a link added later from any folder is seen too.

# Fails the configure when one of the targets lists a forbidden library among its link
# libraries (its own or the ones it passes on).
function(zorva_check_no_player_links)
    foreach(target IN LISTS ARGN)
        if(NOT TARGET ${target})
            continue()
        endif()
        set(libraries "")
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(value ${target} ${property})
            if(value)
                list(APPEND libraries ${value})
            endif()
        endforeach()
        foreach(library IN LISTS libraries)
            # Plain names, namespaced names and generator expressions such as $<LINK_ONLY:player>.
            if(library MATCHES "(^|[^A-Za-z0-9_])(player|net_streamservice)($|[^A-Za-z0-9_])")
                message(FATAL_ERROR "Layering: ${target} links ${CMAKE_MATCH_2}; net never "
                                    "links the player (net/CMakeLists.txt)")
            endif()
        endforeach()
    endforeach()
endfunction()

# Every target the directory defines, checked when called.
function(zorva_check_net_directory directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    zorva_check_no_player_links(${targets})
endfunction()

# Runs the directory's check once the whole project is configured, so targets and links added
# after this call are seen as well.
function(zorva_defer_net_layering_check directory)
    # A deferred call expands its arguments when it runs: the folder is written in now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\"
                                             CALL zorva_check_net_directory \"${directory}\")")
endfunction()
