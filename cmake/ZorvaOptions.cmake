# Warnings and sanitizers for our own targets. Applied through zorva_target_defaults() so that
# imported dependencies keep their own flags.
if(ZORVA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(ZORVA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ZORVA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZORVA_SANITIZE must be empty, address or thread")
endif()

function(zorva_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
