# Configures the probe project once per case: the clean layers (the stream service in its own
# folder links the player) configure; a net target that links the player (directly, a stream
# service kept inside net/, or later from another folder through net_streamservice) fails with
# the layering message.
#   cmake -DZORVA_ROOT=<tree> -DWORK_DIR=<scratch> [-DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<its build tool>] -P net_layering_test.cmake
# The probe takes the generator of the build that runs it: CMake's own default needs make, which
# a machine that builds with Ninja may not have.
set(probe ${CMAKE_CURRENT_LIST_DIR}/probe)
set(failures 0)
set(generator)
if(GENERATOR)
    set(generator -G ${GENERATOR})
    if(MAKE_PROGRAM)
        list(APPEND generator -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
endif()
foreach(case clean direct inside late)
    set(build ${WORK_DIR}/${case})
    file(REMOVE_RECURSE ${build})
    execute_process(COMMAND ${CMAKE_COMMAND} ${generator} -S ${probe} -B ${build}
                            -DZORVA_ROOT=${ZORVA_ROOT}
                            -DPROBE_CASE=${case}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(case STREQUAL "clean")
        if(NOT result EQUAL 0)
            message(SEND_ERROR "clean layers failed to configure:\n${err}")
            math(EXPR failures "${failures} + 1")
        endif()
    else()
        if(result EQUAL 0)
            message(SEND_ERROR "case ${case}: a net target links the player and configure passed")
            math(EXPR failures "${failures} + 1")
        elseif(NOT err MATCHES
               "Layering: net(_p2p|_streamservice)? links (player|net_streamservice); net never")
            message(SEND_ERROR "case ${case}: failed without the layering message:\n${err}")
            math(EXPR failures "${failures} + 1")
        endif()
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layering case(s) failed")
endif()
