include(GoogleTest)

# Environment every test runs with: the build's COM registry, a private data home, and the
# sanitizer settings that make any report fatal.
set(TOVRIN_TEST_ENV
    "WINCOMPAT_COM_REGISTRY=${WINCOMPAT_REGISTRY_DIR}"
    "QT_QPA_PLATFORM=offscreen"
    "QT_QUICK_BACKEND=software"
    "QML2_IMPORT_PATH=${TOVRIN_QML_DIR}"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# tovrin_add_gtest(<name> [SERIAL] [TIMEOUT s] SOURCES ... LIBS ...): a GoogleTest executable whose
# cases ctest runs one by one; SERIAL runs them while no other test runs (real-time tests).
function(tovrin_add_gtest name)
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads ${ARG_LIBS})
    # The discovered tests' properties pass through a generated script that splits every list,
    # so the environment reaches both discovery and the tests through `cmake -E env` as launcher.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${TOVRIN_TEST_ENV}")
    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()
