# Writes what `<PROGRAM> completion <SHELL>` prints to OUTPUT, so that the installed completion
# files are exactly the tool's own scripts. A failing run fails the build.
# In a cross build the program runs under EMULATOR (its words joined by "|").
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" completion "${SHELL}" OUTPUT_FILE "${OUTPUT}.new"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL}: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
