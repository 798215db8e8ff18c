# cmake -DGROFF=<groff> -DIN=<manual.man> -DOUT=<quillmere.pdf> -P manual.cmake
# Typesets the user's manual as PDF. What groff warns about is shown; the manual's test fails on it.
execute_process(COMMAND ${GROFF} -man -Tpdf -ww ${IN}
                OUTPUT_FILE ${OUT}.part ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "groff could not typeset ${IN} (${result}):\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(WARNING "groff on ${IN}:\n${warnings}")
endif()
file(RENAME ${OUT}.part ${OUT})
