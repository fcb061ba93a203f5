# One library per layer (static, or shared with QUELLIX_SHARED_LIBS). Sources are collected per folder so that a new
# module needs no edit here; a layer with no sources yet is an interface target.
# Each layer precompiles the library headers most of its files include (PCH):
# only outside headers, so editing our own headers rebuilds no more than before.

function(quellix_layer target)
  cmake_parse_arguments(L "" "" "DIRS;PUBLIC_LIBS;RESOURCES;PLAIN_RESOURCES;PCH" ${ARGN})
  set(sources)
  set(headers)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB cpp CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    file(GLOB h CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    list(APPEND sources ${cpp})
    list(APPEND headers ${h})
  endforeach()
  if(sources)
    if(QUELLIX_SHARED_LIBS)
      add_library(${target} SHARED ${sources} ${headers})
    else()
      add_library(${target} STATIC ${sources} ${headers})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC_LIBS})
    if(L_PCH)
      target_precompile_headers(${target} PRIVATE ${L_PCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${QUELLIX_UNITY} UNITY_BUILD_BATCH_SIZE 8)
    if(L_RESOURCES)
      qt_add_resources(${target} "${target}_resources" PREFIX "/" BASE "${PROJECT_SOURCE_DIR}/resources"
        FILES ${L_RESOURCES})
    endif()
    # Stored as they are: read in place, with nothing to unpack at start.
    if(L_PLAIN_RESOURCES)
      qt_add_resources(${target} "${target}_plain_resources" PREFIX "/" BASE "${PROJECT_SOURCE_DIR}/resources"
        FILES ${L_PLAIN_RESOURCES} OPTIONS --no-compress)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_PUBLIC_LIBS})
  endif()
endfunction()

file(GLOB_RECURSE QUELLIX_RESOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/resources/*.txt" "${PROJECT_SOURCE_DIR}/resources/*.svg"
  "${PROJECT_SOURCE_DIR}/resources/*.png")
# The language table is read where it lies in the program (general/lang.cpp).
set(QUELLIX_LANGUAGE_TABLE "${PROJECT_SOURCE_DIR}/resources/languages.txt")
list(REMOVE_ITEM QUELLIX_RESOURCES "${QUELLIX_LANGUAGE_TABLE}")

quellix_layer(quellix_core
  DIRS general core core/linux reporting
  PUBLIC_LIBS Qt6::Core Qt6::DBus Qt6Keychain::Qt6Keychain SQLite::SQLite3 CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
              nlohmann_json::nlohmann_json pugixml::pugixml PkgConfig::MNL PkgConfig::PCAP
              ${NETSNMP_LIBS} Threads::Threads quellix_wire
  RESOURCES ${QUELLIX_RESOURCES}
  PLAIN_RESOURCES ${QUELLIX_LANGUAGE_TABLE}
  PCH <QString> <QStringList> <QLocale> <QFile> <QObject> <QDateTime>
      <algorithm> <atomic> <cstdint> <functional> <memory> <mutex> <stdexcept> <vector>)

quellix_layer(quellix_tree
  DIRS smarttree
  PUBLIC_LIBS quellix_core Qt6::Widgets
  PCH <QApplication> <QPainter> <QImage> <QFontMetrics> <QScrollBar> <QMenu> <QString>
      <algorithm> <functional> <memory> <vector>)

quellix_layer(quellix_gui
  DIRS gui gui/controls
  PUBLIC_LIBS quellix_tree quellix_core Qt6::Widgets Qt6::Svg X11::X11 X11::xcb
  PCH <QApplication> <QWidget> <QPainter> <QImage> <QMenu> <QAction> <QTimer> <QLabel>
      <QVBoxLayout> <QString> <algorithm> <cmath> <functional> <memory> <vector>)
