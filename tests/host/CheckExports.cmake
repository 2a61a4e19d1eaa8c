# The deliverable must export exactly GetClassNames, GetClassObject and
# DestroyObject (nothing of the C++ code behind them).
execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
    string(REGEX REPLACE " .*" "" name "${line}")
    # Version nodes of the library itself carry no code.
    if(NOT line MATCHES " A ")
        list(APPEND names ${name})
    endif()
endforeach()
list(SORT names)
set(expected DestroyObject GetClassNames GetClassObject)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exported: ${names}; expected: ${expected}")
endif()
message(STATUS "exported: ${names}")
