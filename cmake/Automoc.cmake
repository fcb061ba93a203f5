# moc for a target only when one of its own sources declares a QObject: each target
# with AUTOMOC scans its sources and compiles a mocs file, which for a hundred test
# and benchmark programs is minutes of work for nothing.
function(qx_automoc_if_needed target)
  foreach(src IN LISTS ARGN)
    file(STRINGS ${src} qobject REGEX "Q_OBJECT" LIMIT_COUNT 1)
    if(qobject)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()
