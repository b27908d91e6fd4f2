# Redraws the icons into WORK_DIR and compares them with the committed ones.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${TOOL} ${WORK_DIR} ${WORK_DIR}/default_window_icon.inc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the icon drawing failed: ${status}")
endif()
set(pairs
  "32x32.png:desktop-icons/32x32.png"
  "128x128.png:desktop-icons/128x128.png"
  "128x128@2x.png:desktop-icons/128x128@2x.png"
  "icon.png:desktop-icons/icon.png"
  "icon.ico:desktop-icons/icon.ico"
  "default_window_icon.inc:src/default_window_icon.inc")
set(differ "")
foreach(pair ${pairs})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 fresh)
  list(GET pair 1 committed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${fresh} ${CONFIG_DIR}/${committed}
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differ ${committed})
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "differ from a fresh drawing (build the target halvo_icons_update): ${differ}")
endif()
