# The Windows suite. Each test program is one CTest entry (every Wine start
# costs time), run through Wine, the toolchain's emulator, in a throwaway
# prefix made for the run with a wine server kept up meanwhile, under the
# Russian locale, which gives Wine the ANSI code page 1251. The display's
# text must not depend on that code page: its tests run once more under
# C.UTF-8, which gives Wine 1252. Wine takes the code page from each
# process's own locale, so the same prefix and server serve both.

# wine_prefix_fixture(<fixture> <prefix directory>)
function(wine_prefix_fixture fixture prefix)
    add_test(NAME ${fixture}_start
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh start ${prefix})
    add_test(NAME ${fixture}_stop
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh stop ${prefix})
    set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 300)
    set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 60)
endfunction()

set(VARDENO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
# Besides the prefix, what every test under Wine runs with.
# VARDENO_WINE_ANSI_CODE_PAGE: the code page a test that checks it must find
# ("other": any but 1251).
set(VARDENO_WINE_ENVIRONMENT WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 VARDENO_WINE_ANSI_CODE_PAGE=1251)
set(VARDENO_WINE_OTHER_CODE_PAGE_ENVIRONMENT WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
    VARDENO_WINE_ANSI_CODE_PAGE=other)
wine_prefix_fixture(wine ${VARDENO_WINE_PREFIX})

# vardeno_wine_test(<name> SOURCES ... [LIBS ...] [LOG_LOCK] [TIMEOUT s]
#                   [PREFIX_FIXTURE fixture PREFIX dir] [HOLD program])
# PREFIX_FIXTURE: a prefix of the test's own, for a test that changes the
# prefix's registry for good. HOLD: Wine runs under that program (the Linux
# build's display_hold), for tests whose display emulator must be sure of
# every speed.
function(vardeno_wine_test name)
    cmake_parse_arguments(T "LOG_LOCK" "TIMEOUT;PREFIX_FIXTURE;PREFIX;HOLD" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 60)
    endif()
    if(NOT T_PREFIX_FIXTURE)
        set(T_PREFIX_FIXTURE wine)
        set(T_PREFIX ${VARDENO_WINE_PREFIX})
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                               ${CMAKE_CURRENT_SOURCE_DIR})
    if(T_HOLD)
        add_test(NAME ${name} COMMAND ${T_HOLD} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${T_PREFIX_FIXTURE} TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "WINEPREFIX=${T_PREFIX};${VARDENO_WINE_ENVIRONMENT}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_LOG_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK vardeno_debug_log)
    endif()
endfunction()

# The Linux suites' own helper, for their areas that run unchanged here.
function(vardeno_test name)
    vardeno_wine_test(${name} ${ARGN})
endfunction()

# Areas of the Linux suite that mean the same on Windows, and the Windows
# platform's own.
set(VARDENO_WINDOWS_TEST_AREAS addin codepages tableparameters windows host driver)
foreach(area ${VARDENO_WINDOWS_TEST_AREAS})
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../${area} ${CMAKE_CURRENT_BINARY_DIR}/${area})
endforeach()
