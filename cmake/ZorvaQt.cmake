# Qt 5.15 targets. Debian 12's qtbase5-dev gives Core, Gui, Widgets and Test; the other modules
# (OpenGL, Network, WebChannel, WebEngine) join the list where the code that uses them is built.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test)

# ZORVA_QT_PCH: compile <QtWidgets> once per Qt target as a precompiled header. The scripts set
# CCACHE_SLOPPINESS so that objects built against it still hit the compiler cache. Off by
# default: the header is 264 MB in the sanitizer build, and for the targets of a few files
# measured so far it made cold and warm builds slower (platform/qt/README.md).
option(ZORVA_QT_PCH "Precompiled <QtWidgets> header for Qt targets" OFF)

# zorva_qt_target(<target> [NO_PCH]): moc, uic and rcc run on the target's sources, and calls
# that Qt 5.15 marks deprecated do not compile. NO_PCH for targets of a file or two, or without
# Widgets, where the header costs more than it saves.
function(zorva_qt_target target)
    cmake_parse_arguments(ARG "NO_PCH" "" "" ${ARGN})
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    target_compile_definitions(${target} PRIVATE QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
    if(ZORVA_QT_PCH AND NOT ARG_NO_PCH)
        target_link_libraries(${target} PRIVATE Qt5::Widgets)
        target_precompile_headers(${target} PRIVATE <QtWidgets>)
    endif()
endfunction()
