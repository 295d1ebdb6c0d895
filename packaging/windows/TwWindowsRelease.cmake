# The Windows release: every program's icon and version resource, the licence
# texts and notices beside the programs, and CPack's NSIS installer and portable
# zip (scripts/package-windows.sh builds both). Included by packaging/ when the
# build is for Windows.
set(TWR52_PUBLISHER "The TwR52Update developers")
set(TWR52_WINDOWS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows)
# Drawn by the window's artwork code (twr52-render-icons --ico) in a Linux build,
# which also checks that this file is what the artwork draws today.
set(TWR52_ICON_FILE ${TWR52_WINDOWS_DIR}/twr52update.ico)

# ---- resources: the icon and VERSIONINFO of each program ----
foreach(entry
    "twr52update|Tarnwell R-52 firmware update"
    "twr52flash|Tarnwell R-52 firmware update without a window"
    "twr52ymodem|YModem sender and receiver for serial ports")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 TWR52_PROGRAM)
  list(GET parts 1 TWR52_DESCRIPTION)
  if(NOT TARGET ${TWR52_PROGRAM})
    continue()
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${TWR52_PROGRAM}-resources.rc)
  configure_file(${TWR52_WINDOWS_DIR}/TwVersionInfo.rc.in ${rc} @ONLY)
  target_sources(${TWR52_PROGRAM} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TWR52_ICON_FILE})
endforeach()

# ---- what must travel with the programs ----
# The static Qt is under the LGPL 3, which builds on the GPL 3; the libraries
# bundled in Qt and the mingw-w64 runtime (winpthreads) ask for their notices,
# which Debian's copyright files of the same sources hold.
set(TWR52_NOTICE_SOURCES
  "${PROJECT_SOURCE_DIR}/LICENSE|LICENSE.txt"
  "${TWR52_WINDOWS_DIR}/README.txt|README.txt"
  "${TWR52_WINDOWS_DIR}/QT-NOTICE.txt|licenses/QT-NOTICE.txt"
  "/usr/share/common-licenses/LGPL-3|licenses/Qt-LGPL-3.txt"
  "/usr/share/common-licenses/GPL-3|licenses/Qt-GPL-3.txt"
  "/usr/share/doc/qt6-base-dev/copyright|licenses/Qt-copyright.txt"
  "/usr/share/doc/mingw-w64-x86-64-dev/copyright|licenses/mingw-w64-copyright.txt")
set(TWR52_NOTICE_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows-notices)
foreach(entry ${TWR52_NOTICE_SOURCES})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} is missing: the Windows release ships it (scripts/install-deps.sh installs its package)")
  endif()
  # Windows' editors want CR LF; the texts are written that way once, here
  # (again whenever one changes).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
  file(READ ${from} text)
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REGEX REPLACE "\r?\n" "\r\n" text "${text}")
  get_filename_component(folder ${to} DIRECTORY)
  file(WRITE ${TWR52_NOTICE_DIR}/${to} "${text}")
  install(FILES ${TWR52_NOTICE_DIR}/${to} DESTINATION "./${folder}")
endforeach()

# ---- the installer and the zip: cpack -G "NSIS;ZIP" ----
set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME twr52update)
set(CPACK_PACKAGE_VENDOR ${TWR52_PUBLISHER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the Tarnwell R-52")
set(CPACK_PACKAGE_FILE_NAME twr52update-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY TwR52Update)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY TwR52Update)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The Start-menu entry and the optional desktop link point at the window.
set(CPACK_PACKAGE_EXECUTABLES "twr52update;TwR52Update")
set(CPACK_CREATE_DESKTOP_LINKS twr52update)
set(CPACK_NSIS_PACKAGE_NAME TwR52Update)
set(CPACK_NSIS_DISPLAY_NAME "TwR52Update ${PROJECT_VERSION}")
# A 64-bit installer for 64-bit programs: it sees the 64-bit Program Files and
# registry, and runs where no 32-bit layer is (Wine without wine32).
# CPack's uninstaller removes Software\PUBLISHER\TwR52Update but leaves the
# publisher's key, empty: it goes too once the uninstall has succeeded.
set(CPACK_NSIS_DEFINES "  Target amd64-unicode
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX 'Software\\${TWR52_PUBLISHER}'
FunctionEnd")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\twr52update.exe")
# PATH gets the tools' folder only when the user ticks it ("Do not add" is the
# default, also for /S).
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_ICON ${TWR52_ICON_FILE})
set(CPACK_NSIS_MUI_UNIICON ${TWR52_ICON_FILE})
# Each generator's file name, and the signature of the staged programs when
# scripts/package-windows.sh is given a certificate.
set(CPACK_PROJECT_CONFIG_FILE ${TWR52_WINDOWS_DIR}/TwCPackOptions.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${TWR52_WINDOWS_DIR}/TwSignStaged.cmake)
include(CPack)
