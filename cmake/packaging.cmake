# What an installation holds, and the packages made of it by `cmake --build build --target package`:
# a .deb on Linux (dependencies found by dpkg-shlibdeps), a ZIP (or an NSIS installer where
# makensis is installed) on Windows, with Qt's own files put beside the program by windeployqt.
include(GNUInstallDirs)

set(KORDEX_APP_ID com.veltrona.KordexReceiver)
set(KORDEX_DIST_DIR ${PROJECT_SOURCE_DIR}/dist/linux)

install(TARGETS kordex-receiver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
    # The installed program takes every library from the system; the "$ORIGIN/../lib"
    # that Qt's project set-up adds would only let a stray file beside it be loaded.
    set_target_properties(kordex-receiver PROPERTIES INSTALL_RPATH "")
endif()

if(UNIX AND NOT APPLE)
    install(FILES ${KORDEX_DIST_DIR}/${KORDEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${KORDEX_DIST_DIR}/${KORDEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${KORDEX_DIST_DIR}/icons/${KORDEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 32 48 64 128 256)
        install(FILES ${KORDEX_DIST_DIR}/icons/${KORDEX_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KORDEX_APP_ID}.png)
    endforeach()
endif()

if(WIN32)
    # The libraries from vcpkg: those known as CMake targets by their own name, libmosquitto
    # (found through pkg-config) from its prefix.
    install(FILES $<TARGET_RUNTIME_DLLS:kordex-receiver> DESTINATION ${CMAKE_INSTALL_BINDIR})
    find_file(KORDEX_MOSQUITTO_DLL NAMES mosquitto.dll libmosquitto.dll HINTS ${MOSQUITTO_PREFIX}/bin)
    if(KORDEX_MOSQUITTO_DLL)
        install(FILES ${KORDEX_MOSQUITTO_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    find_program(KORDEX_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    if(KORDEX_WINDEPLOYQT)
        # Runs at install time, so into whatever folder CPack installs into.
        install(CODE "execute_process(COMMAND \"${KORDEX_WINDEPLOYQT}\" --qmldir \"${PROJECT_SOURCE_DIR}/src/qml\"
            --no-translations \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/KordexReceiver.exe\"
            COMMAND_ERROR_IS_FATAL ANY)")
    endif()
endif()

set(CPACK_PACKAGE_NAME kordex-receiver)
set(CPACK_PACKAGE_VENDOR Veltrona)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote support of point-of-sale terminals")
set(CPACK_PACKAGE_DESCRIPTION
    "Watches and controls the screen of a point-of-sale terminal, browses and edits its databases and asks the devices of a point of sale over MQTT to start a session.")
set(CPACK_PACKAGE_CONTACT "Veltrona support <support@veltrona.example>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY KordexReceiver)
set(CPACK_PACKAGE_EXECUTABLES KordexReceiver "Kordex Receiver")
set(CPACK_STRIP_FILES ON)

# The program's own version is 1.0.0-19: upstream 1.0.0, release 19.
set(CPACK_DEBIAN_PACKAGE_RELEASE 19)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program loads at run time without linking it: the platform plugins and the QML
# modules of its window. A keyring to keep the credentials in is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qt-labs-folderlistmodel")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-translations-l10n")

if(WIN32)
    find_program(KORDEX_MAKENSIS makensis)
    if(KORDEX_MAKENSIS)
        set(CPACK_GENERATOR "NSIS;ZIP")
    else()
        set(CPACK_GENERATOR ZIP)
    endif()
elseif(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
endif()

include(CPack)
