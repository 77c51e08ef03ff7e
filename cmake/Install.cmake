# `cmake --install <build> [--prefix P]`: the QML modules "Tovrin", "Multimedia" and "FDSim" in P/lib/qml
# (in Qt's own QML folder when installed to CMake's default prefix /usr/local, that is, with no
# prefix given), the shared libraries and the simulated board with its COM registration in P/lib,
# mediahost in P/bin, the public headers of the framework, the platform stand-ins and the FD SDK
# in P/include, and the package files of find_package(Multimedia) in P/lib/cmake/Multimedia (which
# also set Multimedia_QML_DIR to the folder of the QML modules).
# The libraries' and mediahost's RPATHs are relative to the file's own place, so the prefix can
# move; the QML plugins add the configured prefix's lib for a module installed in Qt's own folder.

set(TOVRIN_QML_INSTALL_DIR "" CACHE STRING
    "Where the QML modules go (relative to the prefix or absolute); empty: lib/qml, or Qt's QML folder for the default prefix")
get_target_property(tovrin_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${tovrin_qmake} -query QT_INSTALL_QML
                OUTPUT_VARIABLE TOVRIN_QT_QML_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

# The QML destination is settled when installing, once the prefix is known. Install rules take it
# relative to the prefix, so Qt's absolute folder is handed over as a path relative to it.
install(CODE "
    set(tovrin_qml \"${TOVRIN_QML_INSTALL_DIR}\")
    if(NOT tovrin_qml)
        set(tovrin_qml lib/qml)
        if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr/local\")
            set(tovrin_qml \"${TOVRIN_QT_QML_DIR}\")
        endif()
    endif()
    if(IS_ABSOLUTE \"\${tovrin_qml}\")
        file(RELATIVE_PATH tovrin_qml \"\${CMAKE_INSTALL_PREFIX}\" \"\${tovrin_qml}\")
    endif()
    set(TOVRIN_QML_DEST \"\${tovrin_qml}\")
    message(STATUS \"QML modules go to \${CMAKE_INSTALL_PREFIX}/\${TOVRIN_QML_DEST}\")
")

set_target_properties(wincompat multimedia fdsim PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(mediahost PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# A module in P/lib/qml/<Module> finds P/lib two folders up; in Qt's own folder it finds the
# configured prefix's lib.
set_target_properties(tovrin multimediaqml fdsimqml PROPERTIES INSTALL_RPATH "$ORIGIN/../..;${CMAKE_INSTALL_PREFIX}/lib")

install(TARGETS wincompat multimedia fdsdk EXPORT MultimediaTargets
        LIBRARY DESTINATION lib
        INCLUDES DESTINATION include)
install(TARGETS fdsim LIBRARY DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/install/fdsim.reg DESTINATION lib/wincompat/com-registry)
install(TARGETS mediahost RUNTIME DESTINATION bin)
install(DIRECTORY wincompat/include/wincompat multimedia/include/multimedia fdsdk/include/fdsdk
        DESTINATION include)

foreach(module Tovrin:tovrin:tovrin/plugin Multimedia:multimediaqml:multimedia/qml FDSim:fdsimqml:fdsim/qml)
    string(REPLACE ":" ";" parts ${module})
    list(GET parts 0 uri)
    list(GET parts 1 target)
    list(GET parts 2 dir)
    install(TARGETS ${target} LIBRARY DESTINATION "\${TOVRIN_QML_DEST}/${uri}")
    install(FILES ${dir}/qmldir DESTINATION "\${TOVRIN_QML_DEST}/${uri}")
    file(GLOB module_files CONFIGURE_DEPENDS ${dir}/plugins.qmltypes ${dir}/*.qml)
    install(FILES ${module_files} DESTINATION "\${TOVRIN_QML_DEST}/${uri}")
endforeach()

include(CMakePackageConfigHelpers)
install(EXPORT MultimediaTargets NAMESPACE Multimedia:: DESTINATION lib/cmake/Multimedia)
# Multimedia_QML_DIR: the folder the QML modules went to, known only once the prefix is, named
# from the package files' own folder so that the prefix can move.
install(CODE "
    file(WRITE \"${CMAKE_BINARY_DIR}/install/MultimediaQmlDir.cmake\"
         \"# The QML folder of the installed modules (written by the install).\\n\"
         \"get_filename_component(Multimedia_QML_DIR \\\"\\\${CMAKE_CURRENT_LIST_DIR}/../../../\${TOVRIN_QML_DEST}\\\" ABSOLUTE)\\n\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/cmake/Multimedia\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/install/MultimediaQmlDir.cmake\")
")
configure_package_config_file(cmake/MultimediaConfig.cmake.in ${CMAKE_BINARY_DIR}/install/MultimediaConfig.cmake
                              INSTALL_DESTINATION lib/cmake/Multimedia)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/MultimediaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/MultimediaConfig.cmake
              ${CMAKE_BINARY_DIR}/install/MultimediaConfigVersion.cmake
        DESTINATION lib/cmake/Multimedia)
